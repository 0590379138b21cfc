// A charge channel's life: start refusals, start and stop with relay and run record,
// protections, data time-outs, history samples and the display record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "charging/charger_manager.h"
#include "records/app_manage.h"
#include "support/channel_fixture.h"
#include "support/log_capture.h"

namespace {

const std::string kOn = "53 01 00";
const std::string kOff = "53 00 00";

size_t count_of(const std::vector<std::string>& v, const std::string& s) {
    return static_cast<size_t>(std::count(v.begin(), v.end(), s));
}

// ---- start ----

struct Refusal {
    const char* why;
    void (*adjust)(TemplateParameters&);
    float volts, temperature;
    int code;
    const char* warning;
};

class StartRefusal : public ChannelTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(StartRefusal, ReturnsItsCodeAndTouchesNothing) {
    const Refusal& r = GetParam();
    TemplateParameters p = params();
    r.adjust(p);
    ch.setTemplateConfig(p);
    feed(r.volts, 0.0f, r.temperature);
    ch.checkTimeout();
    LogCapture log;
    EXPECT_EQ(ch.start(), r.code) << r.why;
    EXPECT_TRUE(log.contains(r.warning)) << r.why;
    EXPECT_EQ(ch.getState(), CHANNEL_IDLE);
    EXPECT_TRUE(f.io->sends().empty()) << r.why;
    EXPECT_EQ(ch.workId(), kNoWorkId);
}

INSTANTIATE_TEST_SUITE_P(
    Checks, StartRefusal,
    ::testing::Values(
        Refusal{"no set current", [](TemplateParameters& p) { p.chg_cur = 0.0f; }, 50, 25, 3, "通道0 充电电流大小为0"},
        Refusal{"no protection temperature", [](TemplateParameters& p) { p.protect_temp = 0.0f; }, 50, 25, 3,
                "通道0 保护温度为0"},
        Refusal{"no charge time", [](TemplateParameters& p) { p.chg_time = 0; }, 50, 25, 3, "通道0 充电时间为0"},
        Refusal{"set current above the channel maximum",
                [](TemplateParameters& p) {
                    p.chg_cur = 60.5f;
                    p.group_max_cur = 60;
                },
                50, 25, 6, "通道0 设置电流：60.50A高于组最大电流:60A"},
        Refusal{"voltage below the minimum", [](TemplateParameters&) {}, 39.9f, 25, 4, "低于组最小电压:40V"},
        Refusal{"voltage above the maximum", [](TemplateParameters&) {}, 60.1f, 25, 5, "高于组最大电压:60V"},
        Refusal{"temperature above protection", [](TemplateParameters&) {}, 50, 45.1f, 7, "高于保护温度:45.00℃"}),
    [](const ::testing::TestParamInfo<Refusal>& info) {
        std::string n;
        for (const char* c = info.param.why; *c; ++c) n += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return n;
    });

TEST_F(ChannelTest, ValuesOnTheirLimitsPassTheChecks) {
    ch.setTemplateConfig(params());
    feed(40.0f, 0.0f, 45.0f);  // voltage at the minimum, temperature at protection
    ch.checkTimeout();
    EXPECT_EQ(ch.start(), 0);
}

TEST_F(ChannelTest, StaleDataRefusesTheStart) {
    ch.setTemplateConfig(params());
    LogCapture log;
    EXPECT_EQ(ch.start(), 14);  // nothing reported yet
    EXPECT_TRUE(log.contains("通道0 设备异常，无法启动充电"));
    make_ready();
    clock.advance(std::chrono::seconds(61));
    HardwareDataPacket p;
    p.setChannelId(0);
    p.setVoltage(50.0f);
    ch.handleHardwareUpdate(p);
    ch.checkTimeout();  // the relay source is stale: status 5
    EXPECT_EQ(ch.deviceStatus(), DEV_STATUS_RELAY_ERR);
    EXPECT_EQ(ch.start(), 14);
}

TEST_F(ChannelTest, AnUnconfiguredChannelIsRefusedWithThree) {
    make_ready();
    EXPECT_EQ(ch.getStatus().strategy_name, "未配置");
    EXPECT_EQ(ch.start(), 3);
}

TEST_F(ChannelTest, StartSwitchesTheRelayStartsTheModulesAndOpensTheRun) {
    start_with(params());
    EXPECT_EQ(relay_words(), (std::vector<int>{0, 8}));  // channel 1: pulse bit 2 down, hold bit 3 up
    EXPECT_EQ(count_of(module_commands(), kOn), 1u);
    ASSERT_NE(ch.workId(), kNoWorkId);
    auto row = db().ManageGetWorkId(static_cast<int>(ch.workId()));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->stop_reason, kStopCodeOpen);
    EXPECT_EQ(row->temp_id, 1);  // channel 0, template 2
    EXPECT_EQ(row->current, 50u);
    EXPECT_EQ(ch.getStatus().strategy_name, "三阶段充电");
}

