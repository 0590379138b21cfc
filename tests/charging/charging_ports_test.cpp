// A channel on small fakes of the ports it is handed: no controller, no database and no
// panel. What the channel asks of its relay, its modules, its run records and the display is
// all that happens.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include "charging/charging_channel.h"
#include "charging/start_reason.h"
#include "support/channel_fixture.h"
#include "support/fake_charging_ports.h"
#include "support/fake_clock.h"

namespace {

// The tests drive channel 0 by hand: they set what the fakes accept, feed readings, move the clock
// and call checkTimeout themselves, then compare the commands and records the fakes kept with what
// they expect.
class ChannelOnFakes : public ::testing::Test {
protected:
    // Brings the channel to charging with one reading of 50 V and 0 A and one check before the
    // start. The ASSERT lines leave only this helper when they fail, so the calling test still
    // runs on and reports further failures.
    void start(const TemplateParameters& p) {
        ch.setTemplateConfig(p);
        feed_channel(ch, 0, 50.0f, 0.0f);
        ch.checkTimeout();
        ASSERT_EQ(ch.start(), 0);
        ASSERT_EQ(ch.getState(), CHANNEL_CHARGING);
    }
    // Each pass moves the clock one second, delivers a fresh reading and only then runs the check,
    // so no reading is stale when the channel judges it. Thus run_seconds(20, ...) means twenty
    // readings and twenty checks.
    void run_seconds(int seconds, float volts, float amps, float capacity = 0.0f) {
        for (int i = 0; i < seconds; ++i) {
            clock.advance(std::chrono::seconds(1));
            feed_channel(ch, 0, volts, amps, 25.0f, capacity);
            ch.checkTimeout();
        }
    }
    // Returns a copy of the command list, so a list taken earlier does not grow with later
    // commands; call it again after each step.
    std::vector<std::string> modules() const { return fakes.drivers.modules[0].commands(); }

