// The charger pages' keys on the emulated panel with idle channels: navigation, channel
// choice, applying a template, the start key's refusals before any device has reported, the
// channel-template key and the scroller's takeover; and, with the charger manager's workers
// running channels on small fakes of their devices, keys that never wait for a channel and
// the command results that come back to the display. Starts on real modules are tested with
// the whole plug-in.
#include "pages_fixture.h"
#include "support/channel_fixture.h"
#include "support/eventually.h"
#include "support/fake_charging_ports.h"
#include "support/fake_clock.h"

namespace {

class ChargerKeys : public PagesTest {
protected:
    void SetUp() override {
        PagesTest::SetUp();
        manager = idle_channels(3);
    }
    // The key of one of the pages 64..67, pressed while the panel shows that page; what it
    // handed to a channel's worker is done when it returns.
    void press(uint16_t page_id, uint16_t value) {
        panel->set_page(page_id);
        key(static_cast<uint16_t>(MULTI_CHARGER_KEY_VP + 0x100 * (page_id - PAGE_64_MULTI_CHARGER_CHANNELS)), value);
        if (auto m = charger_manager()) {
            EXPECT_TRUE(m->settle(kEventually)) << "the channels' workers did not finish";
        }
    }
    // A scroller in scroll mode that shows channel index `shown`.
    std::shared_ptr<DisplayScroller> scrolling(unsigned char shown) {
        std::shared_ptr<DisplayScroller> s;
        {
            FakeClock clock;  // only for the 20 s without a key
            s = make_display_scroller();
            s->setParams(DisplayScroll{0, 1, 3});
            clock.advance(std::chrono::seconds(20));
            s->update();
        }
        s->setCurrentChannel(shown);
        publish_display_scroller(s);
        return s;
    }
    std::shared_ptr<ChargingChannel> channel(int i) { return manager->getChannel(i); }

