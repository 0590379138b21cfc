// The operator's charging road on the emulated panel with the whole plug-in: the channel and
// template choice, template editing and saving, applying, starting with each kind of refusal,
// the live record, stopping, the alert popup with the prompt key and the scroller's takeover.
#include "charger_cabinet.h"

namespace {

constexpr uint16_t kRecordChannel = 0x930D;

std::string words(PanelEmulator& p, uint16_t addr, size_t n) {
    std::string s;
    for (uint16_t w : p.words(addr, n)) s += (s.empty() ? "" : " ") + std::to_string(w);
    return s;
}

// Positions of the display records of a channel (1..3) among the frames: the writes of the
// 21 record words to 0x9300, whose word 13 is the channel.
std::vector<size_t> records_of(const std::vector<Bytes>& frames, uint16_t channel) {
    std::vector<size_t> at;
    for (size_t i = 0; i < frames.size(); ++i) {
        const Bytes& f = frames[i];
        if (f.size() == 6 + 42 && f[3] == 0x82 && dwin_be16(&f[4]) == 0x9300 && dwin_be16(&f[6 + 2 * 13]) == channel)
            at.push_back(i);
    }
    return at;
}

bool is_popup_open(const Bytes& f) { return f == Bytes{0x5A, 0xA5, 0x07, 0x82, 0x00, 0xE8, 0x5A, 0x01, 0x00, 0x2D}; }

using ChargerPages = ChargerCabinet;

const std::string kTemplate4Overview = "mode 浮充电 marks 0 0 0 1 0 0 0 0 numbers 100 564 540 100 10 0 1000";

TEST_F(ChargerPages, ChooseEditSaveAndApplyATemplate) {
    const auto result = run([](Operator& op) {
        op.key_at(PAGE_1_MAIN, kMainKey, 1);
        op.expect_page(PAGE_64_MULTI_CHARGER_CHANNELS);
        op.note("states " + op.text(kStateText[0]) + " " + op.text(kStateText[1]) + " " + op.text(kStateText[2]));

        op.key(PAGE_64_MULTI_CHARGER_CHANNELS, 2);
        op.expect_page(PAGE_65_MULTI_CHARGER_TEMPLATE_CHOOSE);
        op.expect_text("name", MODEL_NAME_VP, "CH2-T1");
        op.number(PAGE_65_MULTI_CHARGER_TEMPLATE_CHOOSE, 0x9133, 1);
        op.expect_text("name", MODEL_NAME_VP, "CH2-T4");
        // The overview's other fields follow its name.
        const auto overview = [&] {
            return "mode " + op.text(MODEL_CHG_MODE_VP) + " marks " + words(op.panel(), MODEL_CHOSE_ICON_VP, 8) +
                   " numbers " + words(op.panel(), MODEL_DATA_VP, 7);
        };
        op.wait([&] { return overview() == kTemplate4Overview; }, seconds(15));
        op.note(overview());

        op.key(PAGE_65_MULTI_CHARGER_TEMPLATE_CHOOSE, 17);
        op.expect_page(PAGE_66_MULTI_CHARGER_TEMPLATE_SET);
        op.note("fields " + words(op.panel(), MODEL_SET_VP, 12) + " id " + op.text(MODEL_SET_ID_VP) + " time " +
                op.text(MODEL_SET_TIME_VP));

        // Beyond the group's limits, then within; the time; a refused and a good save.
        op.clear_popup();
        op.number(PAGE_66_MULTI_CHARGER_TEMPLATE_SET, 0x9214, 585);
        op.expect_popup("均充电压58.5,超出范围:42V~58V");
        op.number(PAGE_66_MULTI_CHARGER_TEMPLATE_SET, 0x9214, 575);
        op.wait([&] { return op.panel().word(0x9204) == 575; }, seconds(15));
        op.entry(PAGE_66_MULTI_CHARGER_TEMPLATE_SET, MODEL_SET_TIME_INPUT_VP, "2;30");
        op.expect_text("time", MODEL_SET_TIME_VP, "02H 30M");
        op.entry(PAGE_66_MULTI_CHARGER_TEMPLATE_SET, MODEL_SET_ID_INPUT_VP, "BANK-7");
        op.expect_text("id", MODEL_SET_ID_VP, "BANK-7");
        op.number(PAGE_66_MULTI_CHARGER_TEMPLATE_SET, 0x9212, 0);
        op.wait([&] { return op.panel().word(0x9202) == 0; }, seconds(15));
        op.clear_popup();
        op.key(PAGE_66_MULTI_CHARGER_TEMPLATE_SET, 33);
        op.expect_popup("标称容量不能为空");
        op.number(PAGE_66_MULTI_CHARGER_TEMPLATE_SET, 0x9212, 120);
        op.wait([&] { return op.panel().word(0x9202) == 120; }, seconds(15));
        op.clear_popup();
        op.key(PAGE_66_MULTI_CHARGER_TEMPLATE_SET, 33);
        op.expect_popup("保存成功");
        op.expect_page(PAGE_66_MULTI_CHARGER_TEMPLATE_SET);

        op.key(PAGE_66_MULTI_CHARGER_TEMPLATE_SET, 18);
        op.expect_page(PAGE_67_MULTI_CHARGER_MAIN);
        // Channel 2 is the one page 67 shows now, with the template it was given.
        // The mode text comes after the record's words.
        op.wait(
            [&] {
                return op.panel().word(kRecordChannel) == 2 && op.panel().word(0x930E) == 4 &&
                       op.text(MULTI_CHARGER_MODE_VP) == "浮充电";
            },
            seconds(15));
        op.note("record channel " + std::to_string(op.panel().word(kRecordChannel)) + " template " +
                std::to_string(op.panel().word(0x930E)) + " mode " + op.text(MULTI_CHARGER_MODE_VP));
    });
    ASSERT_TRUE(result.created) << result.error << " exit " << result.exit_code << "\n" << console_end(result);
    EXPECT_EQ(result.report,
              "page 64\n"
              "states 待机状态 待机状态 待机状态\n"
              "page 65\n"
              "name CH2-T1\n"
              "name CH2-T4\n" +
                  kTemplate4Overview +
                  "\n"
                  "page 66\n"
                  "fields 42 58 100 3 564 540 100 1000 10 2 80 5 id CH2-T4 time 10H 00M\n"
                  "popup 均充电压58.5,超出范围:42V~58V\n"
                  "time 02H 30M\n"
                  "id BANK-7\n"
                  "popup 标称容量不能为空\n"
                  "popup 保存成功\n"
                  "page 66\n"
                  "page 67\n"
                  "record channel 2 template 4 mode 浮充电\n")
        << console_end(result);
    EXPECT_NE(result.console.find("check_template failed: bat_size is 0"), std::string::npos);

    SqliteDbHolder::Instance().Init(work.path());
    auto stored = SqliteDbHolder::Instance().MultiChgGetEvent(2, 4);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->equ_cha_val, 575u);
    EXPECT_EQ(stored->chg_time, 150u);
    EXPECT_EQ(stored->bat_size, 120u);
    EXPECT_EQ(stored->bat_group_id, "BANK-7");
    EXPECT_FALSE(stored->update_time.is_not_a_date_time());
}

