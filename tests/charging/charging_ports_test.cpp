// A channel on small fakes of the ports it is handed: no controller, no database and no
// panel. What the channel asks of its relay, its modules, its run records and the display is
// all that happens.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "charging/charging_channel.h"
#include "charging/start_reason.h"
#include "support/channel_fixture.h"
#include "support/fake_charging_ports.h"
#include "support/fake_clock.h"

namespace {

// The channel is declared last because it is built from the ports of the fakes. It is also
// destroyed first, so the fakes outlive it.
class ChannelOnFakes : public ::testing::Test {
protected:
    // The data is fed and checked before start(), which refuses a channel whose sources have not
    // reported.
    void start(const TemplateParameters& p) {
        ch.setTemplateConfig(p);
        feed_channel(ch, 0, 50.0f, 0.0f);
        ch.checkTimeout();
        ASSERT_EQ(ch.start(), 0);
        ASSERT_EQ(ch.getState(), CHANNEL_CHARGING);
    }
    void run_seconds(int seconds, float volts, float amps, float capacity = 0.0f) {
        for (int i = 0; i < seconds; ++i) {
            // Time moves before the packet is fed, so each packet belongs to the new second and
            // the check after it sees fresh data.
            clock.advance(std::chrono::seconds(1));
            feed_channel(ch, 0, volts, amps, 25.0f, capacity);
            ch.checkTimeout();
        }
    }
    std::vector<std::string> modules() const { return fakes.drivers.modules[0].commands(); }

    FakeClock clock;
    FakeChargingPorts fakes;
    ChargingChannel ch{0, fakes.ports()};
};

TEST_F(ChannelOnFakes, AStartAndAStopGoThroughTheRelayTheModulesAndTheRunRecords) {
    start(test_charge_parameters(1));
    EXPECT_EQ(fakes.relay.calls(), std::vector<std::string>{"on 0"});
    ASSERT_EQ(modules().size(), 1u);
    // rfind with position 0 matches only at the beginning, so this tests the prefix: equalising at
    // 50.0 A. The rest of the command is left open.
    EXPECT_EQ(modules()[0].rfind("eq 50.0/", 0), 0u) << modules()[0];
    ASSERT_EQ(fakes.records.opened().size(), 1u);
    EXPECT_EQ(fakes.records.opened()[0].channel, 0);
    EXPECT_EQ(fakes.records.opened()[0].template_no, 2);
    EXPECT_EQ(fakes.records.opened()[0].current, 50);
    EXPECT_EQ(ch.workId(), FakeRunRecords::kFirstWorkId);

    // Three seconds bring no periodic save, so the only sample in saved() is the one stop()
    // writes.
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
    EXPECT_EQ(ch.workId(), kNoWorkId);
}

// The relay comes first in a start, then the modules, then the run record. A relay that refuses
// therefore leaves no module to switch off and no record to close, and the channel stays idle.
TEST_F(ChannelOnFakes, ARelayThatDoesNotCloseStartsNoModuleAndOpensNoRun) {
    fakes.relay.refuse(true);
    ch.setTemplateConfig(test_charge_parameters(1));
    feed_channel(ch, 0, 50.0f, 0.0f);
    ch.checkTimeout();
    EXPECT_EQ(ch.start(), E_START_MODULE_BIT_OPEN_FAILED);
    EXPECT_EQ(ch.getState(), CHANNEL_IDLE);
    EXPECT_TRUE(modules().empty());
    EXPECT_TRUE(fakes.records.opened().empty());
    EXPECT_EQ(ch.workId(), kNoWorkId);
}

TEST_F(ChannelOnFakes, AnOverVoltageSwitchesEverythingOffAndClosesTheRunWithItsCode) {
    start(test_charge_parameters(1));
    run_seconds(20, 58.0f, 20.0f);  // at the 58 V protection once the 19 s of settling are over
    EXPECT_EQ(ch.getState(), CHANNEL_STOPPED);
    EXPECT_EQ(ch.alert(), 1);
    EXPECT_EQ(modules().back(), "finish");
    // The last call on each fake is what counts: the modules end with "finish" and the relay with
    // "off 0", whatever was sent before the trip.
    EXPECT_EQ(fakes.relay.calls().back(), "off 0");
    ASSERT_EQ(fakes.records.closed().size(), 1u);
    EXPECT_EQ(fakes.records.closed()[0].stop_code, 11);
}

TEST_F(ChannelOnFakes, TheRecordIsPostedToTheDisplayOnlyWhileTheChannelPageShowsIt) {
    // The display flag is set but the page is 0, so nothing is posted. Page 67 is the one that
    // lets the record through, and each call to sendDisplayData() then posts one.
    ch.setDisplayConfig(DisplayParameter{1, 0, 0});
    ch.sendDisplayData();
    EXPECT_EQ(fakes.display.records(), 0u);
    ch.setDisplayConfig(DisplayParameter{1, 67, 0});
    ch.sendDisplayData();
    EXPECT_EQ(fakes.display.records(), 1u);
}

}  // namespace