    std::shared_ptr<ChargerManager> manager;
};

TEST_F(ChargerKeys, NavigationKeys) {
    struct Case {
        uint16_t page, key, opens;
        const char* logged;  // "" for nothing at info or warn
    };
    // Where `opens` equals the row's own page, the key must not navigate. Keys 4, 48 and 7 all
    // stay on page 64, and only the log tells them apart.
    const std::vector<Case> cases = {
        {64, 0, PAGE_1_MAIN, ""},
        {65, 16, PAGE_64_MULTI_CHARGER_CHANNELS, ""},
        {65, 17, PAGE_66_MULTI_CHARGER_TEMPLATE_SET, ""},
        {66, 32, PAGE_65_MULTI_CHARGER_TEMPLATE_CHOOSE, ""},
        {66, 34, PAGE_55_BAT_TYPE, ""},
        {65, 50, PAGE_67_MULTI_CHARGER_MAIN, ""},
        {67, 51, PAGE_38_MULTI_CHARGER_CURVE, ""},
        {67, 55, PAGE_65_MULTI_CHARGER_TEMPLATE_CHOOSE, ""},
        {64, 4, 64, "E_MULTI_CHARGER_KEY_CHANNEL_STOP_ALL"},
        {64, 48, 64, ""},
        {64, 7, 64, "未定义的按键:7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.page) + " key " + std::to_string(c.key));
        log.clear();
        press(c.page, c.key);
        EXPECT_EQ(panel->page(), c.opens);
        // Info texts come first and warnings are appended. The comparison is exact, so one extra
        // line at either level fails the row; with at most one line expected, the order between
        // levels never matters.
        std::vector<std::string> logged = log.texts(spdlog::level::info);
        for (const auto& w : log.texts(spdlog::level::warn)) logged.push_back(w);
        EXPECT_EQ(logged, *c.logged ? std::vector<std::string>{c.logged} : std::vector<std::string>{});
    }
}

TEST_F(ChargerKeys, CalibrationKeysWaitForScrollingToBeOff) {
    set_system_mchg.edit([](set_system_mchg_data& m) { m.scroll_switch = 1; });
    press(67, 53);
    EXPECT_EQ(panel->page(), 67);
    EXPECT_EQ(popup(), "请先关闭滚屏,在进入电流设置模式");
    press(67, 54);
    EXPECT_EQ(panel->page(), 67);
    EXPECT_EQ(popup(), "请先关闭滚屏,在进入电压设置模式");
    set_system_mchg.edit([](set_system_mchg_data& m) { m.scroll_switch = 0; });
    press(67, 53);
    EXPECT_EQ(panel->page(), PAGE_13_SET_CALIBRATE);
    // press() puts the panel back on page 67 first, so page 13 below is opened by this key and is
    // not left over from key 53.
    press(67, 54);
    EXPECT_EQ(panel->page(), PAGE_13_SET_CALIBRATE);
}

TEST_F(ChargerKeys, CurvePageKey) {
    // Pairs of key value and resulting page. Values 2 and 3 both stay on the curve page, but only
    // 3 is logged as an error.
    const std::vector<std::pair<uint16_t, uint16_t>> cases = {{0, 67}, {1, 67}, {2, 38}, {3, 38}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        log.clear();
        // Needed in every round, because values 0 and 1 leave the panel on page 67.
        panel->set_page(PAGE_38_MULTI_CHARGER_CURVE);
        key(MULTI_CHARGER_CURVE_KEY_VP, c.first);
        EXPECT_EQ(panel->page(), c.second);
        EXPECT_EQ(log.contains("Input key error...\r\n"), c.first == 3);
    }
}

TEST_F(ChargerKeys, ChoosingAnIdleChannelShowsItsTemplatesAndPostsItsRecord) {
    tmp_id = 2;
    press(64, 2);
    EXPECT_EQ(chl_id, 1);
    EXPECT_EQ(panel->page(), PAGE_65_MULTI_CHARGER_TEMPLATE_CHOOSE);
    EXPECT_EQ(text(MODEL_NAME_VP, 16), "CH2-T3");
    manager->displayAll();
    // One entry is queued although the manager holds three channels. It reaches the panel only
    // after the test dispatches it by hand, hence dispatch_one() and sync() before the word is
    // read.
    ASSERT_EQ(display.queued(), 1u);
    ASSERT_TRUE(dispatch_one());
    sync();
    EXPECT_EQ(panel->word(0x930D), 2);
}

TEST_F(ChargerKeys, ApplyHandsTheValidatedTemplateToTheSelectedChannel) {
    press(64, 1);
    // Choosing the channel left the panel on page 65, so it is moved to page 66 before the number
    // is entered there.
    panel->set_page(66);
    number(MODEL_SET_INPUT_VP + 2, 80);  // bat_size
    press(66, 18);
    EXPECT_EQ(panel->page(), PAGE_67_MULTI_CHARGER_MAIN);
    // Only bat_size was typed in. The other values, such as 10 A and 36000, come from the template
    // that was loaded when the channel was chosen.
    ChannelStatus s = channel(0)->getStatus();
    EXPECT_EQ(s.params.template_no, 1u);
    EXPECT_EQ(s.params.bat_size, 80u);
    EXPECT_FLOAT_EQ(s.params.chg_cur, 10.0f);
    EXPECT_EQ(s.params.chg_time, 36000u);
    EXPECT_EQ(s.strategy_name, "三阶段充电");

    // A template that fails validation leaves the channel as it was.
    panel->set_page(66);
    number(MODEL_SET_INPUT_VP + 6, 0);  // chg_cur
    // Without this, a text from an earlier step could be mistaken for the answer to the next key.
    clear_popup();
    press(66, 18);
    EXPECT_EQ(popup(), "充电电流不能为空");
    EXPECT_EQ(panel->page(), 66);
    EXPECT_FLOAT_EQ(channel(0)->getStatus().params.chg_cur, 10.0f);
}

TEST_F(ChargerKeys, ApplyNeverUsesAnotherChannelsTemplate) {
    // The template in memory is channel 1's, edited; the selection is channel 3.
    multi_chg_tmp->bat_size = 77;
    chl_id = 2;
    press(66, 18);
    // 100 instead of the edited 77 shows that the template was loaded again for channel 3 before
    // it was handed over.
    EXPECT_EQ(channel(2)->getStatus().params.bat_size, 100u) << "channel 3's stored template 1";
    ASSERT_TRUE(multi_chg_tmp);
    EXPECT_EQ(multi_chg_tmp->channel_id, 3u);
    EXPECT_EQ(channel(0)->getStatus().params.bat_size, 0u);

    // Both sources have to go, the stored templates and the copy in memory; otherwise the key
    // would still have something to apply.
    db().MultiChgRemoveEvent();
    multi_chg_tmp.reset();
    chl_id = 1;
    clear_popup();
    press(66, 18);
    EXPECT_EQ(popup(), "通道:2 下发模版错误");
    EXPECT_EQ(channel(1)->getStatus().strategy_name, "未配置");
    EXPECT_EQ(panel->page(), 66);
}

TEST_F(ChargerKeys, StartBeforeTheDevicesReportIsRefusedAsOffline) {
    panel->set_word(MULTI_CHARGER_ICONS_VP + 2, 1);
    panel->clear_frames();
    press(67, 49);
    EXPECT_EQ(popup_texts(), std::vector<std::string>{"通道1使用模板:1启动充电中..."});
    // The channel's answer comes back as a notice, shown when the display loop takes it.
    ASSERT_TRUE(dispatch_one());
    sync();
    EXPECT_EQ(popup_texts(), (std::vector<std::string>{"通道1使用模板:1启动充电中...", "通道:1 设备模块离线"}));
    EXPECT_EQ(panel->words(MULTI_CHARGER_ICONS_VP, 6), std::vector<uint16_t>(6, 0)) << "the limit icons are cleared";
    EXPECT_EQ(channel(0)->getState(), CHANNEL_IDLE);
    EXPECT_EQ(channel(0)->getStatus().params.template_no, 1u) << "the template was handed over";
}

TEST_F(ChargerKeys, StartWithoutATemplateOrAChannel) {
    db().MultiChgRemoveEvent();
    multi_chg_tmp.reset();
    panel->clear_frames();
    press(67, 49);
    EXPECT_EQ(popup_texts(), (std::vector<std::string>{"通道1使用模板:1启动充电中...", "通道:1 下发模版错误"}));
    EXPECT_EQ(channel(0)->getStatus().strategy_name, "未配置");

    auto two = std::make_shared<ChargerManager>();
    two->addChannel(std::make_shared<ChargingChannel>(0, channel_ports()));
    two->addChannel(std::make_shared<ChargingChannel>(1, channel_ports()));
    publish_charger_manager(two);
    chl_id = 2;
    panel->clear_frames();
    press(67, 49);
    EXPECT_EQ(popup_texts(), std::vector<std::string>{"通道不存在"});
}

TEST_F(ChargerKeys, ChannelTemplateKeyLoadsTheSelectedTemplate) {
    chl_id = 1;
    tmp_id = 5;
    press(67, 52);
    EXPECT_EQ(panel->page(), PAGE_66_MULTI_CHARGER_TEMPLATE_SET);
    EXPECT_EQ(panel->text(MODEL_SET_ID_VP, 16), "CH2-T6");
    ASSERT_TRUE(multi_chg_tmp);
    EXPECT_EQ(multi_chg_tmp->template_no, 6u);

    db().MultiChgRemoveEvent();
    log.clear();
    press(67, 52);
    EXPECT_EQ(panel->page(), 67);
    // The warning counts from 1: chl_id 1 and tmp_id 5 give 2,6.
    EXPECT_EQ(log.texts(spdlog::level::warn),
              std::vector<std::string>{"mlti_chg_template_overview_display multi_chg error:2,6"});
}

TEST_F(ChargerKeys, KeysInScrollModeActOnTheShownChannel) {
    TemplateParameters p;
    p.template_no = 5;
    // The shown channel runs template 5 while the selection starts at 0 and 0, so both globals
    // have to change: chl_id to 2 and tmp_id to 5 - 1 = 4.
    channel(2)->setTemplateConfig(p);
    auto scroller = scrolling(2);
    ASSERT_EQ(scroller->getParams().is_ready, 1);
    chl_id = 0;
    tmp_id = 0;
    press(67, 52);
    EXPECT_EQ(chl_id, 2);
    EXPECT_EQ(tmp_id, 4) << "the template the shown channel runs";
    EXPECT_EQ(panel->text(MODEL_SET_ID_VP, 16), "CH3-T5");
    EXPECT_EQ(scroller->getParams().is_ready, 0) << "the key ended scroll mode";

    // Every key of the pages takes the shown channel over, not only the two of the start
    // and the channel template.
    scroller = scrolling(1);
    // The navigation table lists key 50 for page 65 only, yet pressed on page 67 it still takes
    // over the shown channel.
    press(67, 50);
    EXPECT_EQ(chl_id, 1);
    EXPECT_EQ(scroller->getParams().is_ready, 0);

    // Outside scroll mode the selection stays.
    scroller->setCurrentChannel(2);
    press(67, 52);
    EXPECT_EQ(chl_id, 1);
}

// ---- keys while the channels' workers run ----

class ChargerKeysOnWorkers : public PagesTest {
protected:
    void SetUp() override {
        PagesTest::SetUp();
        if (HasFatalFailure()) return;
        for (int i = 0; i < 3; ++i) manager->addChannel(std::make_shared<ChargingChannel>(i, fakes.ports(i)));
        manager->startSystem();
        publish_charger_manager(manager);
    }
    void TearDown() override {
        fakes.relay.hold(false);
        publish_charger_manager(nullptr);
        manager->stopSystem();
        PagesTest::TearDown();
    }

    // The key of page 67, pressed while the panel shows it.
    void press(uint16_t value) {
        panel->set_page(PAGE_67_MULTI_CHARGER_MAIN);
        key(static_cast<uint16_t>(MULTI_CHARGER_KEY_VP + 0x300), value);
    }
    // Shows the result a channel's worker posted, once it has come.
    void deliver() {
        ASSERT_TRUE(wait_queued(1)) << "no result came back";
        ASSERT_TRUE(dispatch_one());
        sync();
    }
    // The channel's sources report through the manager, then its check: its data are ready.
    void ready(int position) {
        for (const auto& p : channel_packets(position, 50.0f, 0.0f)) manager->onHardwareDataPush(p);
        manager->checkAll();
        ASSERT_TRUE(eventually([&] { return channel(position).deviceStatus() == DEV_STATUS_DATA_READY; }));
    }
    ChargingChannel& channel(int position) { return *manager->getChannel(position); }
    // Starts channel 1 with its template 1 from the start key.
    void start_first() {
        ready(0);
        press(49);
        deliver();
        ASSERT_EQ(popup(), "通道1使用模板:1启动充电成功");
        ASSERT_EQ(channel(0).getState(), CHANNEL_CHARGING);
    }

    FakeChargingPorts fakes;  // outlives the manager's workers
    std::shared_ptr<ChargerManager> manager = std::make_shared<ChargerManager>();
};

TEST_F(ChargerKeysOnWorkers, AStopWaitsForNoRelayAndAKeyMeanwhileQueuesNothing) {
    start_first();
    // The stop's relay sequence does not end while the relay is held: were the key to wait
    // for it, the press would never come back.
    fakes.relay.hold(true);
    press(49);
    EXPECT_EQ(popup(), "通道1手动停止充电中...");
    ASSERT_TRUE(eventually([&] { return fakes.relay.busy() == 1; }));
    EXPECT_EQ(channel(0).getState(), CHANNEL_CHARGING) << "the stop is under way on the worker";

    press(49);  // pressed again meanwhile
    EXPECT_EQ(popup(), "通道1关闭中,尚未确认");
    EXPECT_EQ(manager->commandOf(0), ChannelCommand::Kind::Stop);
    press(51);  // and another key of the page
    EXPECT_EQ(panel->page(), PAGE_38_MULTI_CHARGER_CURVE);

    // The relay refuses the opening: the result says so, and the retries begin.
    fakes.relay.refuse(true);
    fakes.relay.hold(false);
    deliver();
    EXPECT_EQ(popup(), "通道:1 模块位关闭失败");
    EXPECT_EQ(channel(0).getState(), CHANNEL_FAULT);
    EXPECT_TRUE(channel(0).switchOffPending());

    // Stop and start alike are answered at once while the switch-off is retried, and
    // nothing is queued for after it.
    for (int i = 0; i < 2; ++i) {
        clear_popup();
        press(49);
        EXPECT_EQ(popup(), "通道1关闭未确认,正在重试");
        EXPECT_EQ(manager->commandOf(0), ChannelCommand::Kind::None);
    }
    EXPECT_EQ(display.queued(), 0u);

    // Once the relay accepts, the retries end; the next stop ends the fault.
    fakes.relay.refuse(false);
    ASSERT_TRUE(eventually([&] { return !channel(0).switchOffPending(); }));
    EXPECT_EQ(fakes.records.opened().size(), 1u) << "no start ran after the retries";
    press(49);
    EXPECT_EQ(popup(), "通道1手动停止充电中...");
    deliver();
    EXPECT_EQ(popup(), "通道1手动停止充电成功");
    EXPECT_EQ(channel(0).getState(), CHANNEL_IDLE);
}

TEST_F(ChargerKeysOnWorkers, AStartUnderWayIsNotStartedTwice) {
    ready(0);
    fakes.relay.hold(true);  // the start's relay sequence
    press(49);
    EXPECT_EQ(popup(), "通道1使用模板:1启动充电中...");
    ASSERT_TRUE(eventually([&] { return fakes.relay.busy() == 1; }));
    press(49);
    EXPECT_EQ(popup(), "通道1正在启动,请稍候");
    press(18);  // nor is its template replaced meanwhile
    EXPECT_EQ(popup(), "通道1正在启动,请稍候");
    fakes.relay.hold(false);
    deliver();
    EXPECT_EQ(popup(), "通道1使用模板:1启动充电成功");
    EXPECT_EQ(fakes.records.opened().size(), 1u);
    EXPECT_EQ(fakes.relay.calls(), std::vector<std::string>{"on 0"});
}

TEST_F(ChargerKeysOnWorkers, ApplyGoesToTheWorkerAndItsSuccessShowsNothing) {
    press(18);
    EXPECT_EQ(panel->page(), PAGE_67_MULTI_CHARGER_MAIN);
    ASSERT_TRUE(eventually([&] { return channel(0).getStatus().strategy_name == "三阶段充电"; }));
    EXPECT_EQ(channel(0).getStatus().params.template_no, 1u);
    EXPECT_EQ(display.queued(), 0u) << "a template set-up that was done shows nothing";
}

}  // namespace