TEST_F(ChargerPages, StartIsRefusedUntilTheChannelCanChargeThenStartsAndStops) {
    const auto result = run([](Operator& op) {
        open_idle_channel(op, 1);
        start_stop(op, "通道:1 设备模块离线");

        op.feed(0, 30.0f, 0.0f);  // below the group's 42 V
        op.note(data_ready(op) ? "data ready" : "data not ready");
        op.wait([&] { return op.text(MULTI_CHARGER_DEV_ERR_VP) == "数据就位"; }, seconds(15));  // after the word
        op.note("sources " + op.text(MULTI_CHARGER_DEV_ERR_VP));
        start_stop(op, "通道:1 当前电压低于组最小电压");

        op.feed(0, 50.0f, 10.0f);
        op.wait([&] { return op.panel().word(0x9306) == 5000; }, seconds(15));
        op.journal().clear();
        start_stop(op, "通道1使用模板:1启动充电成功");
        // The record's state word comes before the texts of the page's refresh.
        op.wait(
            [&] {
                return op.panel().word(0x9318) == 1 && op.text(kStateText[0]) == "充电状态" &&
                       !op.text(MULTI_CHARGER_MODE_VP).empty();
            },
            seconds(15));
        op.note("state " + op.text(kStateText[0]) + " active " + std::to_string(op.panel().word(0x9318)) + " mode " +
                op.text(MULTI_CHARGER_MODE_VP));
        op.wait([&] { return op.panel().words(0x9300, 2) == std::vector<uint16_t>{0, 1000}; }, seconds(15));
        op.note("record " + words(op.panel(), 0x9300, 2) + " A, " + words(op.panel(), 0x9305, 2) + " V");
        int module_commands = 0;
        for (const auto& e : op.journal().sends()) module_commands += e.data_id == 31 ? 1 : 0;
        op.note("module commands " + std::to_string(module_commands));

        start_stop(op, "通道1手动停止充电成功");
        op.expect_text("state", kStateText[0], "待机状态");
    });
    ASSERT_TRUE(result.created) << result.error << " exit " << result.exit_code << "\n" << console_end(result);
    EXPECT_EQ(result.report,
              "popup 通道:1 设备模块离线\n"
              "data ready\n"
              "sources 数据就位\n"
              "popup 通道:1 当前电压低于组最小电压\n"
              "popup 通道1使用模板:1启动充电成功\n"
              "state 充电状态 active 1 mode 三阶段充电\n"
              "record 0 1000 A, 0 5000 V\n"
              "module commands 2\n"  // output set, modules on
              "popup 通道1手动停止充电成功\n"
              "state 待机状态\n")
        << console_end(result);
}

