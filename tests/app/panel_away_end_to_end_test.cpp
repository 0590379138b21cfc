// A charge with the whole plug-in while the panel is away: its adapter is pulled during the
// run, the channel goes on charging, its voltage limit ends the run and the run is recorded,
// and the panel plugged in again (blank, as after a power cut) shows the page it showed, the
// channel's state and the alert popup that came due meanwhile.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "charger_cabinet.h"

namespace {

constexpr uint16_t kPromptKey = 0x7DFF;
constexpr uint32_t kRelayBoard = 100;
constexpr int kRelayCommand = 310;

using PanelAway = ChargerCabinet;

TEST_F(PanelAway, AChargeGoesOnWithoutThePanelAndItsAlertIsShownWhenThePanelIsBack) {
    const auto result = run(
        [](Operator& op) {
            op.feed(0, 50.0f, 10.0f);
            open_idle_channel(op, 1);
            data_ready(op);
            start_stop(op, "通道1使用模板:1启动充电成功");

            // Pulled during the charge; above the 60 V protection the channel ends its run
            // once its 20 s of settling have passed, and opens its relay.
            op.panel().unplug();
            const size_t before = op.journal().entries().size();
            op.feed(0, 61.0f, 10.0f);
            const bool stopped = op.journal().wait_until(
                [&](const std::vector<JournalEntry>& e) {
                    for (size_t i = before; i < e.size(); ++i)
                        if (e[i].data_id == kRelayBoard && e[i].code == kRelayCommand) return true;
                    return false;
                },
                seconds(40));
            op.note(stopped ? "stopped while away" : "still charging");

            // Back and blank: the page, the state and the alert come back.
            op.panel().plug();
            const std::string alert = "CH1 实时电压:61.00V,高于保护电压:60.00V";
            op.wait(
                [&] {
                    return op.panel().page() == PAGE_67_MULTI_CHARGER_MAIN && op.panel().popup() == 45 &&
                           op.popup() == alert && op.text(kStateText[0]) == "停止状态";
                },
                seconds(60));
            op.note("page " + std::to_string(op.panel().page()) + " popup " + op.popup());
            op.note("state " + op.text(kStateText[0]) + " limit icon " + std::to_string(op.panel().word(0x931A)));

            // The operator acknowledges: the panel's keys work again.
            op.key_at(PAGE_67_MULTI_CHARGER_MAIN, kPromptKey, 1);
            op.note(op.wait([&] { return op.panel().popup() == 0; }, seconds(10)) ? "closed" : "still open");
        },
        seconds(120));
    ASSERT_TRUE(result.created) << result.error << " exit " << result.exit_code << "\n" << console_end(result);
    EXPECT_EQ(result.report,
              "popup 通道1使用模板:1启动充电成功\n"
              "stopped while away\n"
              "page 67 popup CH1 实时电压:61.00V,高于保护电压:60.00V\n"
              "state 停止状态 limit icon 1\n"
              "closed\n")
        << console_end(result);
    EXPECT_NE(result.console.find("DWIN serial port"), std::string::npos) << console_end(result);
    EXPECT_NE(result.console.find("DWIN panel drawn again"), std::string::npos);

    // The run is closed with the overvoltage reason and its samples, saved while the panel
    // was away.
    SQLite::Database db(work.file(storage::kHistoryDbName), SQLite::OPEN_READONLY);
    SQLite::Statement run(db, "SELECT work_id, stop_reason FROM wmb_data_management");
    ASSERT_TRUE(run.executeStep());
    const int64_t work_id = run.getColumn(0).getInt64();
    EXPECT_EQ(run.getColumn(1).getInt(), 11);
    EXPECT_FALSE(run.executeStep()) << "one run";
    SQLite::Statement samples(db, "SELECT COUNT(*) FROM wmb_device_history_vector WHERE work_id = ?");
    samples.bind(1, work_id);
    ASSERT_TRUE(samples.executeStep());
    EXPECT_GE(samples.getColumn(0).getInt(), 2);
}

}  // namespace
