// A charge channel's life on fakes of its ports: start refusals, start and stop with relay,
// modules and run record, protections, data time-outs, switch-offs the devices refuse, history
// samples and the display record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <limits>

#include "charging/start_reason.h"
#include "support/channel_fixture.h"
#include "support/log_capture.h"

namespace {

// Counts exact matches in a fake's call list. The switch-off tests rely on it to show that a
// command was sent once, or that a retry sent nothing more.
size_t count_of(const std::vector<std::string>& v, const std::string& s) {
    return static_cast<size_t>(std::count(v.begin(), v.end(), s));
}

// Turns a row's description into a test name: gtest accepts letters, digits and underscores there,
// so "no set current" becomes "no_set_current". Names must be unique within a suite, so two
// descriptions must differ in more than their punctuation. The cast is needed because isalnum is
// undefined for a negative char.
std::string test_name(const char* why) {
    std::string n;
    for (const char* c = why; *c; ++c) n += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return n;
}

// ---- start ----

struct Refusal {
    const char* why;
    // A plain function pointer, so a row's lambda can't capture anything. It changes the template
    // that is otherwise within the limits, which leaves one cause for the refusal.
    void (*adjust)(TemplateParameters&);
    float volts, temperature;
    int code;
    // Part of the expected log line; the test looks for it with contains, so a row may leave out
    // the beginning.
    const char* warning;
};

class StartRefusal : public ChannelTest, public ::testing::WithParamInterface<Refusal> {};

// The readings are fed and checked before the start. Without that step the start would end at the
// stale-data refusal, code 14, before it reached the check the row is about.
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
    EXPECT_EQ(ch.phase(), ChannelPhase::idle);
    EXPECT_TRUE(relay().empty()) << r.why;
    EXPECT_TRUE(modules().empty()) << r.why;
    EXPECT_TRUE(fakes.records.opened().empty()) << r.why;
    // A refused start must leave nothing to undo: no relay or module command, no opened run and no
    // work id.
    EXPECT_EQ(ch.workId(), kNoWorkId);
}

// Rows that change the template keep the readings at 50 V and 25 degrees, and rows that change a
// reading keep the template. The readings sit just past their limits: 39.9 V under 40 V, 60.1 V
// over 60 V, 45.1 degrees over 45. The three zero settings share code 3, so the warning text is
// what tells them apart.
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
    [](const ::testing::TestParamInfo<Refusal>& info) { return test_name(info.param.why); });

// The counterpart of the refusal rows: 40.0 V and 45.0 degrees start, 39.9 V and 45.1 degrees
// don't. A running charge is stricter on temperature, as the Protections rows trip at exactly
// 45.0.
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
    // One second past the 60 s limit on a reading's age. The packet that follows carries a voltage
    // and nothing else, so the voltage is fresh again while the other sources stay stale: age is
    // kept for each source, not for the channel.
    clock.advance(std::chrono::seconds(61));
    HardwareDataPacket p;
    p.setChannelId(0);
    p.setVoltage(50.0f);
    ch.handleHardwareUpdate(p);
    ch.checkTimeout();  // the relay source is stale: status 5
    EXPECT_EQ(ch.deviceStatus(), DEV_STATUS_RELAY_ERR);
    EXPECT_EQ(ch.start(), 14);
    EXPECT_TRUE(relay().empty());
}

// The data is made ready first, so the refusal comes from the missing template and not from stale
// data, which would give 14.
TEST_F(ChannelTest, AnUnconfiguredChannelIsRefusedWithThree) {
    make_ready();
    EXPECT_EQ(ch.getStatus().strategy_name, "未配置");
    EXPECT_EQ(ch.start(), 3);
}

// A start has three effects in order: the relay closes, the modules are switched on, the run is
// opened. The next tests break the first and the second step and check that the later ones don't
// happen.
TEST_F(ChannelTest, StartSwitchesTheRelayStartsTheModulesAndOpensTheRun) {
    start_with(params());
    EXPECT_EQ(relay(), std::vector<std::string>{"on 0"});
    EXPECT_EQ(modules(), std::vector<std::string>{"eq 50.0/57.6"});  // 56.4 V and the 1.2 V add-on
    ASSERT_EQ(fakes.records.opened().size(), 1u);
    const auto opened = fakes.records.opened()[0];
    EXPECT_EQ(opened.channel, 0);
    EXPECT_EQ(opened.template_no, 2);
    EXPECT_EQ(opened.current, 50);
    EXPECT_EQ(ch.workId(), FakeRunRecords::kFirstWorkId);
    EXPECT_EQ(ch.phase(), ChannelPhase::charging);
    EXPECT_EQ(ch.getStatus().strategy_name, "三阶段充电");
}

