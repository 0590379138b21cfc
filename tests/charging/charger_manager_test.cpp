// The charger manager on small fakes of its channels' ports, without a controller: packets
// and the operator's commands go to their channel's worker in order, a command under way is
// known, each display pass follows the channels' records, and a stopped manager ends its
// threads.
#include "charging/charger_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "charging/charging_channel.h"
#include "charging/start_reason.h"
#include "support/channel_fixture.h"
#include "support/eventually.h"
#include "support/fake_charging_ports.h"

namespace {

TEST(ManagerOnFakes, PacketsReachTheirChannelsWorkerAndEachDisplayPassFollowsTheRecords) {
    FakeChargingPorts fakes;
    ChargerManager manager;
    manager.addChannel(std::make_shared<ChargingChannel>(0, fakes.ports(0)));
    manager.addChannel(std::make_shared<ChargingChannel>(1, fakes.ports(1)));
    std::atomic<int> passes{0};
    manager.setDisplayPass([&] { ++passes; });
    for (int position : {0, 1}) manager.getChannel(position)->setDisplayConfig(DisplayParameter{1, 67, 0});

    manager.startSystem();
    for (int id : {1, 2, -1}) {  // a packet of no channel is dropped
        HardwareDataPacket p;
        p.setChannelId(id);
        p.setVoltage(48.5f);
        manager.onHardwareDataPush(p);
    }
    EXPECT_TRUE(eventually([&] { return manager.getChannel(1)->getStatus().data.voltage == 48.5f; }));
    EXPECT_FLOAT_EQ(manager.getChannel(0)->getStatus().data.voltage, 0.0f);
    EXPECT_TRUE(eventually([&] { return passes.load() >= 1 && fakes.display.records() >= 2; }));
    manager.stopSystem();
}

// ---- the operator's commands ----

// A channel's sources report through the manager, as the producers send their packets.
void report(ChargerManager& manager, int position, float volts, float amps) {
    for (const auto& p : channel_packets(position, volts, amps)) manager.onHardwareDataPush(p);
}

ChannelCommand command(ChannelCommand::Kind kind, uint32_t template_no = 0) {
    ChannelCommand c;
    c.kind = kind;
    c.params = test_charge_parameters(1);
    c.params.template_no = template_no;
    return c;
}

// The results handed back, in order, with the thread each came on.
class Results {
public:
    ChannelCommandDone done() {
        return [this](int position, ChannelCommand::Kind kind, int result) {
            std::lock_guard<std::mutex> lock(mutex_);
            got_.push_back(Got{position, kind, result, std::this_thread::get_id()});
        };
    }
    struct Got {
        int position;
        ChannelCommand::Kind kind;
        int result;
        std::thread::id thread;
    };
    std::vector<Got> got() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return got_;
    }
    bool count(size_t n) const {
        return eventually([&] { return got().size() >= n; });
    }

private:
    mutable std::mutex mutex_;
    std::vector<Got> got_;
};

TEST(ManagerCommands, RunOnTheChannelsWorkerAfterTheEventsThatCameBefore) {
    FakeChargingPorts fakes;
    ChargerManager manager;
    manager.addChannel(std::make_shared<ChargingChannel>(0, fakes.ports(0)));
    manager.addChannel(std::make_shared<ChargingChannel>(1, fakes.ports(1)));
    manager.startSystem();
    Results results;
    // The start follows the packets and the check that make the channel's data ready: it
    // would be refused as offline were it run before them.
    report(manager, 1, 50.0f, 0.0f);
    manager.checkAll();
    // The checker thread's own check may have been queued before the packets and taken the
    // place of this one: the data is ready after the next.
    ASSERT_TRUE(eventually([&] { return manager.getChannel(1)->deviceStatus() == DEV_STATUS_DATA_READY; }));
    ASSERT_TRUE(manager.postCommand(1, command(ChannelCommand::Kind::Start, 3), results.done()));
    ASSERT_TRUE(results.count(1));
    ASSERT_TRUE(manager.postCommand(1, command(ChannelCommand::Kind::Stop), results.done()));
    ASSERT_TRUE(results.count(2));
    const auto got = results.got();
    EXPECT_EQ(got[0].position, 1);
    EXPECT_EQ(got[0].kind, ChannelCommand::Kind::Start);
    EXPECT_EQ(got[0].result, E_START_SUCCESS);
    EXPECT_NE(got[0].thread, std::this_thread::get_id()) << "run by the worker";
    EXPECT_EQ(got[1].kind, ChannelCommand::Kind::Stop);
    EXPECT_EQ(got[1].result, E_START_SUCCESS);
    EXPECT_EQ(fakes.records.opened().at(0).template_no, 3) << "the start handed its template over first";
    EXPECT_EQ(fakes.relay.calls(), (std::vector<std::string>{"on 1", "off 1"}));
    EXPECT_EQ(manager.getChannel(1)->getState(), CHANNEL_IDLE);
    EXPECT_FALSE(manager.postCommand(2, command(ChannelCommand::Kind::Stop), results.done())) << "no channel there";
    manager.stopSystem();
    EXPECT_EQ(results.got().size(), 2u);
}