TEST_F(ChannelTest, ASecondStartWhileChargingIsRefused) {
    start_with(params());
    const uint32_t run = ch.workId();
    LogCapture log;
    EXPECT_EQ(ch.start(), 100);
    EXPECT_EQ(ch.workId(), run);
    EXPECT_EQ(db().ManageGetTempIdAndDataTyoe(1, 1).size(), 1u);  // one run record
    ASSERT_EQ(ch.pause(), 0);
    EXPECT_EQ(ch.start(), 100);
}

TEST_F(ChannelTest, AFailedStrategyStartLeavesModulesOffAndTheRelayOpen) {
    ch.setTemplateConfig(params());
    make_ready();
    f.io->script(31, 53, {-1, -1, -1});  // the modules refuse to switch on
    EXPECT_EQ(ch.start(), 11);
    EXPECT_EQ(ch.getState(), CHANNEL_IDLE);
    EXPECT_EQ(ch.workId(), kNoWorkId);
    EXPECT_FALSE(ch.switchOffPending());
    EXPECT_EQ(count_of(module_commands(), kOff), 1u);              // the switch-off held
    EXPECT_EQ(relay_words(), (std::vector<int>{0, 8, 12, 8, 0}));  // on, then the off sequence
    EXPECT_EQ(f.korvane->do_value(), 0);
}

// ---- stop ----

TEST_F(ChannelTest, ManualStopClosesTheRunWithCodeZero) {
    start_with(params());
    run_seconds(3, 50.0f, 20.0f, 25.0f, 1.5f);
    const uint32_t run = ch.workId();
    f.io->clear();
    EXPECT_EQ(ch.stop(), 0);
    EXPECT_EQ(ch.getState(), CHANNEL_IDLE);
    EXPECT_EQ(relay_words(), (std::vector<int>{12, 8, 0}));
    EXPECT_EQ(count_of(module_commands(), kOff), 1u);
    auto row = db().ManageGetWorkId(static_cast<int>(run));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->stop_reason, 0);
    EXPECT_EQ(row->capacity, 1500u);
    EXPECT_EQ(row->test_time, 3u);
    EXPECT_EQ(db().HistoryVectorGetWordIdCount(run), 1);  // the last sample
    EXPECT_EQ(ch.workId(), kNoWorkId);
}

TEST_F(ChannelTest, AStopTheModulesRefuseIsAFaultWithTheRelayOpenAndTheRunClosed) {
    start_with(params());
    const uint32_t run = ch.workId();
    f.io->constant(31, 53, -1);
    f.io->clear();
    EXPECT_EQ(ch.stop(), 13);
    EXPECT_EQ(ch.getState(), CHANNEL_FAULT);
    EXPECT_EQ(ch.alert(), 1);
    EXPECT_TRUE(ch.switchOffPending());
    EXPECT_EQ(relay_words(), (std::vector<int>{12, 8, 0}));
    auto row = db().ManageGetWorkId(static_cast<int>(run));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->stop_reason, kStopCodeOpen) << "no switch-off happened: the run goes on";
    f.io->constant(31, 53, 0);  // the modules accept now
    ch.checkTimeout();          // the retry that holds ends the run as the operator's stop
    EXPECT_FALSE(ch.switchOffPending());
    row = db().ManageGetWorkId(static_cast<int>(run));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->stop_reason, 0);
    EXPECT_EQ(ch.workId(), kNoWorkId);
}

TEST_F(ChannelTest, StopOfAStoppedChannelOnlyMakesItIdle) {
    start_with(params());
    run_seconds(21, 50.0f, 20.0f, 25.0f, 100.0f);  // capacity limit: stopped
    ASSERT_EQ(ch.getState(), CHANNEL_STOPPED);
    f.io->clear();
    EXPECT_EQ(ch.stop(), 0);
    EXPECT_EQ(ch.getState(), CHANNEL_IDLE);
    EXPECT_TRUE(f.io->sends().empty());
}