// The relay comes first: when it refuses, no module command is sent, so there is nothing to switch
// off again and the channel simply stays idle.
TEST_F(ChannelTest, ARelayThatDoesNotCloseStartsNoModuleAndOpensNoRun) {
    fakes.relay.refuse(true);
    ch.setTemplateConfig(params(1));
    make_ready();
    EXPECT_EQ(ch.start(), E_START_MODULE_BIT_OPEN_FAILED);
    EXPECT_EQ(ch.phase(), ChannelPhase::idle);
    EXPECT_TRUE(modules().empty());
    EXPECT_TRUE(fakes.records.opened().empty());
    EXPECT_EQ(ch.workId(), kNoWorkId);
}

// A second start must keep the work id of the run under way and open no further record. Pausing
// doesn't end the run, so a paused channel refuses a start as well.
TEST_F(ChannelTest, ASecondStartWhileChargingIsRefused) {
    start_with(params());
    const uint32_t run = ch.workId();
    LogCapture log;
    EXPECT_EQ(ch.start(), 100);
    EXPECT_TRUE(log.contains("通道0已在充电中，无法重复启动充电"));
    EXPECT_EQ(ch.workId(), run);
    EXPECT_EQ(fakes.records.opened().size(), 1u);
    ASSERT_EQ(ch.pause(), 0);
    EXPECT_EQ(ch.start(), 100);
    EXPECT_EQ(fakes.records.opened().size(), 1u);
}

// The relay has already closed when the modules refuse, so the start has to undo it: it sends
// "finish" and opens the relay. Both hold here, which is why the channel returns to idle with
// nothing pending. The run is opened after the modules have started, so no record is left behind.
TEST_F(ChannelTest, AFailedStrategyStartLeavesModulesOffAndTheRelayOpen) {
    ch.setTemplateConfig(params());
    make_ready();
    fakes.drivers.modules[0].refuse({"eq"});  // the modules refuse to switch on
    EXPECT_EQ(ch.start(), -1);                // the driver's code
    EXPECT_EQ(ch.phase(), ChannelPhase::idle);
    EXPECT_EQ(ch.workId(), kNoWorkId);
    EXPECT_FALSE(ch.switchOffPending());
    // The fake lists a command it refuses too, so "eq" appears although the modules did not switch
    // on.
    EXPECT_EQ(modules(), (std::vector<std::string>{"eq 50.0/57.6", "finish"}));  // the switch-off held
    EXPECT_EQ(relay(), (std::vector<std::string>{"on 0", "off 0"}));
    EXPECT_TRUE(fakes.records.opened().empty());
}

// ---- stop ----

TEST_F(ChannelTest, ManualStopClosesTheRunWithCodeZero) {
    start_with(params());
    // Three seconds is less than the 5 s save interval, so no periodic sample exists yet. The one
    // sample found below, with 3 s elapsed, was saved by the stop itself.
    run_seconds(3, 50.0f, 20.0f, 25.0f, 1.5f);
    const uint32_t run = ch.workId();
    EXPECT_EQ(ch.stop(), 0);
    EXPECT_EQ(ch.phase(), ChannelPhase::idle);
    EXPECT_EQ(relay(), (std::vector<std::string>{"on 0", "off 0"}));
    EXPECT_EQ(modules().back(), "finish");
    EXPECT_EQ(fakes.records.saved(), std::vector<uint32_t>{run});  // the last sample
    EXPECT_EQ(fakes.records.samples().back().elapsed, 3u);
    ASSERT_EQ(fakes.records.closed().size(), 1u);
    const auto closed = fakes.records.closed()[0];
    EXPECT_EQ(closed.work_id, run);
    EXPECT_EQ(closed.channel, 0);
    EXPECT_EQ(closed.template_no, 2);
    EXPECT_EQ(closed.stop_code, 0);
    EXPECT_FLOAT_EQ(closed.capacity, 1.5f);
    EXPECT_EQ(ch.workId(), kNoWorkId);
}

