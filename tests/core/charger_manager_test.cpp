// Charging start-up: the manager, its channels from the stored templates, its threads,
// and the conversion of a stored template.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <boost/make_shared.hpp>

#include "app/iface_settings.h"
#include "core/charger_manager.h"
#include "core/charging_channel.h"
#include "storage/sqlite_db.h"
#include "support/korvane_fixture.h"
#include "support/log_capture.h"

namespace {

// Voltages and currents are stored in tenths and the charge time in minutes. The conversion test
// relies on it: 2535 becomes 253.5 V, 505 becomes 50.5 A and 600 becomes 36000 s.
wmb_multi_chg stored_template(uint32_t channel_id, uint32_t template_no) {
    wmb_multi_chg t;
    t.channel_id = channel_id;
    t.template_no = template_no;
    t.bat_group_type = 1;
    t.bat_group_min_vol = 40;
    t.bat_group_max_vol = 60;
    t.bat_size = 200;
    t.chg_mode = 1;
    t.equ_cha_val = 2535;
    t.float_chg_val = 540;
    t.chg_cur = 505;
    t.chg_time = 600;
    t.chg_size = 1000;
    t.chg_rate = 10;
    t.chg_cut_rate = 5;
    t.eqf_chg_ratio = 20;
    t.first_chg_rate = 7;
    return t;
}

// Channel 2 gets a single 30 A module and channel 3 none. The tests below expect 30 and 0 as their
// largest group currents.
DeviceList two_channels() {
    DeviceList d;
    d.relay(100).charger(11, "wmbcharger2", 1, 40, 1, 10).charger(12, "wmbcharger2", 2, 40, 1, 11);
    d.charger(21, "wmbchargeryfy", 3, 30, 1, 20);
    return d;
}

// The manager is reached through a global pointer, so each test has to leave it stopped and
// unpublished for the next one. The drivers are set up in the constructor body, when the member f
// already exists.
class Manager : public ::testing::Test {
protected:
    Manager() { f.korvane->init_charge_drivers(); }
    ~Manager() override {
        // The destructor body runs before f is destroyed, so the manager is stopped while the
        // fixture still exists. Tests that never start a manager find a null pointer here and skip
        // the stop.
        if (auto m = charger_manager()) m->stopSystem();
        publish_charger_manager(nullptr);
    }
    static Sqlite_db& db() { return SqliteDbHolder::Instance(); }
    KorvaneFixture f{two_channels()};
};

TEST_F(Manager, ChannelsWithoutTheirFirstTemplateStayUnconfigured) {
    // Empties the template table first, then stores template 1 for channels 1 and 3 only. Channel
    // 2 is the one left unconfigured, which the "2,1" in the expected message names.
    db().MultiChgRemoveEvent();
    for (uint32_t c : {1u, 3u}) {
        wmb_multi_chg t = stored_template(c, 1);
        db().MultiChgAddEvent(t);
    }
    LogCapture log;
    auto manager = charger_start();
    EXPECT_EQ(charger_manager(), manager);
    EXPECT_TRUE(log.contains("mlti_chg_template_overview_display multi_chg error:2,1"));
    // Stored channel numbers begin at 1 and manager positions at 0, so stored channel 2 is
    // getChannel(1). Positions outside 0 to 2 give a null pointer.
    ASSERT_TRUE(manager->getChannel(0) && manager->getChannel(1) && manager->getChannel(2));
    EXPECT_FALSE(manager->getChannel(3));
    EXPECT_FALSE(manager->getChannel(-1));
    EXPECT_EQ(manager->getChannel(0)->getStatus().strategy_name, "恒流恒压充电");
    EXPECT_EQ(manager->getChannel(1)->getStatus().strategy_name, "未配置");
    EXPECT_EQ(manager->getChannel(2)->getStatus().params.group_max_cur, 0u);  // channel 3 has no modules

    // Packets reach the channel of their position through the consumer thread; others are dropped.
    for (int id : {1, 3, -1}) {
        HardwareDataPacket p;
        p.setChannelId(id);
        p.setVoltage(48.5f);
        push_hardware_packet(std::move(p));
    }
    // Another thread delivers the packet, so the test polls for up to 200 x 5 ms, about one
    // second, and goes on as soon as the value is there.
    for (int i = 0; i < 200 && manager->getChannel(1)->getStatus().data.voltage != 48.5f; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FLOAT_EQ(manager->getChannel(1)->getStatus().data.voltage, 48.5f);
    EXPECT_FLOAT_EQ(manager->getChannel(0)->getStatus().data.voltage, 0.0f);
    EXPECT_FLOAT_EQ(manager->getChannel(2)->getStatus().data.voltage, 0.0f);
}

TEST_F(Manager, StrategyNumbers) {
    // Modes 0 to 3 map to themselves and any larger number falls back to 0, up to the largest
    // 32-bit value.
    const std::pair<unsigned, unsigned> cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 0}, {7, 0}, {0xFFFFFFFF, 0}};
    for (const auto& c : cases) EXPECT_EQ(convertChgMode(c.first), c.second) << c.first;
}