TEST_F(ChannelTest, PauseAndResume) {
    ch.setTemplateConfig(params());
    EXPECT_EQ(ch.pause(), 100);
    start_with(params());
    EXPECT_EQ(ch.pause(), 0);
    EXPECT_EQ(ch.getState(), CHANNEL_PAUSED);
    EXPECT_EQ(ch.resume(), 0);
    EXPECT_EQ(ch.getState(), CHANNEL_CHARGING);
}

// ---- protections ----

struct Limit {
    const char* why;
    float volts, amps, temperature, capacity;
    int run_seconds;  // past the start before the packet that trips
    int over_code, stop_code;
};

class Protection : public ChannelTest, public ::testing::WithParamInterface<Limit> {};

TEST_P(Protection, TripsOnItsLimitAfterTheSettling) {
    const Limit& l = GetParam();
    TemplateParameters p = params();
    p.chg_time = 60;
    start_with(p);
    const uint32_t run = ch.workId();
    // The first 19 s never trip, whatever the values.
    run_seconds(19, l.volts, l.amps, l.temperature, l.capacity);
    EXPECT_EQ(ch.getState(), CHANNEL_CHARGING) << l.why;
    run_seconds(l.run_seconds - 19, l.volts, l.amps, l.temperature, l.capacity);
    EXPECT_EQ(ch.getState(), CHANNEL_STOPPED) << l.why;
    EXPECT_EQ(ch.overCode(), l.over_code) << l.why;
    EXPECT_EQ(ch.alert(), 1) << l.why;
    auto row = db().ManageGetWorkId(static_cast<int>(run));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->stop_reason, l.stop_code) << l.why;
    EXPECT_EQ(f.korvane->do_value(), 0) << l.why;  // relay open
    EXPECT_EQ(count_of(module_commands(), kOff), 1u) << l.why;
}

INSTANTIATE_TEST_SUITE_P(Limits, Protection,
                         ::testing::Values(Limit{"voltage below the minimum", 39.9f, 20, 25, 0, 20, 1, 11},
                                           Limit{"current at protection", 50, 80.0f, 25, 0, 20, 3, 12},
                                           Limit{"voltage at protection", 58.0f, 20, 25, 0, 20, 2, 11},
                                           Limit{"capacity at the limit", 50, 20, 25, 100.0f, 20, 5, 3},
                                           Limit{"temperature at protection", 50, 20, 45.0f, 0, 20, 4, 8},
                                           Limit{"charge time reached", 50, 20, 25, 0, 60, 6, 0},
                                           Limit{"low voltage and over current at once", 39.0f, 90.0f, 25, 0, 20, 1,
                                                 11}),
                         [](const ::testing::TestParamInfo<Limit>& info) {
                             std::string n;
                             for (const char* c = info.param.why; *c; ++c)
                                 n += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return n;
                         });

TEST_F(ChannelTest, JustInsideEveryLimitKeepsCharging) {
    start_with(params());
    run_seconds(40, 40.0f, 79.9f, 44.9f, 99.9f);
    EXPECT_EQ(ch.getState(), CHANNEL_CHARGING);
    EXPECT_EQ(ch.overCode(), RUN_OVER_NONE);
}

TEST_F(ChannelTest, CccvCompletionEndsTheRunWithCodeOne) {
    start_with(params(1));  // termination current 200 Ah x 5 % = 10 A
    const uint32_t run = ch.workId();
    run_seconds(25, 56.0f, 9.0f);
    EXPECT_EQ(ch.getState(), CHANNEL_STOPPED);
    EXPECT_EQ(ch.overCode(), RUN_OVER_CHARGE_COMPLETE);
    EXPECT_EQ(db().ManageGetWorkId(static_cast<int>(run))->stop_reason, 1);
    EXPECT_EQ(f.korvane->do_value(), 0);
}

TEST_F(ChannelTest, AStrategyFaultSwitchesEverythingOffAndAlertsButKeepsTheRunOpen) {
    start_with(params(0));
    const uint32_t run = ch.workId();
    f.io->constant(31, 51, -1);  // the float command will be refused
    run_seconds(35, 56.0f, 1.0f);
    EXPECT_EQ(ch.getState(), CHANNEL_FAULT);
    EXPECT_EQ(ch.alert(), 1);
    EXPECT_EQ(f.korvane->do_value(), 0);
    EXPECT_EQ(count_of(module_commands(), kOff), 1u);
    EXPECT_EQ(ch.workId(), run);
    EXPECT_EQ(db().ManageGetWorkId(static_cast<int>(run))->stop_reason, kStopCodeOpen);
    EXPECT_EQ(ch.start(), 100);
    EXPECT_EQ(ch.stop(), 0);  // the operator's stop closes it
    EXPECT_EQ(ch.getState(), CHANNEL_IDLE);
    EXPECT_EQ(ch.workId(), kNoWorkId);
}

