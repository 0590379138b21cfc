// The charger manager: the channels, the measurement-packet queue and the three threads
// that feed the channels, check their data time-outs and post their display records.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "charging/charging_records.h"
#include "charging/utils_queue.h"

class ChargingChannel;
class ChannelWorker;

// The channel list is filled before the manager is published and never changes after, so
// any thread may read it. Once started, every channel has a worker thread of its own that
// handles its packets and its once-a-second check in order: a channel busy with a relay
// sequence, a run-record write or a retried switch-off holds up no other channel. The
// producers then hand each packet to its channel's worker themselves; the queue and its
// consumer carry the packets that came before the start (the plug-in publishes its
// manager started, so there are none; a manager run without its threads, in tests, is
// fed through the queue with consumeOne).
class ChargerManager {
public:
    ChargerManager();
    ~ChargerManager();

    // Before the manager is published and started only.
    void addChannel(std::shared_ptr<ChargingChannel> channel);
    // The channel at position 0..size-1, or an empty pointer.
    std::shared_ptr<ChargingChannel> getChannel(int position) const;
    // Moves a measurement packet to its channel's worker, or into the queue before the start.
    void onHardwareDataPush(const HardwareDataPacket& packet);
    // Sets running and starts the consumer, the time-out checker and the display poster.
    void startSystem();
    // Joins the three threads, consumer first; in the cabinet they never end.
    void JoinSystem();

    // One pass of each thread's loop, for the loops and for tests. Before startSystem the
    // packet and the checks are handled on the calling thread, after it by the workers.
    bool consumeOne();
    void checkAll();
    void displayAll();
    // What displayAll does after the channels' records, on the display thread (the pages'
    // scroller); before startSystem only.
    void setDisplayPass(std::function<void()> pass);

    UtilsQueue<HardwareDataPacket>& queue() { return queue_; }
    // Ends the threads' loops and the workers (tests only, once nothing pushes any more; the
    // cabinet never stops its manager).
    void stopSystem();

private:
    void route(const HardwareDataPacket& packet);  // to the worker of its position; dropped without a channel

    std::vector<std::shared_ptr<ChargingChannel>> channels_;
    std::function<void()> display_pass_;
    UtilsQueue<HardwareDataPacket> queue_;
    std::atomic<bool> running{false};
    std::vector<std::unique_ptr<ChannelWorker>> workers_;  // by position, made by startSystem
    std::atomic<bool> dispatching_{false};                 // the workers take the packets
    std::thread consumer_;
    std::thread checker_;
    std::thread poster_;
};

// The one manager, empty until charging control has started. Published and read
// atomically: use the two functions below, never the variable itself.
extern std::shared_ptr<ChargerManager> g_charger_manager;
std::shared_ptr<ChargerManager> charger_manager();
void publish_charger_manager(std::shared_ptr<ChargerManager> manager);

// Hands a packet to the manager; a packet made while there is none yet is dropped.
// Returns whether it was queued.
bool push_hardware_packet(const HardwareDataPacket& packet);