    FakeClock clock;
    FakeChargingPorts fakes;
    // Declared last because it is built from the ports of fakes. Members are destroyed in reverse
    // order, so the channel also goes before the fakes and the clock.
    ChargingChannel ch{0, fakes.ports(0)};
};

TEST_F(ChannelOnFakes, AStartAndAStopGoThroughTheRelayTheModulesAndTheRunRecords) {
    start(test_charge_parameters(1));
    EXPECT_EQ(fakes.relay.calls(), std::vector<std::string>{"on 0"});
    ASSERT_EQ(modules().size(), 1u);
    // rfind with position 0 can match only at the very start, which makes this a prefix test: the
    // command must begin with "eq 50.0/" and what follows the slash is left open.
    EXPECT_EQ(modules()[0].rfind("eq 50.0/", 0), 0u) << modules()[0];
    ASSERT_EQ(fakes.records.opened().size(), 1u);
    EXPECT_EQ(fakes.records.opened()[0].channel, 0);
    EXPECT_EQ(fakes.records.opened()[0].template_no, 2);
    EXPECT_EQ(fakes.records.opened()[0].current, 50);
    EXPECT_EQ(ch.workId(), FakeRunRecords::kFirstWorkId);

    // Three readings go in, yet just one save is expected below, so none of them may cause a save
    // while the run is going on. The capacity of 1.5 is the figure the closed record must carry.
    run_seconds(3, 50.0f, 20.0f, 1.5f);
    EXPECT_EQ(ch.stop(), 0);
    EXPECT_EQ(ch.getState(), CHANNEL_IDLE);
    EXPECT_EQ(modules().back(), "finish");
    EXPECT_EQ(fakes.relay.calls(), (std::vector<std::string>{"on 0", "off 0"}));
    EXPECT_EQ(fakes.records.saved(), std::vector<uint32_t>{FakeRunRecords::kFirstWorkId});  // the last sample
    ASSERT_EQ(fakes.records.closed().size(), 1u);
    const auto closed = fakes.records.closed()[0];
    EXPECT_EQ(closed.work_id, FakeRunRecords::kFirstWorkId);
    EXPECT_EQ(closed.stop_code, 0);
    EXPECT_FLOAT_EQ(closed.capacity, 1.5f);
    // The work id is given up with the run, so a finished run cannot be taken for the current one.
    EXPECT_EQ(ch.workId(), kNoWorkId);
}

TEST_F(ChannelOnFakes, ARelayThatDoesNotCloseStartsNoModuleAndOpensNoRun) {
    fakes.relay.refuse(true);
    // The steps of start() are written out here because that helper asserts a successful start.
    ch.setTemplateConfig(test_charge_parameters(1));
    feed_channel(ch, 0, 50.0f, 0.0f);
    ch.checkTimeout();
    EXPECT_EQ(ch.start(), E_START_MODULE_BIT_OPEN_FAILED);
    EXPECT_EQ(ch.getState(), CHANNEL_IDLE);
    // The relay comes first in the start: when it refuses, no module command may have gone out and
    // no run record may exist that would need closing.
    EXPECT_TRUE(modules().empty());
    EXPECT_TRUE(fakes.records.opened().empty());
    EXPECT_EQ(ch.workId(), kNoWorkId);
}

TEST_F(ChannelOnFakes, AnOverVoltageSwitchesEverythingOffAndClosesTheRunWithItsCode) {
    start(test_charge_parameters(1));
    run_seconds(20, 58.0f, 20.0f);  // at the 58 V protection once the 19 s of settling are over
    // A protection that trips ends the run as STOPPED with a stop code of its own, here 11. FAULT
    // is the state the cases further down expect, and there overCode stays RUN_OVER_NONE.
    EXPECT_EQ(ch.getState(), CHANNEL_STOPPED);
    EXPECT_EQ(ch.alert(), 1);
    EXPECT_EQ(modules().back(), "finish");
    EXPECT_EQ(fakes.relay.calls().back(), "off 0");
    ASSERT_EQ(fakes.records.closed().size(), 1u);
    EXPECT_EQ(fakes.records.closed()[0].stop_code, 11);
}

TEST_F(ChannelOnFakes, TheRecordIsPostedToTheDisplayOnlyWhileTheChannelPageShowsIt) {
    ch.setDisplayConfig(DisplayParameter{1, 0, 0});
    ch.sendDisplayData();
    EXPECT_EQ(fakes.display.records(), 0u);
    // Only the second field differs from the first configuration, so the count going from 0 to 1
    // is due to it alone.
    ch.setDisplayConfig(DisplayParameter{1, 67, 0});
    ch.sendDisplayData();
    EXPECT_EQ(fakes.display.records(), 1u);
}

// ---- the fault a channel shows ----

struct FaultCase {
    // Also becomes the test's name, with every character that is not a letter or digit turned into
    // an underscore, so two cases must still differ after that.
    const char* why;
    // A plain function pointer, so the lambdas in the table cannot capture anything. It takes the
    // base fixture because ChannelFaults is declared later and needs this struct complete.
    void (*make)(ChannelOnFakes&);  // from a charging channel
    FaultCause cause;
    // Compared only for InvalidReading and DataTimeout; the 0 in the other rows is not checked.
    uint8_t source;
    // What still has to be switched off once make has run; a later stop must clear both.
    bool modules_pending, relay_pending;
};

// ChannelOnFakes is a plain fixture, so the parameter interface is added here. The accessors are
// public because the table's lambdas are not members and cannot reach the protected fields.
class ChannelFaults : public ChannelOnFakes, public ::testing::WithParamInterface<FaultCase> {
public:
    ChargingChannel& channel() { return ch; }
    FakeChargingPorts& ports() { return fakes; }
    FakeClock& time() { return clock; }
    void seconds(int n, float volts, float amps) { run_seconds(n, volts, amps); }
};

TEST_P(ChannelFaults, KeepTheirCauseAndSwitchOffUntilTheStopThatEndsThem) {
    const FaultCase& c = GetParam();
    start(test_charge_parameters(0));
    EXPECT_EQ(ch.fault().cause, FaultCause::None);
    c.make(*this);
    EXPECT_EQ(ch.getState(), CHANNEL_FAULT);
    EXPECT_EQ(ch.alert(), 1);
    EXPECT_EQ(ch.overCode(), RUN_OVER_NONE);
    const ChannelFault f = ch.fault();
    EXPECT_EQ(f.cause, c.cause);
    if (c.cause == FaultCause::InvalidReading || c.cause == FaultCause::DataTimeout) {
        EXPECT_EQ(f.source, c.source);
    }
    EXPECT_EQ(f.modules_pending, c.modules_pending);
    EXPECT_EQ(f.relay_pending, c.relay_pending);

    // A retry that still fails keeps all of it; the operator's stop once the devices accept
    // ends it.
    ch.checkTimeout();
    EXPECT_EQ(ch.fault().cause, c.cause);
    // Both refusals are lifted whichever case set them, so the same stop has to succeed for every
    // row.
    fakes.relay.refuse(false);
    fakes.drivers.modules[0].refuse({});
    EXPECT_EQ(ch.stop(), 0);
    EXPECT_EQ(ch.getState(), CHANNEL_IDLE);
    const ChannelFault after = ch.fault();
    EXPECT_EQ(after.cause, FaultCause::None);
    EXPECT_FALSE(after.modules_pending || after.relay_pending);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, ChannelFaults,
    ::testing::Values(FaultCase{"current not a number",
                                [](ChannelOnFakes& t) {
                                    HardwareDataPacket p;
                                    p.setChannelId(0);
                                    p.setCurrent(std::numeric_limits<float>::quiet_NaN());
                                    // The downcast holds because this table is instantiated for
                                    // ChannelFaults only.
                                    static_cast<ChannelFaults&>(t).channel().handleHardwareUpdate(p);
                                },
                                FaultCause::InvalidReading, DEV_STATUS_MODULE_CUR_ERR, false, false},
                      FaultCase{"voltage board silent",
                                [](ChannelOnFakes& t) {
                                    auto& f = static_cast<ChannelFaults&>(t);
                                    // run_seconds would supply a voltage too, so the packets are
                                    // built here without one. Everything else stays fresh while
                                    // the voltage from start() ages to 61 seconds by the last
                                    // check.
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
                                FaultCause::DataTimeout, DEV_STATUS_VOLCUR_BOARD_ERR, false, false},
                      FaultCase{"float switch refused",
                                [](ChannelOnFakes& t) {
                                    auto& f = static_cast<ChannelFaults&>(t);
                                    // Only the float command is refused. The modules still accept
                                    // "finish", so the switch-off after the fault completes and
                                    // nothing is left pending.
                                    f.ports().drivers.modules[0].refuse({"fl"});
                                    f.seconds(20, 50.0f, 20.0f);  // settled
                                    f.seconds(12, 50.0f, 1.0f);   // below the switch current long enough
                                },
                                FaultCause::StrategyFault, 0, false, false},
                      FaultCase{"stop the relay refuses",
                                [](ChannelOnFakes& t) {
                                    auto& f = static_cast<ChannelFaults&>(t);
                                    // The modules accept their "finish" and only the relay is
                                    // left, hence false and true in the pending columns.
                                    f.ports().relay.refuse(true);
                                    EXPECT_EQ(f.channel().stop(), E_START_MODULE_BIT_CLOSE_FAILED);
                                },
                                FaultCause::None, 0, false, true},
                      FaultCase{"stop the modules refuse",
                                [](ChannelOnFakes& t) {
                                    auto& f = static_cast<ChannelFaults&>(t);
                                    f.ports().drivers.modules[0].refuse({"finish"});
                                    f.ports().relay.refuse(true);
                                    // With both devices refusing, the case asks only for a failure
                                    // and does not settle which of the two errors is returned.
                                    EXPECT_NE(f.channel().stop(), 0);
                                },
                                FaultCause::None, 0, true, true},
                      FaultCase{"failed start whose switch-off the modules refuse",
                                [](ChannelOnFakes& t) {
                                    auto& f = static_cast<ChannelFaults&>(t);
                                    // The run from start() has to end first so that a new start
                                    // can be tried. That start then fails at "eq", and its
                                    // switch-off fails at "finish" while the relay obeys, so only
                                    // the modules stay pending.
                                    ASSERT_EQ(f.channel().stop(), 0);
                                    f.ports().drivers.modules[0].refuse({"eq", "finish"});
                                    EXPECT_EQ(f.channel().start(), -1);
                                },
                                FaultCause::None, 0, true, false}),
    [](const ::testing::TestParamInfo<FaultCase>& info) {
        std::string n;
        // Test names may hold only letters, digits and underscores, so "switch-off" becomes
        // "switch_off". The cast is needed because isalnum is undefined for negative char values.
        for (const char* c = info.param.why; *c; ++c) n += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return n;
    });

}  // namespace