// ---- data time-outs ----

class DataTimeout : public ChannelTest, public ::testing::WithParamInterface<int> {};

TEST_P(DataTimeout, ASilentSourceEndsTheRunWithThirteen) {
    const int source = GetParam();
    start_with(params());
    const uint32_t run = ch.workId();
    LogCapture log;
    for (int s = 0; s < 90 && ch.getState() == CHANNEL_CHARGING; ++s) {
        clock.advance(std::chrono::seconds(1));
        HardwareDataPacket p;
        // Every source but the silent one keeps reporting.
        if (source != 1) {
            p.setChannelId(0);
            p.setVoltage(50.0f);
            ch.handleHardwareUpdate(p);
        }
        if (source != 2 && source != 4) {
            p.clearAllData();
            p.setChannelId(0);
            if (source != 2) p.setCurrent(20.0f);
            if (source != 4) p.setCapacity(1.0f);
            ch.handleHardwareUpdate(p);
        } else {
            p.clearAllData();
            p.setChannelId(0);
            if (source == 4) p.setCurrent(20.0f);
            if (source == 2) p.setCapacity(1.0f);
            ch.handleHardwareUpdate(p);
        }
        if (source != 3) {
            p.clearAllData();
            p.setChannelId(0);
            p.setTemperature(25.0f);
            ch.handleHardwareUpdate(p);
        }
        if (source != 5) {
            p.clearAllData();
            p.setChannelId(0);
            p.setRelay(8);
            ch.handleHardwareUpdate(p);
        }
        ch.checkTimeout();
    }
    EXPECT_EQ(ch.getState(), CHANNEL_FAULT);
    EXPECT_EQ(ch.deviceStatus(), source);
    EXPECT_EQ(f.korvane->do_value(), 0);
    EXPECT_EQ(db().ManageGetWorkId(static_cast<int>(run))->stop_reason, kStopCodeDataTimeout);
    EXPECT_TRUE(log.contains(std::string("错误描述:") + device_status_text[source]));
    // The operator's stop afterwards keeps the stored reason.
    EXPECT_EQ(ch.stop(), 0);
    EXPECT_EQ(db().ManageGetWorkId(static_cast<int>(run))->stop_reason, kStopCodeDataTimeout);
    EXPECT_EQ(db().HistoryVectorGetWordIdCount(run) > 0, true);
}

INSTANTIATE_TEST_SUITE_P(Sources, DataTimeout, ::testing::Values(1, 2, 3, 4, 5));

TEST_F(ChannelTest, StaleWarningsStopTwentySecondsAfterTheTimeOutAndFreshDataIsReadyAgain) {
    make_ready();
    LogCapture log;
    for (int s = 0; s < 100; ++s) {
        clock.advance(std::chrono::seconds(1));
        ch.checkTimeout();
    }
    // Six sources stale from 61 s; warned while less than 20 s past their limit (61..79 s).
    EXPECT_EQ(log.count("无更新"), 6u * 19u);
    EXPECT_EQ(ch.deviceStatus(), DEV_STATUS_RELAY_ERR);  // the last stale source in order
    make_ready();
    EXPECT_EQ(ch.deviceStatus(), DEV_STATUS_DATA_READY);
}

// ---- history ----

TEST_F(ChannelTest, SamplesAreSavedAtTheSaveIntervalAndOnlyTheShownChannelNotifies) {
    start_with(params());
    posted();  // drop what start-up queued
    run_seconds(25, 50.0f, 20.0f);
    const uint32_t run = ch.workId();
    EXPECT_EQ(db().HistoryVectorGetWordIdCount(run), 5);  // at 5, 10, 15, 20, 25 s
    EXPECT_TRUE(posted().empty());                        // not shown: no notices

    ch.setDisplayConfig(DisplayParameter{1, 67, 0});
    run_seconds(5, 50.0f, 20.0f);
    std::vector<Posted> notices;
    for (auto& p : posted())
        if (p.address == 0xF006) notices.push_back(p);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].target, 0x7612);
    ASSERT_EQ(notices[0].payload.size(), 8u);
    EXPECT_EQ(notices[0].payload[4] | notices[0].payload[5] << 8, static_cast<int>(run & 0xFFFF));
}