// An operator's stop closes the run when the switch-off has held, not when it is requested. Until
// then the channel stays in the stopping phase and keeps its work id, and checkTimeout does the
// retries. A protection differs: it closes its run at once, whatever the modules answer.
TEST_F(ChannelTest, AStopTheModulesRefuseIsRetriedAndClosesTheRunOnceItHolds) {
    start_with(params());
    const uint32_t run = ch.workId();
    fakes.drivers.modules[0].refuse({"finish"});
    EXPECT_EQ(ch.stop(), -1);  // the driver's code
    EXPECT_EQ(ch.phase(), ChannelPhase::stopping);
    EXPECT_EQ(ch.getState(), CHANNEL_FAULT);
    EXPECT_EQ(ch.alert(), 1);
    EXPECT_TRUE(ch.switchOffPending());
    EXPECT_EQ(relay().back(), "off 0");
    EXPECT_TRUE(fakes.records.closed().empty()) << "no switch-off happened: the run goes on";
    ch.checkTimeout();  // a retry the modules refuse again
    EXPECT_EQ(ch.phase(), ChannelPhase::stopping);
    EXPECT_EQ(count_of(relay(), "off 0"), 1u) << "the relay opened: only the modules are retried";

    fakes.drivers.modules[0].refuse({});
    ch.checkTimeout();  // the retry that holds ends the run as the operator's stop
    EXPECT_FALSE(ch.switchOffPending());
    EXPECT_EQ(ch.phase(), ChannelPhase::fault);
    ASSERT_EQ(fakes.records.closed().size(), 1u);
    EXPECT_EQ(fakes.records.closed()[0].work_id, run);
    EXPECT_EQ(fakes.records.closed()[0].stop_code, 0);
    EXPECT_EQ(ch.workId(), kNoWorkId);
    // The retry that held leaves the channel in fault, not idle. A new start is refused until the
    // operator stops the channel once more, and that stop must not close the run a second time.
    EXPECT_EQ(ch.start(), 100);
    EXPECT_EQ(ch.stop(), 0);  // the operator's stop ends the fault; the run stays as closed
    EXPECT_EQ(ch.phase(), ChannelPhase::idle);
    EXPECT_EQ(fakes.records.closed().size(), 1u);
}

TEST_F(ChannelTest, StopOfAStoppedChannelOnlyMakesItIdle) {
    start_with(params());
    run_seconds(21, 50.0f, 20.0f, 25.0f, 100.0f);  // capacity limit: stopped
    ASSERT_EQ(ch.phase(), ChannelPhase::stopped);
    // Taken before the stop, so the comparison below shows that a channel already switched off
    // gets no second round of relay or module commands.
    const auto relay_calls = relay().size(), module_commands = modules().size();
    EXPECT_EQ(ch.stop(), 0);
    EXPECT_EQ(ch.phase(), ChannelPhase::idle);
    EXPECT_EQ(ch.overCode(), RUN_OVER_NONE);
    EXPECT_EQ(relay().size(), relay_calls);
    EXPECT_EQ(modules().size(), module_commands);
    EXPECT_EQ(fakes.records.closed().size(), 1u);
}

// Pause applies to a charging channel and resume to a paused one. Both give 100 on an idle
// channel, and resume gives it on a charging one, without changing the phase.
TEST_F(ChannelTest, PauseAndResume) {
    ch.setTemplateConfig(params());
    EXPECT_EQ(ch.pause(), 100);
    EXPECT_EQ(ch.resume(), 100);  // only a paused channel resumes
    EXPECT_EQ(ch.phase(), ChannelPhase::idle);
    start_with(params());
    EXPECT_EQ(ch.resume(), 100);
    EXPECT_EQ(ch.pause(), 0);
    EXPECT_EQ(ch.phase(), ChannelPhase::paused);
    EXPECT_EQ(ch.getState(), CHANNEL_PAUSED);
    EXPECT_EQ(ch.resume(), 0);
    EXPECT_EQ(ch.phase(), ChannelPhase::charging);
}

// ---- protections ----

struct Limit {
    const char* why;
    float volts, amps, temperature, capacity;
    int run_seconds;  // past the start before the packet that trips
    // Two separate codes: over_code is what the channel shows, stop_code is what the run record
    // keeps. Several over codes can share a stop code: low voltage (1) and high voltage (2) are
    // both recorded as 11.
    int over_code, stop_code;
};

class Protections : public ChannelTest, public ::testing::WithParamInterface<Limit> {};

TEST_P(Protections, TripOnTheirLimitAfterTheSettling) {
    const Limit& l = GetParam();
    TemplateParameters p = params();
    // The charge-time row trips at 60 s. The other rows trip at 20 s, well before this time could
    // end the charge in their place.
    p.chg_time = 60;
    start_with(p);
    const uint32_t run = ch.workId();
    // The first 19 s never trip, whatever the values.
    run_seconds(19, l.volts, l.amps, l.temperature, l.capacity);
    EXPECT_EQ(ch.phase(), ChannelPhase::charging) << l.why;
    // Goes on from the 19 s already run: a row with 20 gets one more second, the charge-time row
    // gets 41.
    run_seconds(l.run_seconds - 19, l.volts, l.amps, l.temperature, l.capacity);
    EXPECT_EQ(ch.phase(), ChannelPhase::stopped) << l.why;
    EXPECT_EQ(ch.getState(), CHANNEL_STOPPED) << l.why;
    EXPECT_EQ(ch.overCode(), l.over_code) << l.why;
    EXPECT_EQ(ch.alert(), 1) << l.why;
    ASSERT_EQ(fakes.records.closed().size(), 1u) << l.why;
    EXPECT_EQ(fakes.records.closed()[0].work_id, run) << l.why;
    EXPECT_EQ(fakes.records.closed()[0].stop_code, l.stop_code) << l.why;
    EXPECT_EQ(relay().back(), "off 0") << l.why;
    // The modules must be told to finish once, not again on later passes over the same tripped
    // limit.
    EXPECT_EQ(count_of(modules(), "finish"), 1u) << l.why;
}