TEST_F(Manager, TemplateConversion) {
    set_system_data system = set_system.get();
    // A negative protection temperature has to come through the conversion with its sign, as -5.0.
    system.env_temp_protect = -5;
    system.vol_protect = 580;
    system.data_save_time = 7;
    set_system.set(system);
    set_system_mchg_data mchg = set_system_mchg.get();
    // The three channels get different limits, so the 22 expected below proves that the one for
    // channel 2 was picked.
    mchg.chg1_cur_prot = 11;
    mchg.chg2_cur_prot = 22;
    mchg.chg3_cur_prot = 33;
    mchg.temp_comp_switch = 1;
    mchg.temp_bat_type = 2;
    mchg.temp_bat_num = 24;
    set_system_mchg.set(mchg);

    auto t = boost::make_shared<wmb_multi_chg>(stored_template(2, 5));
    TemplateParameters d;
    template_conv(&d, t);
    EXPECT_EQ(d.template_no, 5u);
    EXPECT_EQ(d.chg_mode, 1u);
    EXPECT_FLOAT_EQ(d.equ_chg_vol, 253.5f);
    EXPECT_FLOAT_EQ(d.float_chg_vol, 54.0f);
    EXPECT_FLOAT_EQ(d.chg_cur, 50.5f);
    EXPECT_EQ(d.chg_time, 36000u);
    EXPECT_FLOAT_EQ(d.chg_cap, 100.0f);
    EXPECT_EQ(d.group_max_cur, 30u);  // channel 2: one YFY module of 30 A
    EXPECT_FLOAT_EQ(d.protect_temp, -5.0f);
    EXPECT_FLOAT_EQ(d.protect_vol, 580.0f);
    EXPECT_FLOAT_EQ(d.protect_cur, 22.0f);
    EXPECT_EQ(d.save_interval, 7u);
    EXPECT_EQ(d.temp_comp_switch, 1u);
    EXPECT_EQ(d.temp_bat_type, 2u);
    EXPECT_EQ(d.temp_bat_num, 24u);
    EXPECT_EQ(d.eqf_chg_ratio, 20u);

    // A template of no channel keeps what the destination held for the channel's values.
    TemplateParameters kept;
    kept.group_max_cur = 77;
    kept.protect_cur = 9.0f;
    // Channel 4 is outside 1 to 3, so no module current or protection current belongs to it. The
    // conversion logs one warning and leaves the 77 and 9.0 set beforehand untouched.
    t->channel_id = 4;
    LogCapture log;
    template_conv(&kept, t);
    EXPECT_EQ(kept.group_max_cur, 77u);
    EXPECT_FLOAT_EQ(kept.protect_cur, 9.0f);
    EXPECT_EQ(log.texts(spdlog::level::warn).size(), 1u);
}

}  // namespace