// ---- display record ----

TEST(DisplayRecord, ConversionsTable) {
    DisplayCacheData c;
    c.current = 12.345f;
    c.voltage = 253.7f;
    c.capacity = 0.0f;
    c.temperature = -5.0f;
    c.power = 12345.6f;
    c.elapsed = 3725;
    TemplateParameters p;
    p.template_no = 4;
    p.chg_mode = 1;
    multi_charger_main_data r = build_display_record(c, 2, p, CHANNEL_CHARGING, 5, 1, 6, 7, 8);
    EXPECT_EQ(r.current[0], 0x0000);
    EXPECT_EQ(r.current[1], 0x04D2);  // 1234
    EXPECT_EQ(static_cast<uint32_t>(r.voltage[0]) << 16 | r.voltage[1], static_cast<uint32_t>(253.7f * 100.0f));
    EXPECT_EQ(r.capacity[0], 0);
    EXPECT_EQ(r.capacity[1], 0);
    EXPECT_EQ(r.temperature, 0);  // negative gives 0
    EXPECT_EQ(r.run_hour, 1);
    EXPECT_EQ(r.run_min, 2);
    EXPECT_EQ(r.run_sec, 5);
    EXPECT_EQ(r.power, 1234);
    EXPECT_EQ(r.channel, 3);
    EXPECT_EQ(r.template_no, 4);
    EXPECT_EQ(r.mode, 1);
    EXPECT_EQ(r.state, 1);
    EXPECT_EQ(r.over_code, 5);
    EXPECT_EQ(r.alert, 1);
    EXPECT_EQ(r.dev_status, 6);
    EXPECT_EQ(r.uptime_hour, 7);
    EXPECT_EQ(r.uptime_min, 8);
    c.temperature = 26.5f;
    c.current = 1e12f;  // beyond the range: the largest value
    r = build_display_record(c, 0, p, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(r.temperature, 265);
    EXPECT_EQ(r.current[0], 0xFFFF);
    EXPECT_EQ(r.current[1], 0xFFFF);
}

TEST_F(ChannelTest, TheRecordIsPostedWhileShownOrAlertingWithAlternatingToggles) {
    posted();
    ch.setDisplayConfig(DisplayParameter{1, 0, 0});
    ch.sendDisplayData();
    EXPECT_TRUE(posted().empty());  // shown, but not on the channel page

    ch.setDisplayConfig(DisplayParameter{1, 67, 0});
    ChargingChannel other(1, f.korvane->charging_ports(1));
    other.setDisplayConfig(DisplayParameter{1, 67, 0});
    ch.sendDisplayData();
    other.sendDisplayData();
    auto p = posted();
    ASSERT_EQ(p.size(), 2u);
    for (const auto& m : p) {
        EXPECT_EQ(m.address, 0xF900);
        EXPECT_EQ(m.target, 0x9300);
        ASSERT_EQ(m.payload.size(), 42u);
    }
    const int toggle0 = p[0].payload[30] | p[0].payload[31] << 8;
    const int toggle1 = p[1].payload[30] | p[1].payload[31] << 8;
    EXPECT_NE(toggle0, toggle1);
    EXPECT_EQ(p[1].payload[26], 2);  // channel 2

    // Not shown, but with an alert pending.
    TemplateParameters lim = params();
    start_with(lim);
    ch.setDisplayConfig(DisplayParameter{0, 67, 0});
    run_seconds(21, 50.0f, 20.0f, 25.0f, 200.0f);
    ASSERT_EQ(ch.alert(), 1);
    posted();
    ch.sendDisplayData();
    EXPECT_EQ(posted().size(), 1u);
    ch.clearAlert();
    ch.sendDisplayData();
    EXPECT_TRUE(posted().empty());
}

TEST_F(ChannelTest, APacketWithoutFlagsOnlyRefreshesItsTime) {
    ch.setTemplateConfig(params());
    feed(51.0f, 2.0f);
    LogCapture log;
    HardwareDataPacket empty;
    empty.setChannelId(0);
    empty.resetFlag();
    ch.handleHardwareUpdate(empty);
    EXPECT_TRUE(log.contains("通道0 未更新任何字段"));
    EXPECT_FLOAT_EQ(ch.getStatus().data.voltage, 51.0f);
}

}  // namespace
