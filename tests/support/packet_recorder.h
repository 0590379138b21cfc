// Keeps the measurement packets a producer hands over, for tests of the producers (the intake,
// the sensor pass) without a charger manager.
#pragma once

#include <mutex>
#include <vector>

#include "charging/charger_manager.h"

class PacketRecorder final : public PacketSink {
public:
    void onHardwareDataPush(const HardwareDataPacket& packet) override {
        std::lock_guard<std::mutex> lock(mutex_);
        packets_.push_back(packet);
    }
    // The packets kept since the last call, in the order they came.
    std::vector<HardwareDataPacket> take() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<HardwareDataPacket> out;
        out.swap(packets_);
        return out;
    }
    size_t size() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return packets_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<HardwareDataPacket> packets_;
};