// Low voltage trips below its limit, the other limits when they are reached. The last row breaks
// two at once, 39 V and 90 A, and fixes the precedence: voltage is reported, with codes 1 and 11,
// not over current with 3 and 12.
INSTANTIATE_TEST_SUITE_P(Limits, Protections,
                         ::testing::Values(Limit{"voltage below the minimum", 39.9f, 20, 25, 0, 20, 1, 11},
                                           Limit{"current at protection", 50, 80.0f, 25, 0, 20, 3, 12},
                                           Limit{"voltage at protection", 58.0f, 20, 25, 0, 20, 2, 11},
                                           Limit{"capacity at the limit", 50, 20, 25, 100.0f, 20, 5, 3},
                                           Limit{"temperature at protection", 50, 20, 45.0f, 0, 20, 4, 8},
                                           Limit{"charge time reached", 50, 20, 25, 0, 60, 6, 0},
                                           Limit{"low voltage and over current at once", 39.0f, 90.0f, 25, 0, 20, 1,
                                                 11}),
                         [](const ::testing::TestParamInfo<Limit>& info) { return test_name(info.param.why); });

// Runs 40 s, twice the settling time, with each reading on the allowed side: 40.0 V is the minimum
// itself and still allowed, while 79.9 A, 44.9 degrees and 99.9 of capacity are just short of 80,
// 45 and 100.
TEST_F(ChannelTest, JustInsideEveryLimitKeepsCharging) {
    start_with(params());
    run_seconds(40, 40.0f, 79.9f, 44.9f, 99.9f);
    EXPECT_EQ(ch.phase(), ChannelPhase::charging);
    EXPECT_EQ(ch.overCode(), RUN_OVER_NONE);
    EXPECT_TRUE(fakes.records.closed().empty());
}

// The protection closes the run with its own code straight away, although the modules are still
// on. The channel stays in switching_off until a retry holds, then moves to fault, and the retry
// must not close the run again.
TEST_F(ChannelTest, AProtectionWhoseSwitchOffTheModulesRefuseIsRetriedWithItsRunClosed) {
    start_with(params());
    fakes.drivers.modules[0].refuse({"finish"});
    run_seconds(20, 58.0f, 20.0f);  // over-voltage once settled
    EXPECT_EQ(ch.phase(), ChannelPhase::switching_off);
    EXPECT_EQ(ch.getState(), CHANNEL_FAULT);
    EXPECT_EQ(ch.overCode(), RUN_OVER_HIGH_VOLTAGE);
    // The two halves of the switch-off are tracked apart: the relay opened and is done, the
    // modules refused and are still to be retried.
    EXPECT_EQ(ch.fault().modules_pending, true);
    EXPECT_EQ(ch.fault().relay_pending, false);
    ASSERT_EQ(fakes.records.closed().size(), 1u);
    EXPECT_EQ(fakes.records.closed()[0].stop_code, 11);

    // The alert the operator clears comes back with the next attempt that fails ...
    ch.clearAlert();
    ch.checkTimeout();
    EXPECT_EQ(ch.alert(), 1);
    // ... and stays cleared once a retry holds.
    ch.clearAlert();
    fakes.drivers.modules[0].refuse({});
    ch.checkTimeout();
    EXPECT_EQ(ch.phase(), ChannelPhase::fault);
    EXPECT_EQ(ch.alert(), 0);
    EXPECT_EQ(fakes.records.closed().size(), 1u) << "the run was closed with its own code";
    // Taken after the retry that held, so one more check that sent "finish" again would show up as
    // a difference.
    const size_t finishes = count_of(modules(), "finish");
    ch.checkTimeout();
    EXPECT_EQ(count_of(modules(), "finish"), finishes) << "no retry once it held";
}

