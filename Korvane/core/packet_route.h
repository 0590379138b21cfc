// The producers' way to the charger manager: the device-data intake on the host's threads and
// the sensor thread hand their packets here. Empty until the charging start-up hands the
// manager over; a packet made before, or after the controller has let the manager go, is
// dropped. Attached and read atomically.
#pragma once

#include <memory>

#include "charging/charger_manager.h"

class PacketRoute final : public PacketSink {
public:
    void attach(std::shared_ptr<PacketSink> sink);
    void onHardwareDataPush(const HardwareDataPacket& packet) override;

private:
    std::shared_ptr<PacketSink> sink_;  // through std::atomic_load and std::atomic_store only
};