TEST(ManagerCommands, APostNeverWaitsAndTheCommandUnderWayIsKnown) {
    FakeChargingPorts fakes;
    ChargerManager manager;
    manager.addChannel(std::make_shared<ChargingChannel>(0, fakes.ports(0)));
    manager.startSystem();
    Results results;
    EXPECT_EQ(manager.commandOf(0), ChannelCommand::Kind::None);
    fakes.relay.hold(true);  // the stop's relay sequence does not end until released
    ASSERT_TRUE(manager.postCommand(0, command(ChannelCommand::Kind::Stop), results.done()));
    ASSERT_TRUE(eventually([&] { return fakes.relay.busy() == 1; }));
    EXPECT_EQ(manager.commandOf(0), ChannelCommand::Kind::Stop);
    ASSERT_TRUE(manager.postCommand(0, command(ChannelCommand::Kind::Configure, 4), results.done()));
    EXPECT_EQ(manager.commandOf(0), ChannelCommand::Kind::Stop) << "the one under way comes first";
    EXPECT_TRUE(results.got().empty());
    fakes.relay.hold(false);
    ASSERT_TRUE(results.count(2));
    EXPECT_EQ(results.got()[0].kind, ChannelCommand::Kind::Stop);
    EXPECT_EQ(results.got()[1].kind, ChannelCommand::Kind::Configure);
    EXPECT_EQ(results.got()[1].result, E_START_SUCCESS);
    EXPECT_TRUE(eventually([&] { return manager.commandOf(0) == ChannelCommand::Kind::None; }));
    EXPECT_EQ(manager.getChannel(0)->getStatus().params.template_no, 4u);
    manager.stopSystem();
}

TEST(ManagerCommands, EachCommandRefusesTheStatesItDoesNotApplyTo) {
    // Without the timed passes: the test runs the check itself and waits for the worker.
    FakeChargingPorts fakes;
    ChargerManager manager;
    auto channel = std::make_shared<ChargingChannel>(0, fakes.ports(0));
    manager.addChannel(channel);
    Results results;
    auto run = [&](ChannelCommand::Kind kind, uint32_t template_no = 0) {
        const size_t before = results.got().size();
        EXPECT_TRUE(manager.postCommand(0, command(kind, template_no), results.done()));
        EXPECT_TRUE(results.count(before + 1));
        const auto got = results.got();
        EXPECT_NE(got.back().thread, std::this_thread::get_id()) << "done on the worker";
        return got.back().result;
    };
    EXPECT_EQ(run(ChannelCommand::Kind::Resume), E_START_FAULT) << "not paused";
    EXPECT_EQ(run(ChannelCommand::Kind::Pause), E_START_FAULT) << "not charging";
    EXPECT_EQ(run(ChannelCommand::Kind::Configure, 2), E_START_SUCCESS);
    report(manager, 0, 50.0f, 0.0f);
    manager.checkAll();
    ASSERT_TRUE(manager.settle(kEventually));
    EXPECT_EQ(channel->deviceStatus(), DEV_STATUS_DATA_READY) << "the check ran after the packets";
    EXPECT_EQ(run(ChannelCommand::Kind::Start, 5), E_START_SUCCESS);
    EXPECT_EQ(run(ChannelCommand::Kind::Configure, 6), E_START_CMD_PARAM_ERROR) << "a charge keeps its strategy";
    EXPECT_EQ(run(ChannelCommand::Kind::Start, 7), E_START_FAULT) << "a second start";
    EXPECT_EQ(channel->getStatus().params.template_no, 5u);
    EXPECT_EQ(run(ChannelCommand::Kind::Pause), E_START_SUCCESS);
    EXPECT_EQ(channel->getState(), CHANNEL_PAUSED);
    EXPECT_EQ(run(ChannelCommand::Kind::Resume), E_START_SUCCESS);
    EXPECT_EQ(channel->getState(), CHANNEL_CHARGING);
    EXPECT_EQ(run(ChannelCommand::Kind::Stop), E_START_SUCCESS);
    EXPECT_EQ(fakes.records.opened().size(), 1u);
}

TEST(ManagerCommands, AStoppedManagerEndsWhatItHadNotBegunAndTakesNothingMore) {
    FakeChargingPorts fakes;
    ChargerManager manager;
    manager.addChannel(std::make_shared<ChargingChannel>(0, fakes.ports(0)));
    manager.startSystem();
    Results results;
    fakes.relay.hold(true);  // the first stop's relay sequence stays under way
    ASSERT_TRUE(manager.postCommand(0, command(ChannelCommand::Kind::Stop), results.done()));
    ASSERT_TRUE(eventually([&] { return fakes.relay.busy() == 1; }));
    ASSERT_TRUE(manager.postCommand(0, command(ChannelCommand::Kind::Configure, 4), results.done()));
    EXPECT_FALSE(manager.settle(std::chrono::milliseconds(50))) << "the worker is held";
    std::thread stopping([&] { manager.stopSystem(); });
    // Once a command is refused the manager takes no more and has dropped what was queued.
    EXPECT_TRUE(eventually(
        [&] { return !manager.postCommand(0, command(ChannelCommand::Kind::Configure, 4), results.done()); }));
    fakes.relay.hold(false);
    stopping.join();  // the stop under way ended, the queued set-ups were dropped
    ASSERT_EQ(results.got().size(), 1u);
    EXPECT_EQ(results.got()[0].kind, ChannelCommand::Kind::Stop);
    EXPECT_NE(manager.getChannel(0)->getStatus().params.template_no, 4u);
    HardwareDataPacket p;
    p.setChannelId(0);
    p.setVoltage(48.5f);
    manager.onHardwareDataPush(p);
    EXPECT_TRUE(manager.settle(kEventually));
    EXPECT_FLOAT_EQ(manager.getChannel(0)->getStatus().data.voltage, 0.0f) << "a packet after the stop is dropped";
    manager.stopSystem();  // again: nothing more to do
    EXPECT_EQ(results.got().size(), 1u);
}

}  // namespace