TEST_F(ChannelTest, CccvCompletionEndsTheRunWithCodeOne) {
    start_with(params(1));  // termination current 200 Ah x 5 % = 10 A
    // 9 A is under the 10 A termination current, and 25 s is long enough for the strategy to
    // declare the charge complete. The strategy switches the modules off itself, so the channel
    // must open the relay and close the run without a second "finish".
    run_seconds(25, 56.0f, 9.0f);
    EXPECT_EQ(ch.phase(), ChannelPhase::stopped);
    EXPECT_EQ(ch.overCode(), RUN_OVER_CHARGE_COMPLETE);
    EXPECT_EQ(ch.alert(), 1);
    ASSERT_EQ(fakes.records.closed().size(), 1u);
    EXPECT_EQ(fakes.records.closed()[0].stop_code, 1);
    EXPECT_EQ(count_of(modules(), "finish"), 1u);  // the strategy's own
    EXPECT_EQ(relay().back(), "off 0");
}

// The charge ends at the strategy's fault, and its run with it as a device fault: recorded
// then, not as the operator's stop later.
TEST_F(ChannelTest, AStrategyFaultSwitchesEverythingOffAlertsAndEndsTheRunAsADeviceFault) {
    start_with(params(0));
    const uint32_t run = ch.workId();
    fakes.drivers.modules[0].refuse({"fl"});  // the float command will be refused
    // 35 s at 1 A outlasts the settling and the time the current must stay low before the strategy
    // tries to switch to float. That command is refused, which is the strategy's fault. "finish"
    // is still accepted, so the switch-off holds and the phase is fault rather than switching_off.
    run_seconds(35, 56.0f, 1.0f);
    EXPECT_EQ(ch.phase(), ChannelPhase::fault);
    EXPECT_EQ(ch.alert(), 1);
    EXPECT_EQ(relay().back(), "off 0");
    EXPECT_EQ(count_of(modules(), "finish"), 1u);
    EXPECT_EQ(ch.workId(), kNoWorkId);
    ASSERT_EQ(fakes.records.closed().size(), 1u);
    EXPECT_EQ(fakes.records.closed()[0].work_id, run);
    EXPECT_EQ(fakes.records.closed()[0].stop_code, kStopCodeDeviceFault);
    EXPECT_EQ(ch.start(), 100);
    EXPECT_EQ(ch.stop(), 0);  // the operator's stop ends the fault and keeps the run's end
    EXPECT_EQ(ch.phase(), ChannelPhase::idle);
    EXPECT_EQ(fakes.records.closed().size(), 1u);
}

// ---- data time-outs ----

class DataTimeout : public ChannelTest, public ::testing::WithParamInterface<int> {};

