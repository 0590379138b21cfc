// The charger main page's handling of the channels' display records: the texts and icons
// the numbers cannot show, the calibration mirror, the alert popups with the buzzer (those
// without an over code naming the channel's fault), and the choice of the channel that
// posts its record.
#include <cctype>
#include <limits>
#include <thread>

#include "pages_fixture.h"
#include "services/bee_buzzer.h"
#include "support/channel_fixture.h"
#include "support/fake_charging_ports.h"
#include "support/fake_clock.h"

namespace {

// Posts display records to the charger main page's callback and reads the outcome back from the
// emulated panel's memory, its popup page and the log. A test fills a Record, whose data() lays
// the scaled numbers out as the page receives them, and send() posts it through the page fixture.
// Later tests work from charging channels held by a published ChargerManager: they check which
// channel posts its record and, on fake ports, which popup a fault without an over code gives.
// Panel memory and log entries outlive a record, so tests that loop over cases reset what a
// leftover could spoil.
struct Record {
    uint16_t channel = 1, state = 0, over_code = 0, alert = 0, dev_status = 0, mode = 0;
    uint32_t current = 0, voltage = 0, capacity = 0;  // x 100
    uint16_t temperature = 0;                         // x 10

    // The 32-bit values go out high word first, so a voltage of 0x12345 becomes the words 1 and
    // 0x2345. The braces zero whatever is not assigned here.
    multi_charger_main_data data() const {
        multi_charger_main_data r{};
        r.current[0] = static_cast<uint16_t>(current >> 16);
        r.current[1] = static_cast<uint16_t>(current);
        r.voltage[0] = static_cast<uint16_t>(voltage >> 16);
        r.voltage[1] = static_cast<uint16_t>(voltage);
        r.capacity[0] = static_cast<uint16_t>(capacity >> 16);
        r.capacity[1] = static_cast<uint16_t>(capacity);
        r.temperature = temperature;
        r.channel = channel;
        r.state = state;
        r.over_code = over_code;
        r.alert = alert;
        r.dev_status = dev_status;
        r.mode = mode;
        return r;
    }
};

class MainPage : public PagesTest {
protected:
    void send(const Record& r) { post(r.data()); }
    std::vector<uint16_t> icons() const { return panel->words(MULTI_CHARGER_ICONS_VP, MULTI_CHARGER_MAIN_ICONS); }
    // The channels' texts lie 0x10 words apart, so index 2 reads 0x20 words past the base. The
    // index counts from 0, while the channel number in a record counts from 1.
    std::string state_text(int index) const {
        return text(static_cast<uint16_t>(MULTI_CHARGER_STATE_VP + 0x10 * index), MULTI_CHARGER_TEXT_BYTES);
    }
};

// Charging states 1 and 2 share one text, and the active icon is expected for each nonzero state
// here, stopped and fault included. Records go to channel 2, so the text is looked for at index 1
// and its neighbours must keep the idle text.
TEST_F(MainPage, StateTextsAndTheActiveIcon) {
    struct Case {
        uint16_t state;
        const char* text;
        uint16_t active;
    };
    const std::vector<Case> cases = {
        {0, "待机状态", 0}, {1, "充电状态", 1}, {2, "充电状态", 1}, {3, "停止状态", 1}, {4, "故障状态", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        Record r;
        r.channel = 2;
        r.state = c.state;
        send(r);
        EXPECT_EQ(state_text(1), c.text);
        EXPECT_EQ(panel->word(MULTI_CHARGER_ICONS_VP), c.active);
    }
    EXPECT_EQ(state_text(0), "待机状态") << "the other channels keep theirs";
    EXPECT_EQ(state_text(2), "待机状态");
}

TEST_F(MainPage, AChannelOutOfRangeFallsBackToTheFirst) {
    // One number past the valid channels and one before them. The log shows the index after taking
    // one off: 5 gives 4, and 0 wraps round to 255, as an unsigned byte does.
    for (uint16_t channel : {5, 0}) {
        SCOPED_TRACE(channel);
        // The warnings are compared as a whole list, so the one from the pass before would make
        // this pass fail.
        log.clear();
        Record r;
        r.channel = channel;
        // The two passes use different states, so the second cannot succeed on the text the first
        // left at index 0.
        r.state = channel == 5 ? 4 : 3;
        send(r);
        EXPECT_EQ(state_text(0), channel == 5 ? "故障状态" : "停止状态");
        const int index = channel == 5 ? 4 : 255;
        EXPECT_EQ(
            log.texts(spdlog::level::warn),
            std::vector<std::string>{"iface_multi_chg_main_callback chg_channel:" + std::to_string(index) + " err"});
    }
}

// Modes 0 to 3 have their own texts; 4 is the first value past them and 0xFFFF the largest the
// word can hold, and both must give the unknown text.
TEST_F(MainPage, ModeTexts) {
    const std::vector<std::pair<uint16_t, const char*>> cases = {
        {0, "三阶段充电"}, {1, "恒流恒压充电"}, {2, "初充电"}, {3, "浮充电"}, {4, "未知模式"}, {0xFFFF, "未知模式"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        Record r;
        r.mode = c.first;
        send(r);
        EXPECT_EQ(text(MULTI_CHARGER_MODE_VP, MULTI_CHARGER_TEXT_BYTES), c.second);
    }
}

TEST_F(MainPage, OverCodesMarkTheirLimitIcon) {
    struct Case {
        uint16_t over_code;
        std::vector<uint16_t> icons;  // [0] is the active icon: state 1 here
    };
    // Codes 1 and 2 share icon 2, while 3, 4, 5 and 6 mark icons 5, 1, 3 and 4. Codes 7 and 8 mark
    // none and are told apart by their log lines.
    const std::vector<Case> cases = {
        {0, {1, 0, 0, 0, 0, 0}}, {1, {1, 0, 1, 0, 0, 0}}, {2, {1, 0, 1, 0, 0, 0}},
        {3, {1, 0, 0, 0, 0, 1}}, {4, {1, 1, 0, 0, 0, 0}}, {5, {1, 0, 0, 1, 0, 0}},
        {6, {1, 0, 0, 0, 1, 0}}, {7, {1, 0, 0, 0, 0, 0}}, {8, {1, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.over_code);
        // A marked icon stays until it is cleaned. Without this call code 2 would pass on the icon
        // code 1 left, and code 3 would show two limits at once.
        multi_main_alert_icon_clean();
        log.clear();
        Record r;
        r.state = 1;
        r.over_code = c.over_code;
        send(r);
        EXPECT_EQ(icons(), c.icons);
        // Comparing with a bool checks both ways: the line must be there for code 7 and absent for
        // the other codes.
        EXPECT_EQ(log.contains("iface_multi_chg_main_callback over_type:7 OVER_CODE_NORMAL"), c.over_code == 7);
        EXPECT_EQ(log.contains("iface_multi_chg_main_callback over_type:8 err"), c.over_code == 8);
    }
    // Icons are only set by records; the next record without a limit leaves them.
    Record r;
    // Code 8 ran last and marked nothing, so this record starts from clean limit icons.
    r.state = 1;
    send(r);
    EXPECT_EQ(icons(), (std::vector<uint16_t>{1, 0, 0, 0, 0, 0}));
    // Code 3 marks the last icon and the following code 0 must leave it marked, so a record with
    // no limit does not clean up after an earlier one.
    r.over_code = 3;
    send(r);
    r.over_code = 0;
    send(r);
    EXPECT_EQ(icons(), (std::vector<uint16_t>{1, 0, 0, 0, 0, 1}));
}

TEST_F(MainPage, AlertsRaiseTheirPopupWithTheLimits) {
    set_system.edit([](set_system_data& s) {
        s.vol_protect = 60;
        s.env_temp_protect = 45;
    });
    // Each channel gets a different current limit, so the popup for channel 2 proves which one was
    // looked up: it must say 70.00A, not 80 or 60.
    set_system_mchg.edit([](set_system_mchg_data& m) {
        m.chg1_cur_prot = 80;
        m.chg2_cur_prot = 70;
        m.chg3_cur_prot = 60;
    });
    struct Case {
        uint16_t channel, over_code;
        uint32_t voltage, current, capacity;
        uint16_t temperature;
        const char* popup;  // "" for none
        const char* info;   // "" for none
    };
    // Voltage, current and capacity are in hundredths and temperature in tenths, yet the texts
    // show two decimals for each: 1250 reads 12.50V and 455 reads 45.50℃. The log text can be
    // shorter than the popup or absent. Codes 0 and 9 must give neither, even with the alert set.
    const std::vector<Case> cases = {
        {1, 1, 1250, 0, 0, 0, "CH1 实时电压:12.50V低，负载开路", "CH1 实时电压:12.50V"},
        {1, 2, 6100, 0, 0, 0, "CH1 实时电压:61.00V,高于保护电压:60.00V", "CH1 实时电压:61.00V,高于保护电压:60.00V"},
        {2, 3, 0, 7234, 0, 0, "CH2 实时电流:72.34A,高于保护电流:70.00A", "CH2 实时电流:72.34A"},
        {3, 4, 0, 0, 0, 455, "CH3 实时温度:45.50℃,高于保护温度:45.00℃", ""},
        {1, 5, 0, 0, 10050, 0, "CH1 实时容量:100.50Ah,达到预定值", "CH1 实时容量:100.50Ah"},
        {2, 6, 0, 0, 0, 0, "CH2 充电时间达到预定值", ""},
        {3, 7, 0, 0, 0, 0, "CH3 充电完成,正常终止", ""},
        {1, 0, 0, 0, 0, 0, "", ""},
        {1, 9, 0, 0, 0, 0, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.over_code);
        // Takes away the popup of the row before, so the rows that expect none do not read an old
        // text or page.
        public_info_windows(0, 0, nullptr);
        clear_popup();
        log.clear();
        Record r;
        r.channel = c.channel;
        r.state = 3;
        r.alert = 1;
        r.over_code = c.over_code;
        r.voltage = c.voltage;
        r.current = c.current;
        r.capacity = c.capacity;
        r.temperature = c.temperature;
        send(r);
        EXPECT_EQ(popup(), c.popup);
        // The text and the page are checked apart, as text in memory does not show that the popup
        // page was opened over the current one.
        EXPECT_EQ(panel->popup(), *c.popup ? PAGE_45_INFO_WINDOW : 0);
        EXPECT_EQ(log.texts(spdlog::level::info),
                  *c.info ? std::vector<std::string>{c.info} : std::vector<std::string>{});
    }
}

TEST_F(MainPage, AnAlertSoundsTheBuzzerEveryRecord) {
    root.write("proc/rp_gpio/beep", "0");
    BeeBuzzer buzzer("/proc/rp_gpio/beep");
    buzzer.setBeepState(1);
    // The global points at a local object, so it has to be set back to null before this test
    // returns.
    gBuzzer = &buzzer;
    Record r;
    r.state = 3;
    send(r);
    EXPECT_FALSE(buzzer.isRunning()) << "no alert, no sound";
    r.alert = 1;  // over code 0: the buzzer without a popup
    send(r);
    EXPECT_TRUE(buzzer.isRunning());
    EXPECT_EQ(panel->popup(), 0);
    // The checks above are EXPECTs, which carry on after a failure, so the buzzer is stopped and
    // the global reset in that case too.
    buzzer.stop();
    gBuzzer = nullptr;
}

TEST_F(MainPage, LiveValuesGoToTheCalibrationPage) {
    // The calibration page's number fields are created here because the callback's live values are
    // looked for at their addresses. They are 32 bits wide, so each takes two words of panel
    // memory.
    num_cal_sys_current = dwin_num_create(page[PAGE_13_SET_CALIBRATE], CAL_SYS_CURRENT_VP, DWIN_NUM_TYPE_U32);
    num_cal_sys_voltage = dwin_num_create(page[PAGE_13_SET_CALIBRATE], CAL_SYS_VOLTAGE_VP, DWIN_NUM_TYPE_U32);
    Record r;
    r.current = 1234;     // 12.34 A
    r.voltage = 0x12345;  // 745.65 V: the high word counts
    send(r);
    // Hundredths of an ampere become milliamperes: 1234 x 10 = 12340, which fits the low word and
    // leaves the high word 0.
    EXPECT_EQ(panel->words(CAL_SYS_CURRENT_VP, 2), (std::vector<uint16_t>{0, 12340}));
    // 0x12345 is 74565 hundredths of a volt, or 745650 mV. That is more than 16 bits hold: the
    // high word is 11 and the low word 24754, and 11 x 65536 + 24754 gives the value back.
    const uint32_t mv =
        (static_cast<uint32_t>(panel->word(CAL_SYS_VOLTAGE_VP)) << 16) | panel->word(CAL_SYS_VOLTAGE_VP + 1);
    EXPECT_EQ(mv, 745650u);
    // The record's own words reach the panel as they stand.
    EXPECT_EQ(panel->words(0x9300, 2), (std::vector<uint16_t>{0, 1234}));
    EXPECT_EQ(panel->words(0x9305, 2), (std::vector<uint16_t>{1, 0x2345}));
}

TEST_F(MainPage, DataSourceTextKeepsItsLastStatus) {
    // The order matters: 0 and 7 are expected to show the text that 6 put there, so they have to
    // follow it and come before the error codes.
    const std::vector<std::pair<uint16_t, const char*>> steps = {
        {6, "数据就位"},       {0, "数据就位"},        {7, "数据就位"},
        {1, "电压电流板异常"}, {2, "充电模块CUR异常"}, {5, "继电器异常"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.first);
        Record r;
        r.dev_status = s.first;
        send(r);
        EXPECT_EQ(text(MULTI_CHARGER_DEV_ERR_VP, MULTI_CHARGER_TEXT_BYTES), s.second);
    }
}

TEST_F(MainPage, RecordsWithoutTheirPayloadOrForAnotherTargetAreRefused) {
    // Taken before sending, because the records carry state 4: if either were accepted, the text
    // would change to the fault text.
    const std::string before = state_text(0);
    Record r;
    r.state = 4;
    multi_charger_main_data d = r.data();
    // The target is wrong and the payload whole; 0x9400 is the 37888 in the first error. The send
    // still returns 0, as the refusal comes when the message is dispatched.
    ASSERT_EQ(display.dwin_interface_send(IFACE_MULTI_CHARGER_MAIN_VP, 0x9400, &d, sizeof d), 0);
    ASSERT_TRUE(dispatch_one());
    // Now the target is right and the payload is cut to 40 bytes. The length in the log is 49, so
    // it counts 9 bytes besides the payload.
    ASSERT_EQ(display.dwin_interface_send(IFACE_MULTI_CHARGER_MAIN_VP, MULTI_CHARGER_MAIN_TARGET, &d, 40), 0);
    ASSERT_TRUE(dispatch_one());
    sync();
    EXPECT_EQ(state_text(0), before);
    EXPECT_EQ(log.texts(spdlog::level::err), (std::vector<std::string>{"iface_multi_chg_main_callback addr:37888 err",
                                                                       "iface_multi_chg_main_callback len:49 err"}));
}

TEST_F(MainPage, TheShownChannelIsTheOneThatPosts) {
    auto manager = idle_channels(3);
    auto scroller = make_display_scroller();
    publish_display_scroller(scroller);
    // Set before update_refresh_page(), which is expected to hand the switch and the time on to
    // the published scroller.
    set_system_mchg.edit([](set_system_mchg_data& m) {
        m.scroll_switch = 1;
        m.scroll_time = 7;
    });
    update_refresh_page(1, 0);
    const DisplayScroll p = scroller->getParams();
    EXPECT_EQ(p.is_ready, 0);
    EXPECT_EQ(p.is_enable, 1);
    EXPECT_EQ(p.time, 7);

    manager->displayAll();
    // An ASSERT, since the dispatch below needs a queued record. Taking it off the queue also lets
    // the next count start from zero.
    ASSERT_EQ(display.queued(), 1u) << "only the shown channel posts";
    ASSERT_TRUE(dispatch_one());
    sync();
    // The record starts at 0x9300 in panel memory and this word holds its channel number, so it
    // tells which channel posted.
    EXPECT_EQ(panel->word(0x930D), 2) << "channel index 1 is channel 2";

    app_multi_switch_channel_dispaly(2);
    manager->displayAll();
    ASSERT_EQ(display.queued(), 1u);
    ASSERT_TRUE(dispatch_one());
    sync();
    EXPECT_EQ(panel->word(0x930D), 3);

    log.clear();
    // Three channels have positions 0 to 2, so 3 is the first one out of range. It must be warned
    // about and must not stop the channel selected before from posting.
    update_refresh_page(3, 0);
    EXPECT_EQ(log.texts(spdlog::level::warn), std::vector<std::string>{"update_refresh_page channel error:3"});
    manager->displayAll();
    EXPECT_EQ(display.queued(), 1u) << "the selection stays";
}

// Asks in three situations: before a manager exists, for a position with a channel, and for a
// position without one. Each must give the idle state, and displayAll() must cope with the empty
// positions too.
TEST_F(MainPage, ChannelStateQuerySkipsEmptyPositions) {
    EXPECT_EQ(app_multi_get_current_channel_state(0), CHANNEL_IDLE) << "no manager yet";
    idle_channels(1);
    EXPECT_EQ(app_multi_get_current_channel_state(0), CHANNEL_IDLE);
    EXPECT_EQ(app_multi_get_current_channel_state(2), CHANNEL_IDLE);
    auto manager = charger_manager();
    app_multi_switch_channel_dispaly(0);  // positions 1 and 2 have no channel
    manager->displayAll();
    EXPECT_EQ(display.queued(), 1u);
}

// ---- alerts without an over code ----

class FaultAlert;
// One row of the fault table. make is a plain function pointer, so the lambdas in the table cannot
// capture anything and reach the channel, clock and fakes through the fixture they are given. why
// also becomes the test's name, so it must stay unique once its other characters are turned into
// underscores.
struct FaultShown {
    const char* why;
    int position;
    void (*make)(FaultAlert&);  // from an idle channel on its fakes
    const char* popup;          // "" for none
};

class FaultAlert : public MainPage, public ::testing::WithParamInterface<FaultShown> {
public:
    void SetUp() override {
        MainPage::SetUp();
        // A fatal failure in the base SetUp() returns from that function alone, so it has to be
        // asked for here before building on a half-made fixture.
        if (HasFatalFailure()) return;
        // Position i gets its own fake ports, so a row can make one channel's modules refuse and
        // leave the others working. Publishing the manager lets the page find the channel that a
        // record names.
        for (int i = 0; i < 3; ++i) manager->addChannel(std::make_shared<ChargingChannel>(i, fakes.ports(i)));
        publish_charger_manager(manager);
    }

    ChargingChannel& channel(int position) { return *manager->getChannel(position); }
    // Brings an idle channel to charging: parameters first, then a set of readings and a
    // checkTimeout() pass, then start(). The ASSERT leaves only this helper when it fails; the
    // calling lambda goes on.
    void start(int position) {
        ChargingChannel& c = channel(position);
        c.setTemplateConfig(test_charge_parameters(0));
        feed_channel(c, position, 50.0f, 20.0f);
        c.checkTimeout();
        ASSERT_EQ(c.start(), 0);
    }

    // Members are destroyed in reverse order, so the fixture lets go of the manager before the
    // fakes and the clock, which its channels work with, go away.
    ShiftedClock clock;
    FakeChargingPorts fakes;
    std::shared_ptr<ChargerManager> manager = std::make_shared<ChargerManager>();
};

TEST_P(FaultAlert, NamesTheChannelAndTheCauseUntilThePromptKey) {
    const FaultShown& c = GetParam();
    c.make(*this);
    ChargingChannel& ch = channel(c.position);
    // With no over code the popup cannot be one of the limit texts, so what is shown has to come
    // from the channel's fault.
    ASSERT_EQ(ch.overCode(), RUN_OVER_NONE);
    if (*c.popup) {
        EXPECT_EQ(ch.alert(), 1) << "the fault raised the alert";
    }
    // Starts from a closed popup, so that what is read below is the answer to this record.
    public_info_windows(0, 0, nullptr);
    clear_popup();
    Record r;  // the channel's record as its poster sends it (alerting: without a fault, the buzzer only)
    r.channel = static_cast<uint16_t>(c.position + 1);
    r.state = static_cast<uint16_t>(ch.getState());
    r.alert = 1;
    send(r);
    EXPECT_EQ(popup(), c.popup);
    EXPECT_EQ(panel->popup(), *c.popup ? PAGE_45_INFO_WINDOW : 0);
    // Without a popup there is nothing for the prompt key to close, so the row ends here.
    if (!*c.popup) return;

    // One key press has to do two things: clear the alert in the channel itself and close the
    // popup on the panel.
    key(POPUP_KEY_VP, 1);  // the prompt key clears it as every alert
    EXPECT_EQ(ch.alert(), 0);
    EXPECT_EQ(panel->popup(), 0);
}

INSTANTIATE_TEST_SUITE_P(Causes, FaultAlert,
                         ::testing::Values(FaultShown{"current not a number", 0,
                                                      [](FaultAlert& t) {
                                                          t.start(0);
                                                          HardwareDataPacket p;
                                                          p.setChannelId(0);
                                                          // NaN compares false with any limit, so plain
                                                          // greater-than or less-than checks would let this
                                                          // reading through.
                                                          p.setCurrent(std::numeric_limits<float>::quiet_NaN());
                                                          t.channel(0).handleHardwareUpdate(p);
                                                      },
                                                      "CH1 充电模块CUR异常,读数无效停止充电"},
                                           FaultShown{"voltage board silent", 1,
                                                      [](FaultAlert& t) {
                                                          t.start(1);
                                                          // Ages the readings start() fed by 61 seconds. The
                                                          // next packet renews current, temperature and relay
                                                          // but carries no voltage, which leaves the voltage
                                                          // as the stale one when checkTimeout() runs.
                                                          t.clock.shift(std::chrono::seconds(61));
                                                          HardwareDataPacket p;
                                                          p.setChannelId(1);
                                                          p.setCurrent(20.0f);
                                                          p.setTemperature(25.0f);
                                                          p.setRelay(0);
                                                          t.channel(1).handleHardwareUpdate(p);
                                                          // The packet object is used again, so the old values
                                                          // are cleared and the channel id is set anew; this
                                                          // second update brings a capacity alone.
                                                          p.clearAllData();
                                                          p.setChannelId(1);
                                                          p.setCapacity(1.0f);
                                                          t.channel(1).handleHardwareUpdate(p);
                                                          t.channel(1).checkTimeout();
                                                      },
                                                      "CH2 电压电流板异常,通讯异常停止充电"},
                                           FaultShown{"float switch refused", 2,
                                                      [](FaultAlert& t) {
                                                          // Set before start(), which must still succeed, so
                                                          // starting does not depend on this command. The
                                                          // refusal counts later, when the low readings below
                                                          // make the channel switch.
                                                          t.fakes.drivers.modules[2].refuse({"fl"});
                                                          t.start(2);
                                                          t.clock.shift(std::chrono::seconds(21));  // settled
                                                          for (int i = 0; i < 4; ++i)
                                                              feed_channel(t.channel(2), 2, 50.0f, 1.0f);
                                                      },
                                                      "CH3 充电策略故障,已停止充电"},
                                           FaultShown{"stop the relay refuses", 0,
                                                      [](FaultAlert& t) {
                                                          t.start(0);
                                                          // The relay refuses from here on, after a start that
                                                          // had to succeed. The modules still accept the stop,
                                                          // so the popup names the relay alone.
                                                          t.fakes.relay.refuse(true);
                                                          t.channel(0).stop();
                                                      },
                                                      "CH1 继电器断开未确认,正在重试"},
                                           FaultShown{"stop the modules refuse", 1,
                                                      [](FaultAlert& t) {
                                                          t.start(1);
                                                          // The mirror of the relay row: here the modules
                                                          // refuse the stop while the relay accepts it, and
                                                          // the text names the modules.
                                                          t.fakes.drivers.modules[1].refuse({"finish"});
                                                          t.channel(1).stop();
                                                      },
                                                      "CH2 模块关闭未确认,正在重试"},
                                           FaultShown{"stop nothing accepts", 2,
                                                      [](FaultAlert& t) {
                                                          t.start(2);
                                                          // Both refusals together must give one text naming
                                                          // modules and relay, not whichever was noticed
                                                          // first.
                                                          t.fakes.drivers.modules[2].refuse({"finish"});
                                                          t.fakes.relay.refuse(true);
                                                          t.channel(2).stop();
                                                      },
                                                      "CH3 模块和继电器关闭未确认,正在重试"},
                                           FaultShown{"failed start whose switch-off the modules refuse", 0,
                                                      [](FaultAlert& t) {
                                                          // The first refusal makes the start fail and the
                                                          // second makes the switch-off after it fail too. The
                                                          // steps are written out because the start() helper
                                                          // asserts success.
                                                          t.fakes.drivers.modules[0].refuse({"eq", "finish"});
                                                          ChargingChannel& c = t.channel(0);
                                                          c.setTemplateConfig(test_charge_parameters(0));
                                                          feed_channel(c, 0, 50.0f, 0.0f);
                                                          c.checkTimeout();
                                                          c.start();
                                                      },
                                                      "CH1 模块关闭未确认,正在重试"},
                                           FaultShown{"modules give current while idle", 1,
                                                      [](FaultAlert& t) {
                                                          ChargingChannel& c = t.channel(1);
                                                          feed_channel(c, 1, 50.0f, 20.0f);
                                                          c.checkTimeout();
                                                          // The channel was never started. The current is fed
                                                          // again after the 61 seconds, so it is a fresh
                                                          // reading that has outlasted a minute, not an old
                                                          // one left standing.
                                                          t.clock.shift(std::chrono::seconds(61));
                                                          feed_channel(c, 1, 50.0f, 20.0f);
                                                          c.checkTimeout();
                                                      },
                                                      "CH2 未在充电,模块仍有电流,已关闭模块"},
                                           FaultShown{"no fault", 1, [](FaultAlert&) {}, ""}),
                         [](const ::testing::TestParamInfo<FaultShown>& info) {
                             // Test names may hold only letters, digits and underscores, so
                             // "current not a number" becomes current_not_a_number. The cast is
                             // needed because isalnum is undefined for negative char values.
                             std::string n;
                             for (const char* c = info.param.why; *c; ++c)
                                 n += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return n;
                         });

}  // namespace
