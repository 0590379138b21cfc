// Two charges with the whole plug-in while the panel is away: its adapter is pulled during
// the runs, the channels go on charging, a voltage limit ends one run and a data time-out
// the other, both runs are recorded, and the panel plugged in again (blank, as after a
// power cut) shows the page it showed, the channels' states and the alert popups that came
// due meanwhile.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "charger_cabinet.h"

namespace {

constexpr uint32_t kRelayBoard = 100;
constexpr int kRelayCommand = 310;

using PanelAway = ChargerCabinet;

TEST_F(PanelAway, ChargesGoOnWithoutThePanelAndTheirEndsAreShownWhenThePanelIsBack) {
    const auto result = run(
        [](Operator& op) {
            start_channels_one_and_three(op);

            // Pulled during the charges. Channel 1 goes above the 60 V protection, which acts
            // once its 20 s of settling have passed; channel 3's boards fall silent, and its
            // run ends after their 60 s data time-out. Each end closes its run record and then
            // opens the channel's relay: three relay commands (pulse on, pulse off, hold off).
            op.panel().unplug();
            const size_t before = op.journal().entries().size();
            op.feed(0, 61.0f, 10.0f);
            op.silence(2);
            const bool ended = op.journal().wait_until(
                [&](const std::vector<JournalEntry>& e) {
                    int relays = 0;
                    for (size_t i = before; i < e.size(); ++i)
                        relays += e[i].data_id == kRelayBoard && e[i].code == kRelayCommand ? 1 : 0;
                    return relays >= 6;
                },
                seconds(100));
            op.note(ended ? "both ended while away" : "not both ended");

            // Back and blank: the page (channel 3's), the states and both channels' alerts,
            // which take turns in the popup.
            const size_t plugged_at = op.panel().frame_count();
            op.panel().plug();
            const std::vector<std::string> alerts = {"CH1 实时电压:61.00V,高于保护电压:60.00V",
                                                     "CH3 充电模块CAP异常,通讯异常停止充电"};
            const auto shown = [&] {
                std::vector<std::string> out;
                for (const auto& t : popup_texts_in(op.panel().frames_from(plugged_at)))
                    if (std::find(alerts.begin(), alerts.end(), t) != alerts.end() &&
                        std::find(out.begin(), out.end(), t) == out.end())
                        out.push_back(t);
                std::sort(out.begin(), out.end());
                return out;
            };
            op.wait(
                [&] {
                    return op.panel().page() == PAGE_67_MULTI_CHARGER_MAIN && op.panel().popup() == 45 &&
                           shown().size() == alerts.size() && op.text(kStateText[0]) == "停止状态" &&
                           op.text(kStateText[2]) == "故障状态";
                },
                seconds(60));
            op.note("page " + std::to_string(op.panel().page()) + " popup " + std::to_string(op.panel().popup()));
            for (const auto& t : shown()) op.note("alert " + t);
            op.note("states " + op.text(kStateText[0]) + " " + op.text(kStateText[2]));

            // The operator acknowledges: the panel's keys work again.
            op.key_at(PAGE_67_MULTI_CHARGER_MAIN, kPromptKey, 1);
            op.note(op.wait([&] { return op.panel().popup() == 0; }, seconds(10)) ? "closed" : "still open");
        },
        seconds(200));
    ASSERT_TRUE(result.created) << result.error << " exit " << result.exit_code << "\n" << console_end(result);
    EXPECT_EQ(result.report,
              "popup 通道1使用模板:1启动充电成功\n"
              "popup 通道3使用模板:1启动充电成功\n"
              "both ended while away\n"
              "page 67 popup 45\n"
              "alert CH1 实时电压:61.00V,高于保护电压:60.00V\n"
              "alert CH3 充电模块CAP异常,通讯异常停止充电\n"
              "states 停止状态 故障状态\n"
              "closed\n")
        << console_end(result);
    EXPECT_NE(result.console.find("DWIN serial port"), std::string::npos) << console_end(result);
    EXPECT_NE(result.console.find("DWIN panel drawn again"), std::string::npos);

    // Both runs are closed, with the overvoltage and the data time-out reasons, and have
    // the samples saved while the panel was away.
    SQLite::Database db(work.file(storage::kHistoryDbName), SQLite::OPEN_READONLY);
    SQLite::Statement runs(db,
                           "SELECT r.stop_reason, (SELECT COUNT(*) FROM wmb_device_history_vector s WHERE s.work_id = "
                           "r.work_id) FROM wmb_data_management r ORDER BY r.work_id");
    std::vector<int> reasons;
    while (runs.executeStep()) {
        reasons.push_back(runs.getColumn(0).getInt());
        EXPECT_GE(runs.getColumn(1).getInt(), 2) << "samples of the run ended with " << reasons.back();
    }
    EXPECT_EQ(reasons, (std::vector<int>{11, 13}));
}

}  // namespace