TEST_F(ChargerPages, ModuleAndParameterRefusalsAreShown) {
    const auto result = run([](Operator& op) {
        open_idle_channel(op, 1);
        op.feed(0, 50.0f, 0.0f);
        op.note(data_ready(op) ? "data ready" : "data not ready");

        op.journal().constant(31, 51, -1);  // the output cannot be set
        start_stop(op, "通道:1 模块设置电流失败");
        op.journal().constant(31, 51, 0);
        op.journal().script(31, 53, {-1, -1, -1});  // the modules do not switch on (and then switch off)
        start_stop(op, "通道:1 模块开启失败");

        // 200 A on a channel of two 50 A modules.
        op.key(PAGE_67_MULTI_CHARGER_MAIN, 52);
        op.expect_page(PAGE_66_MULTI_CHARGER_TEMPLATE_SET);
        op.number(PAGE_66_MULTI_CHARGER_TEMPLATE_SET, 0x9216, 2000);
        op.wait([&] { return op.panel().word(0x9206) == 2000; }, seconds(15));
        op.key(PAGE_66_MULTI_CHARGER_TEMPLATE_SET, 18);
        op.expect_page(PAGE_67_MULTI_CHARGER_MAIN);
        start_stop(op, "通道:1 设置电流高于组最大电流");

        // Back to the stored template; the stop fails when the modules do not switch off.
        op.key(PAGE_67_MULTI_CHARGER_MAIN, 52);
        op.expect_page(PAGE_66_MULTI_CHARGER_TEMPLATE_SET);
        op.key(PAGE_66_MULTI_CHARGER_TEMPLATE_SET, 18);
        op.expect_page(PAGE_67_MULTI_CHARGER_MAIN);
        start_stop(op, "通道1使用模板:1启动充电成功");
        op.journal().constant(31, 53, -1);
        start_stop(op, "通道:1 模块位关闭失败");
        // A switch-off that does not hold is a fault until the operator's stop succeeds.
        op.wait([&] { return op.text(kStateText[0]) == "故障状态"; }, seconds(15));
        op.note("state " + op.text(kStateText[0]));

        // The apply key leaves a channel that is not idle alone.
        op.clear_popup();
        op.key(PAGE_67_MULTI_CHARGER_MAIN, 52);
        op.expect_page(PAGE_66_MULTI_CHARGER_TEMPLATE_SET);
        op.key(PAGE_66_MULTI_CHARGER_TEMPLATE_SET, 18);
        op.expect_popup("通道:1 参数命令错误");
        op.journal().constant(31, 53, 0);
    });
    ASSERT_TRUE(result.created) << result.error << " exit " << result.exit_code << "\n" << console_end(result);
    EXPECT_EQ(result.report,
              "data ready\n"
              "popup 通道:1 模块设置电流失败\n"
              "popup 通道:1 模块开启失败\n"
              "page 66\n"
              "page 67\n"
              "popup 通道:1 设置电流高于组最大电流\n"
              "page 66\n"
              "page 67\n"
              "popup 通道1使用模板:1启动充电成功\n"
              "popup 通道:1 模块位关闭失败\n"
              "state 故障状态\n"
              "page 66\n"
              "popup 通道:1 参数命令错误\n")
        << console_end(result);
}

