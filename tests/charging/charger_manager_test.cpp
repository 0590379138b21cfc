// The charger manager on small fakes of its channels' ports, without a controller: packets
// go to their channel's worker, and each display pass follows the channels' records.
#include "charging/charger_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "charging/charging_channel.h"
#include "support/eventually.h"
#include "support/fake_charging_ports.h"

namespace {

TEST(ManagerOnFakes, PacketsReachTheirChannelsWorkerAndEachDisplayPassFollowsTheRecords) {
    FakeChargingPorts fakes;
    ChargerManager manager;
    manager.addChannel(std::make_shared<ChargingChannel>(0, fakes.ports()));
    manager.addChannel(std::make_shared<ChargingChannel>(1, fakes.ports()));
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

}  // namespace
