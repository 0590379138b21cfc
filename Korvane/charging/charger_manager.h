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

// An operator's command for one channel. Start hands its parameters to the channel first
// (a channel that cannot start keeps its own); Configure hands them to an idle channel only
// (a charge under way keeps its strategy: E_START_CMD_PARAM_ERROR).
struct ChannelCommand {
    enum class Kind : uint8_t { None = 0, Start, Stop, Pause, Resume, Configure };
    Kind kind = Kind::None;
    TemplateParameters params;  // Start and Configure
};
// Receives a command's result (E_START_REASON, 0 done) on the thread that ran it.
using ChannelCommandDone = std::function<void(int position, ChannelCommand::Kind kind, int result)>;

// The channel list is filled before the manager is published and never changes after, so
// any thread may read it. Once started, every channel has a worker thread of its own that
// handles its packets and its once-a-second check in order: a channel busy with a relay
// sequence, a run-record write or a retried switch-off holds up no other channel. The
// producers then hand each packet to its channel's worker themselves; the queue and its
// consumer carry the packets that came before the start (the plug-in publishes its
// manager started, so there are none; a manager run without its threads, in tests, is
// fed through the queue with consumeOne).
//
// The operator's commands go to the same worker, behind the channel's events that came
// before them, so the pages never wait for a relay or a module and never take a channel's
// operation lock: the result comes back through the command's done.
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
    // Queues an operator's command for the worker of the channel at position; done (may be
    // empty) receives its result there. Before startSystem the command runs, and done is
    // called, on the calling thread. False, and nothing run, without a channel there.
    bool postCommand(int position, const ChannelCommand& command, ChannelCommandDone done);
    // The kind of the command queued or under way for the channel at position: the one
    // under way first, else the first queued; None when there is none.
    ChannelCommand::Kind commandOf(int position) const;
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