TEST_F(ChargerPages, AlertsRepeatUntilThePromptKeyClearsEveryChannel) {
    const auto result = run(
        [](Operator& op) {
            start_channels_one_and_three(op);

            // Above the 60 V protection: after the 20 s of settling both runs end.
            op.feed(0, 61.0f, 10.0f);
            op.feed(2, 61.0f, 10.0f);
            const bool both =
                op.wait([&] { return op.text(kStateText[0]) == "停止状态" && op.text(kStateText[2]) == "停止状态"; },
                        seconds(25));
            op.note(both ? "both stopped" : "not both stopped");
            op.note("limit icon " + std::to_string(op.panel().word(0x931A)));
            // Each alerting channel repeats its popup until the prompt key.
            const std::string ch1 = "CH1 实时电压:61.00V,高于保护电压:60.00V";
            const std::string ch3 = "CH3 实时电压:61.00V,高于保护电压:60.00V";
            op.wait(
                [&] {
                    const auto t = op.popup_texts_written();
                    return std::count(t.begin(), t.end(), ch1) && std::count(t.begin(), t.end(), ch3);
                },
                seconds(3));
            // Either channel may reach its limit first.
            std::vector<std::string> alerts;
            for (const auto& t : op.popup_texts_written())
                if (t.rfind("CH", 0) == 0) alerts.push_back(t);
            std::sort(alerts.begin(), alerts.end());
            for (const auto& t : alerts) op.note("popup " + t);

            // Two alerting channels open the popup twice every 500 ms; after a key that
            // cleared nothing, four more openings come (at most two were on their way).
            const size_t opened = op.panel().popup_writes().size();
            op.key_at(PAGE_67_MULTI_CHARGER_MAIN, kPromptKey, 2);
            op.note(op.wait([&] { return op.panel().popup_writes().size() >= opened + 4; }, seconds(15))
                        ? "alerts go on after key 2"
                        : "silent after key 2");

            op.key_at(PAGE_67_MULTI_CHARGER_MAIN, kPromptKey, 1);
            op.note(op.wait([&] { return op.panel().popup() == 0; }, seconds(10)) ? "closed" : "still open");
            // A record already on its way may still open the popup once; from the second
            // record of the shown channel (3) after the close on, none may.
            const size_t closed_at = op.panel().frame_count();
            op.wait([&] { return records_of(op.panel().frames_from(closed_at), 3).size() >= 4; }, seconds(10));
            const auto after = op.panel().frames_from(closed_at);
            const auto records = records_of(after, 3);
            const size_t from = records.size() >= 2 ? records[1] : after.size();
            op.note("popups after the prompt " +
                    std::to_string(std::count_if(after.begin() + static_cast<long>(from), after.end(), is_popup_open)));
        },
        seconds(45));
    ASSERT_TRUE(result.created) << result.error << " exit " << result.exit_code << "\n" << console_end(result);
    EXPECT_EQ(result.report,
              "popup 通道1使用模板:1启动充电成功\n"
              "popup 通道3使用模板:1启动充电成功\n"
              "both stopped\n"
              "limit icon 1\n"
              "popup CH1 实时电压:61.00V,高于保护电压:60.00V\n"
              "popup CH3 实时电压:61.00V,高于保护电压:60.00V\n"
              "alerts go on after key 2\n"
              "closed\n"
              "popups after the prompt 0\n")
        << console_end(result);
}

TEST_F(ChargerPages, TheScrollerTakesThePageOverAndAKeyReleasesIt) {
    config("scroll_switch", "1");
    config("scroll_time", "3");
    const auto result = run(
        [](Operator& op) {
            op.feed(0, 50.0f, 10.0f);
            op.feed(2, 50.0f, 10.0f);
            open_idle_channel(op, 3);  // the last key that restarts the scroller's wait
            data_ready(op);
            start_stop(op, "通道3使用模板:1启动充电成功");
            op.wait([&] { return op.panel().word(kRecordChannel) == 3; }, seconds(15));
            op.note("shown " + std::to_string(op.panel().word(kRecordChannel)));

            // 20 s without a key: scroll mode shows the scroller's channel, channel 1.
            const bool taken = op.wait([&] { return op.panel().word(kRecordChannel) == 1; }, seconds(22));
            op.note(taken ? "taken over: shown 1" : "not taken over");
            // The start key acts on the shown channel, idle channel 1, not on the selected
            // channel 3, which charges on.
            start_stop(op, "通道1使用模板:1启动充电成功");
            op.note("channel 3 " + op.text(kStateText[2]));
            // Released: no step to another channel follows.
            const bool moved = op.wait([&] { return op.panel().word(kRecordChannel) != 1; }, milliseconds(3500));
            op.note(moved ? "still scrolling" : "released");
        },
        seconds(45));
    ASSERT_TRUE(result.created) << result.error << " exit " << result.exit_code << "\n" << console_end(result);
    EXPECT_EQ(result.report,
              "popup 通道3使用模板:1启动充电成功\n"
              "shown 3\n"
              "taken over: shown 1\n"
              "popup 通道1使用模板:1启动充电成功\n"
              "channel 3 充电状态\n"
              "released\n")
        << console_end(result);
    EXPECT_NE(result.console.find("[状态] 20秒无按键，进入滚屏模式"), std::string::npos);
}

}  // namespace