TEST_P(DataTimeout, ASilentSourceEndsTheRunWithThirteen) {
    // The parameter has three roles: it picks the source that stays silent, it is the device
    // status expected at the end, and it indexes the status text expected in the log.
    const int source = GetParam();
    start_with(params());
    const uint32_t run = ch.workId();
    LogCapture log;
    // Stops as soon as the channel leaves charging. The bound of 90 s is well past the 60 s limit
    // and keeps a time-out that doesn't come from looping forever; the phase check after the loop
    // then fails.
    for (int s = 0; s < 90 && ch.phase() == ChannelPhase::charging; ++s) {
        clock.advance(std::chrono::seconds(1));
        // Every source but the silent one keeps reporting.
        HardwareDataPacket p;
        p.setChannelId(0);
        if (source != 1) {
            p.setVoltage(50.0f);
            ch.handleHardwareUpdate(p);
        }
        p.clearAllData();
        p.setChannelId(0);
        // Current and capacity share a packet. With source 2 or 4 silent the packet still goes out
        // with the other value, so a packet must refresh just the sources whose values it carries.
        if (source != 2) p.setCurrent(20.0f);
        if (source != 4) p.setCapacity(1.0f);
        ch.handleHardwareUpdate(p);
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
    EXPECT_EQ(ch.phase(), ChannelPhase::fault);
    EXPECT_EQ(ch.deviceStatus(), source);
    EXPECT_EQ(ch.fault().cause, FaultCause::DataTimeout);
    EXPECT_EQ(relay().back(), "off 0");
    ASSERT_EQ(fakes.records.closed().size(), 1u);
    EXPECT_EQ(fakes.records.closed()[0].work_id, run);
    // A silent source ends the run as a device fault, not as an operator's stop with code 0. The
    // later stop ends the fault but must not replace this code or close the run again.
    EXPECT_EQ(fakes.records.closed()[0].stop_code, kStopCodeDeviceFault);
    EXPECT_TRUE(log.contains(std::string("错误描述:") + device_status_text[source]));
    // The operator's stop afterwards keeps the stored reason.
    EXPECT_EQ(ch.stop(), 0);
    EXPECT_EQ(fakes.records.closed().size(), 1u);
    EXPECT_FALSE(fakes.records.saved().empty());
}

INSTANTIATE_TEST_SUITE_P(Sources, DataTimeout, ::testing::Values(1, 2, 3, 4, 5));

// Nothing is charging here, so stale data changes the device status and writes warnings, and fresh
// readings are enough to make the channel ready again. The cut-off keeps a source that stays
// silent from filling the log.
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

// ---- the fault a channel shows ----

struct FaultCase {
    const char* why;
    // Takes the base fixture because ChannelFaults is declared further down. The rows cast back to
    // it, which is valid because the test passes its own object.
    void (*make)(ChannelTest&);  // from a charging channel
    ChannelPhase phase;
    FaultCause cause;
    // Compared for an invalid reading and a data time-out; the rows with other causes put 0 here.
    uint8_t source;
    bool modules_pending, relay_pending;
};

// The rows' lambdas are not members of the fixture, so these public accessors give them the
// channel, the ports, the clock and the timed feed.
class ChannelFaults : public ChannelTest, public ::testing::WithParamInterface<FaultCase> {
public:
    ChargingChannel& channel() { return ch; }
    FakeChargingPorts& ports() { return fakes; }
    FakeClock& time() { return clock; }
    void seconds(int n, float volts, float amps) { run_seconds(n, volts, amps); }
};

// Each row brings a charging channel into fault its own way, then goes through the same ending:
// one check that must not lose the cause or the phase, the devices made to accept again, and a
// stop that clears everything.
TEST_P(ChannelFaults, KeepTheirCauseAndSwitchOffUntilTheStopThatEndsThem) {
    const FaultCase& c = GetParam();
    start_with(params(0));
    EXPECT_EQ(ch.fault().cause, FaultCause::None);
    c.make(*this);
    EXPECT_EQ(ch.phase(), c.phase);
    EXPECT_EQ(ch.getState(), CHANNEL_FAULT);
    EXPECT_EQ(ch.alert(), 1);
    // Faults are kept apart from protections: the shown state is fault and the over code stays
    // none, whereas a tripped limit sets one.
    EXPECT_EQ(ch.overCode(), RUN_OVER_NONE);
    const ChannelFault f = ch.fault();
    EXPECT_EQ(f.cause, c.cause);
    if (c.cause == FaultCause::InvalidReading || c.cause == FaultCause::DataTimeout) {
        EXPECT_EQ(f.source, c.source);
    }
    EXPECT_EQ(f.modules_pending, c.modules_pending);
    EXPECT_EQ(f.relay_pending, c.relay_pending);
    EXPECT_EQ(ch.switchOffPending(), c.modules_pending || c.relay_pending);

    // A retry that still fails keeps all of it; the operator's stop once the devices accept
    // ends it.
    ch.checkTimeout();
    EXPECT_EQ(ch.phase(), c.phase);
    EXPECT_EQ(ch.fault().cause, c.cause);
    // Both devices are released before the stop, whether or not the row had made them refuse, so
    // that the stop's switch-off can hold.
    fakes.relay.refuse(false);
    fakes.drivers.modules[0].refuse({});
    EXPECT_EQ(ch.stop(), 0);
    EXPECT_EQ(ch.phase(), ChannelPhase::idle);
    const ChannelFault after = ch.fault();
    EXPECT_EQ(after.cause, FaultCause::None);
    EXPECT_FALSE(after.modules_pending || after.relay_pending);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, ChannelFaults,
    ::testing::Values(FaultCase{"current not a number",
                                [](ChannelTest& t) {
                                    HardwareDataPacket p;
                                    p.setChannelId(0);
                                    // One such packet is enough: the channel goes to fault while
                                    // handling it, without waiting for a checkTimeout. Both
                                    // devices accept the switch-off, so nothing stays pending.
                                    p.setCurrent(std::numeric_limits<float>::quiet_NaN());
                                    static_cast<ChannelFaults&>(t).channel().handleHardwareUpdate(p);
                                },
                                ChannelPhase::fault, FaultCause::InvalidReading, DEV_STATUS_MODULE_CUR_ERR, false,
                                false},
                      FaultCase{"voltage board silent",
                                [](ChannelTest& t) {
                                    auto& f = static_cast<ChannelFaults&>(t);
                                    // 61 steps of one second pass the 60 s limit. Current,
                                    // temperature, capacity and relay are sent at each step, so
                                    // the voltage is the one source that goes stale.
                                    for (int i = 0; i < 61; ++i) {
                                        f.time().advance(std::chrono::seconds(1));
                                        HardwareDataPacket p;
                                        p.setChannelId(0);
                                        p.setCurrent(20.0f);
                                        p.setTemperature(25.0f);
                                        p.setCapacity(1.0f);
                                        p.setRelay(0);
                                        f.channel().handleHardwareUpdate(p);
                                        f.channel().checkTimeout();
                                    }
                                },
                                ChannelPhase::fault, FaultCause::DataTimeout, DEV_STATUS_VOLCUR_BOARD_ERR, false,
                                false},
                      FaultCase{"float switch refused",
                                [](ChannelTest& t) {
                                    auto& f = static_cast<ChannelFaults&>(t);
                                    f.ports().drivers.modules[0].refuse({"fl"});
                                    f.seconds(20, 50.0f, 20.0f);  // settled
                                    f.seconds(12, 50.0f, 1.0f);   // below the switch current long enough
                                },
                                ChannelPhase::fault, FaultCause::StrategyFault, 0, false, false},
                      FaultCase{"float switch refused and the relay too",
                                [](ChannelTest& t) {
                                    auto& f = static_cast<ChannelFaults&>(t);
                                    f.ports().drivers.modules[0].refuse({"fl"});
                                    // Set after the charge has started, since a relay that refuses
                                    // earlier would prevent the start. The modules accept "finish"
                                    // and the relay stays closed, so the relay alone is pending
                                    // and the phase is switching_off.
                                    f.ports().relay.refuse(true);
                                    f.seconds(20, 50.0f, 20.0f);
                                    f.seconds(12, 50.0f, 1.0f);
                                },
                                ChannelPhase::switching_off, FaultCause::StrategyFault, 0, false, true},
                      FaultCase{"stop the relay refuses",
                                [](ChannelTest& t) {
                                    auto& f = static_cast<ChannelFaults&>(t);
                                    f.ports().relay.refuse(true);
                                    // A stop that fails is no fault with a cause: the cause stays
                                    // none, yet the channel shows the fault state with an alert
                                    // until the relay opens.
                                    EXPECT_EQ(f.channel().stop(), E_START_MODULE_BIT_CLOSE_FAILED);
                                },
                                ChannelPhase::stopping, FaultCause::None, 0, false, true},
                      FaultCase{"stop the modules refuse",
                                [](ChannelTest& t) {
                                    auto& f = static_cast<ChannelFaults&>(t);
                                    f.ports().drivers.modules[0].refuse({"finish"});
                                    f.ports().relay.refuse(true);
                                    // Both devices refuse, and the test asks for some failure code
                                    // without fixing which of the two is returned.
                                    EXPECT_NE(f.channel().stop(), 0);
                                },
                                ChannelPhase::stopping, FaultCause::None, 0, true, true},
                      FaultCase{"failed start whose switch-off the modules refuse",
                                [](ChannelTest& t) {
                                    auto& f = static_cast<ChannelFaults&>(t);
                                    // Ends the charge the test began with, so that the start below
                                    // is a new one. The clock hasn't moved, so the readings are
                                    // still fresh enough for it. When "finish" holds, a failed
                                    // start ends in idle; here it is refused and the channel must
                                    // stay in switching_off.
                                    ASSERT_EQ(f.channel().stop(), 0);
                                    f.ports().drivers.modules[0].refuse({"eq", "finish"});
                                    EXPECT_EQ(f.channel().start(), -1);
                                },
                                ChannelPhase::switching_off, FaultCause::None, 0, true, false}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return test_name(info.param.why); });

// ---- history ----

TEST_F(ChannelTest, SamplesAreSavedAtTheSaveIntervalAndOnlyTheShownChannelNotifies) {
    start_with(params());
    run_seconds(25, 50.0f, 20.0f);
    const uint32_t run = ch.workId();
    EXPECT_EQ(fakes.records.saved(), std::vector<uint32_t>(5, run));  // at 5, 10, 15, 20, 25 s
    EXPECT_EQ(fakes.display.notices(), 0u);                           // not shown: no notices

    ch.setDisplayConfig(DisplayParameter{1, 67, 0});
    // Five more seconds reach the save at 30 s, and that one sample gives one notice now that the
    // channel is shown. The earlier samples are not announced afterwards.
    run_seconds(5, 50.0f, 20.0f);
    const auto notices = fakes.display.posted_notices();
    ASSERT_EQ(notices.size(), 1u);
    // The 32-bit work id goes out as two 16-bit words, low word first: 0x00012345 would give
    // 0x2345, then 0x0001. The display record's current and voltage put the high word first.
    EXPECT_EQ(notices[0].work_id[0], static_cast<uint16_t>(run & 0xFFFF));
    EXPECT_EQ(notices[0].work_id[1], static_cast<uint16_t>(run >> 16));
}

// ---- display record ----

TEST(DisplayRecord, ConversionsTable) {
    DisplayCacheData c;
    // Sent in hundredths, cut off rather than rounded: 12.345 gives 1234.5, then 1234, which is
    // 0x04D2 and fits in the low word.
    c.current = 12.345f;
    c.voltage = 253.7f;
    c.capacity = 0.0f;
    c.temperature = -5.0f;
    c.power = 12345.6f;
    // 3725 s is 1 x 3600 + 2 x 60 + 5, shown as 1 h, 2 min and 5 s.
    c.elapsed = 3725;
    TemplateParameters p;
    p.template_no = 4;
    p.chg_mode = 1;
    // After the template come state, over code, alert, device status and uptime in hours and
    // minutes. Most are small integers that could be swapped unnoticed, so they are given distinct
    // values where possible.
    multi_charger_main_data r = build_display_record(c, 2, p, CHANNEL_CHARGING, 5, 1, 6, 7, 8);
    EXPECT_EQ(r.current[0], 0x0000);
    EXPECT_EQ(r.current[1], 0x04D2);  // 1234
    // Repeats the float multiplication and the cut-off instead of writing the number out, because
    // 253.7 has no exact float value.
    EXPECT_EQ(static_cast<uint32_t>(r.voltage[0]) << 16 | r.voltage[1], static_cast<uint32_t>(253.7f * 100.0f));
    EXPECT_EQ(r.capacity[0], 0);
    EXPECT_EQ(r.capacity[1], 0);
    EXPECT_EQ(r.temperature, 0);  // negative gives 0
    EXPECT_EQ(r.run_hour, 1);
    EXPECT_EQ(r.run_min, 2);
    EXPECT_EQ(r.run_sec, 5);
    // Power goes out in tens and is cut off: 12345.6 gives 1234.
    EXPECT_EQ(r.power, 1234);
    // The channel index counts from 0, the display from 1.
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
    // In hundredths this is far beyond 32 bits, and converting such a float to an integer is
    // undefined in C++, so the value has to be limited before the conversion.
    c.current = 1e12f;  // beyond the range: the largest value
    r = build_display_record(c, 0, p, 0, 0, 0, 0, 0, 0);
    // Temperature is sent in tenths: 26.5 gives 265.
    EXPECT_EQ(r.temperature, 265);
    EXPECT_EQ(r.current[0], 0xFFFF);
    EXPECT_EQ(r.current[1], 0xFFFF);
}

TEST_F(ChannelTest, TheRecordIsPostedWhileShownOrAlertingWithAlternatingToggles) {
    ch.setDisplayConfig(DisplayParameter{1, 0, 0});
    ch.sendDisplayData();
    EXPECT_EQ(fakes.display.records(), 0u);  // shown, but not on the channel page

    ch.setDisplayConfig(DisplayParameter{1, 67, 0});
    // A second channel on the same ports, so both post to one display and their records can be
    // compared in order.
    ChargingChannel other(1, fakes.ports(0));
    other.setDisplayConfig(DisplayParameter{1, 67, 0});
    ch.sendDisplayData();
    other.sendDisplayData();
    auto records = fakes.display.posted_records();
    ASSERT_EQ(records.size(), 2u);
    // The toggle must change from one posted record to the next even when they come from different
    // channels.
    EXPECT_NE(records[0].toggle, records[1].toggle);
    EXPECT_EQ(records[0].channel, 1);
    EXPECT_EQ(records[1].channel, 2);

    // Not shown, but with an alert pending: the record shows the stopped state and its over code.
    start_with(params());
    ch.setDisplayConfig(DisplayParameter{0, 67, 0});
    // A capacity of 200 is past the limit of 100, so the channel stops at 20 s, once settled, and
    // raises its alert.
    run_seconds(21, 50.0f, 20.0f, 25.0f, 200.0f);
    ASSERT_EQ(ch.alert(), 1);
    ch.sendDisplayData();
    records = fakes.display.posted_records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[2].state, CHANNEL_STOPPED);
    EXPECT_EQ(records[2].over_code, RUN_OVER_CAPACITY_REACHED);
    EXPECT_EQ(records[2].alert, 1);
    // With the channel not shown, the alert was the one reason to post, so clearing it ends the
    // posting and the count stays at three.
    ch.clearAlert();
    ch.sendDisplayData();
    EXPECT_EQ(fakes.display.records(), 3u);
}

TEST_F(ChannelTest, APacketWithoutFlagsOnlyRefreshesItsTime) {
    ch.setTemplateConfig(params());
    feed(51.0f, 2.0f);
    LogCapture log;
    HardwareDataPacket empty;
    empty.setChannelId(0);
    // The packet names its channel but marks no field as set. It is logged as having updated
    // nothing, and the 51 V fed before must not be overwritten by the packet's own unset voltage.
    empty.resetFlag();
    ch.handleHardwareUpdate(empty);
    EXPECT_TRUE(log.contains("通道0 未更新任何字段"));
    EXPECT_FLOAT_EQ(ch.getStatus().data.voltage, 51.0f);
}

}  // namespace
