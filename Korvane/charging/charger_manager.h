// The charger manager: the channels, a worker thread for each, and the two timed passes that
// check the channels' data time-outs and post their display records.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "charging/charging_records.h"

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

// Where the producers (the device-data intake, the sensor thread) hand their measurement
// packets.
class PacketSink {
public:
    virtual ~PacketSink() = default;
    virtual void onHardwareDataPush(const HardwareDataPacket& packet) = 0;
};

// The channel list is filled before the manager is published and never changes after, so
// any thread may read it. Every channel has a worker thread of its own from the moment it is
// added: its packets, its once-a-second check and the operator's commands run there in the
// order they came, so a channel busy with a relay sequence, a run-record write or a retried
// switch-off holds up no other channel, and no other thread stands between a device frame
// and its channel's limit checks. The pages never wait for a relay or a module and never
// take a channel's operation lock: a command's result comes back through its done.
//
// startSystem adds the two timed passes, the time-out check every second and the display
// records every 500 ms; without them (tests that step the clock) the caller runs the passes
// and waits for the workers with settle.
class ChargerManager final : public PacketSink {
public:
    ChargerManager();
    // Stops the timed passes and the workers.
    ~ChargerManager() override;
    ChargerManager(const ChargerManager&) = delete;
    ChargerManager& operator=(const ChargerManager&) = delete;

    // Before the manager is published only.
    void addChannel(std::shared_ptr<ChargingChannel> channel);
    // The channel at position 0..size-1, or an empty pointer.
    std::shared_ptr<ChargingChannel> getChannel(int position) const;
    // Hands a measurement packet to its channel's worker; dropped without a channel there.
    void onHardwareDataPush(const HardwareDataPacket& packet) override;
    // Queues an operator's command for the worker of the channel at position; done (may be
    // empty) receives its result there. False, and nothing queued, without a channel there
    // or once the manager has stopped.
    bool postCommand(int position, const ChannelCommand& command, ChannelCommandDone done);
    // The kind of the command queued or under way for the channel at position: the one
    // under way first, else the first queued; None when there is none.
    ChannelCommand::Kind commandOf(int position) const;
    // Starts the time-out checker and the display poster.
    void startSystem();
    // Ends the timed passes, then the workers (what they had not begun is dropped); packets
    // and commands that come later are dropped. Once is enough; again does nothing.
    void stopSystem();

    // One pass of each timed loop, for the loops and for tests: the checks go to the
    // workers, the display records are posted on the calling thread.
    void checkAll();
    void displayAll();
    // What displayAll does after the channels' records, on the display poster's thread (the
    // pages' scroller); before startSystem only.
    void setDisplayPass(std::function<void()> pass);
    // Waits until every worker has run everything handed to it so far; false when the
    // deadline came first.
    bool settle(std::chrono::milliseconds deadline);

private:
    // Runs pass every period until the manager stops.
    void loop(std::chrono::milliseconds period, void (ChargerManager::*pass)());

    std::vector<std::shared_ptr<ChargingChannel>> channels_;
    std::vector<std::unique_ptr<ChannelWorker>> workers_;  // by position, made with the channel
    std::function<void()> display_pass_;
    std::mutex loop_mutex_;  // running_, for the timed passes' waits
    std::condition_variable loop_wake_;
    bool running_ = false;
    std::thread checker_;
    std::thread poster_;
};

// The pages' manager: published by the controller's charging start-up once it is complete
// and running, and cleared by the controller that made it when it ends; empty before.
// Published and read atomically: use the two functions below, never the variable itself.
extern std::shared_ptr<ChargerManager> g_charger_manager;
std::shared_ptr<ChargerManager> charger_manager();
void publish_charger_manager(std::shared_ptr<ChargerManager> manager);
