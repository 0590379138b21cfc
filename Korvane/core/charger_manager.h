// The charger manager: the channels, the measurement-packet queue and the three threads
// that feed the channels, check their data time-outs and post their display records.
#pragma once

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "core/charging_records.h"
#include "core/utils_queue.h"

class ChargingChannel;

class ChargerManager {
public:
    void addChannel(std::shared_ptr<ChargingChannel> channel);
    // The channel at position 0..size-1, or an empty pointer.
    std::shared_ptr<ChargingChannel> getChannel(int position) const;
    // Moves a measurement packet into the queue.
    void onHardwareDataPush(HardwareDataPacket&& packet);

    UtilsQueue<HardwareDataPacket>& queue() { return queue_; }

private:
    std::vector<std::shared_ptr<ChargingChannel>> channels_;
    UtilsQueue<HardwareDataPacket> queue_;
    std::atomic<bool> running{false};
};

// The one manager, empty until charging control has started. Published and read
// atomically: use the two functions below, never the variable itself.
extern std::shared_ptr<ChargerManager> g_charger_manager;
std::shared_ptr<ChargerManager> charger_manager();
void publish_charger_manager(std::shared_ptr<ChargerManager> manager);

// Hands a packet to the manager; a packet made while there is none yet is dropped.
// Returns whether it was queued.
bool push_hardware_packet(HardwareDataPacket&& packet);
