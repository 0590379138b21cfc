/*
 * Gives each charging channel a thread of its own, fed from a queue of packets, checks and
 * commands. Callers go through the manager, which finds the worker by position and posts a task;
 * the worker takes one task at a time and calls the channel with the queue unlocked, so posting
 * does not wait for channel work. Two further threads repeat checkAll, which only queues checks,
 * and displayAll, which calls the channels directly. Channels are added first, then startSystem is
 * called; stopSystem ends the timed threads and then the workers, which do not start again.
 */
#include "charging/charger_manager.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "base/clock.h"
#include "base/log.h"
#include "charging/charging_channel.h"
#include "charging/start_reason.h"

std::shared_ptr<ChargerManager> g_charger_manager;

namespace {
constexpr std::chrono::milliseconds kCheckPeriod{1000};
constexpr std::chrono::milliseconds kDisplayPeriod{500};

// Runs on the channel's worker, so no queued packet, check or other command can come between
// reading the state here and acting on it.
int run_command(ChargingChannel& channel, int position, const ChannelCommand& command) {
    switch (command.kind) {
        case ChannelCommand::Kind::Start: {
            const int state = channel.getState();
            if (state == CHANNEL_IDLE || state == CHANNEL_STOPPED) channel.setTemplateConfig(command.params);
            return channel.start();  // refuses the other states without touching anything
        }
        case ChannelCommand::Kind::Stop:
            return channel.stop();
        case ChannelCommand::Kind::Pause:
            return channel.pause();
        case ChannelCommand::Kind::Resume:
            if (channel.getState() != CHANNEL_PAUSED) {
                klog::warn("通道%d未暂停，无法恢复充电", position);
                return E_START_FAULT;
            }
            return channel.resume();
        case ChannelCommand::Kind::Configure:
            // Stricter than Start: a stopped channel is refused here, yet takes new parameters
            // through a Start.
            if (channel.getState() != CHANNEL_IDLE) {
                klog::warn("通道%d非空闲状态，模板未下发", position);
                return E_START_CMD_PARAM_ERROR;
            }
            channel.setTemplateConfig(command.params);
            return E_START_SUCCESS;
        default:
            klog::error("通道%d 未知的操作命令:%d", position, static_cast<int>(command.kind));
            return E_START_CMD_PARAM_ERROR;
    }
}

}  // namespace

// The thread of one channel: its packets, its time-out checks and the operator's commands
// in the order they came. A check asked for while one is still waiting is not queued twice.
class ChannelWorker {
public:
    ChannelWorker(std::shared_ptr<ChargingChannel> channel, int position)
        : channel_(std::move(channel)), position_(position), thread_([this] { run(); }) {}
    // The thread uses this object's members, so it has to be joined before they are destroyed.
    ~ChannelWorker() { stop(); }
    ChannelWorker(const ChannelWorker&) = delete;
    ChannelWorker& operator=(const ChannelWorker&) = delete;

    void post(const HardwareDataPacket& packet) {
        Task task;
        task.packet = packet;
        push(std::move(task));
    }

    // The flag is set under one lock and the task pushed under another, because push locks the
    // same mutex itself. A second caller arriving in between sees the flag and leaves.
    void post_check() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (check_queued_) return;
            check_queued_ = true;
        }
        Task task;
        task.type = Task::Type::Check;
        push(std::move(task));
    }

    bool post_command(const ChannelCommand& command, ChannelCommandDone done) {
        Task task;
        task.type = Task::Type::Command;
        task.command = command;
        task.done = std::move(done);
        return push(std::move(task));
    }

    // The command under way is no longer in tasks_, so it is looked up in running_ first; the
    // queue is then searched from its oldest entry.
    ChannelCommand::Kind command_of() const {
        std::lock_guard<std::mutex> lock(mutex_);
        if (running_ != ChannelCommand::Kind::None) return running_;
        for (const Task& t : tasks_)
            if (t.type == Task::Type::Command) return t.command.kind;
        return ChannelCommand::Kind::None;
    }

    bool settle(std::chrono::steady_clock::time_point until) {
        std::unique_lock<std::mutex> lock(mutex_);
        // An empty queue is not enough: the task being run has already been taken out, and only
        // busy_ still tells of it.
        return idle_.wait_until(lock, until, [this] { return stopped_ || (tasks_.empty() && !busy_); });
    }

    // Ends the thread once the task under way is done; what is queued is dropped.
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopped_ = true;
            // The done of a command dropped here is never called.
            tasks_.clear();
        }
        wake_.notify_one();
        idle_.notify_all();
        // The joinable test lets the destructor call this again after an explicit stop. It must
        // not be reached from the worker's own thread, which cannot join itself.
        if (thread_.joinable()) thread_.join();
    }

private:
    struct Task {
        enum class Type { Packet, Check, Command };
        Type type = Type::Packet;
        HardwareDataPacket packet;
        ChannelCommand command;
        ChannelCommandDone done;
    };

    bool push(Task task) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Tested under the same lock that stop takes, so nothing can enter the queue after it
            // has been cleared.
            if (stopped_) return false;
            tasks_.push_back(std::move(task));
        }
        wake_.notify_one();
        return true;
    }

    void run() {
        for (;;) {
            Task task;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                // Cleared only on coming back for the next task, so settle also waits for a
                // command's done to return.
                busy_ = false;
                if (tasks_.empty()) idle_.notify_all();
                wake_.wait(lock, [this] { return stopped_ || !tasks_.empty(); });
                if (stopped_) return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
                busy_ = true;
                // Cleared when the check is taken, not when it ends, so a check asked for while
                // this one runs is queued and not lost.
                if (task.type == Task::Type::Check) check_queued_ = false;
                // Set under the same lock as the removal from the queue, so command_of cannot
                // catch the command in neither place.
                if (task.type == Task::Type::Command) running_ = task.command.kind;
            }
            switch (task.type) {
                case Task::Type::Packet:
                    channel_->handleHardwareUpdate(task.packet);
                    break;
                case Task::Type::Check:
                    channel_->checkTimeout();
                    break;
                case Task::Type::Command: {
                    const int result = run_command(*channel_, position_, task.command);
                    {
                        // Done before its result is handed on: the pages then see the
                        // channel free for the next command.
                        std::lock_guard<std::mutex> lock(mutex_);
                        running_ = ChannelCommand::Kind::None;
                    }
                    // Called on the worker thread with the mutex free, so it may post another
                    // command, but it holds up this channel's queue until it returns.
                    if (task.done) task.done(position_, task.command.kind, result);
                    break;
                }
                default:
                    klog::error("通道%d 未知的任务:%d", position_, static_cast<int>(task.type));
                    break;
            }
        }
    }

    std::shared_ptr<ChargingChannel> channel_;
    const int position_;
    mutable std::mutex mutex_;  // the members below
    std::condition_variable wake_;
    std::condition_variable idle_;  // nothing queued and nothing under way, or stopped
    std::deque<Task> tasks_;
    // A check is queued, or about to be pushed by post_check.
    bool check_queued_ = false;
    bool busy_ = false;                                          // a task is under way
    ChannelCommand::Kind running_ = ChannelCommand::Kind::None;  // the command under way
    bool stopped_ = false;
    std::thread thread_;  // last: it starts once everything above is in place
};

// The caller gets a shared pointer of its own, which keeps the manager alive even if another is
// published meanwhile.
std::shared_ptr<ChargerManager> charger_manager() { return std::atomic_load(&g_charger_manager); }

void publish_charger_manager(std::shared_ptr<ChargerManager> manager) {
    std::atomic_store(&g_charger_manager, std::move(manager));
}

ChargerManager::ChargerManager() = default;

ChargerManager::~ChargerManager() { stopSystem(); }

void ChargerManager::addChannel(std::shared_ptr<ChargingChannel> channel) {
    const int position = static_cast<int>(channels_.size());
    // Both lists grow together, so an empty channel still takes up a position and has an empty
    // worker. The channel is copied here because the next line moves it away.
    workers_.push_back(channel ? std::make_unique<ChannelWorker>(channel, position) : nullptr);
    channels_.push_back(std::move(channel));
}

std::shared_ptr<ChargingChannel> ChargerManager::getChannel(int position) const {
    if (position < 0 || position >= static_cast<int>(channels_.size())) return nullptr;
    return channels_[static_cast<size_t>(position)];
}

void ChargerManager::onHardwareDataPush(const HardwareDataPacket& packet) {
    // A channel at this position means its worker exists too, as addChannel makes both.
    if (getChannel(packet.channelId)) workers_[static_cast<size_t>(packet.channelId)]->post(packet);
}

bool ChargerManager::postCommand(int position, const ChannelCommand& command, ChannelCommandDone done) {
    if (!getChannel(position)) return false;
    return workers_[static_cast<size_t>(position)]->post_command(command, std::move(done));
}

ChannelCommand::Kind ChargerManager::commandOf(int position) const {
    if (!getChannel(position)) return ChannelCommand::Kind::None;
    return workers_[static_cast<size_t>(position)]->command_of();
}

void ChargerManager::checkAll() {
    for (const auto& w : workers_)
        if (w) w->post_check();
}

void ChargerManager::displayAll() {
    for (auto& c : channels_)
        if (c) c->sendDisplayData();
    if (display_pass_) display_pass_();
}

void ChargerManager::setDisplayPass(std::function<void()> pass) { display_pass_ = std::move(pass); }

bool ChargerManager::settle(std::chrono::milliseconds deadline) {
    // One point in time shared by all workers: with 500 ms, if the first takes 400 ms, the rest
    // have 100 ms left between them.
    const auto until = std::chrono::steady_clock::now() + deadline;
    bool settled = true;
    // The wait stands before && settled, so later workers are still waited for after one has
    // missed the deadline.
    for (const auto& w : workers_)
        if (w) settled = w->settle(until) && settled;
    return settled;
}

void ChargerManager::loop(std::chrono::milliseconds period, void (ChargerManager::*pass)()) {
    std::unique_lock<std::mutex> lock(loop_mutex_);
    while (running_) {
        // Unlocked during the pass so that stopSystem can clear running_ meanwhile; it then waits
        // for this pass to end, not for the period.
        lock.unlock();
        (this->*pass)();
        lock.lock();
        // The period counts from the end of the pass: a display pass of 100 ms repeats about every
        // 600 ms. The first pass runs at once.
        kclock::wait_until(loop_wake_, lock, kclock::steady_now() + period, [this] { return !running_; });
    }
}

void ChargerManager::startSystem() {
    {
        std::lock_guard<std::mutex> lock(loop_mutex_);
        // A second call must stop here, since assigning to a std::thread that is still joinable
        // ends the program.
        if (running_) return;
        // Set before the threads are made; a loop that found it false would end at once.
        running_ = true;
    }
    checker_ = std::thread([this] { loop(kCheckPeriod, &ChargerManager::checkAll); });
    poster_ = std::thread([this] { loop(kDisplayPeriod, &ChargerManager::displayAll); });
}

void ChargerManager::stopSystem() {
    {
        std::lock_guard<std::mutex> lock(loop_mutex_);
        // Changed under the mutex so that a loop about to wait cannot miss both the new value and
        // the wake-up.
        running_ = false;
    }
    loop_wake_.notify_all();
    // The timed threads end first, so no pass is still using the channels or workers when the
    // workers are stopped.
    for (std::thread* t : {&checker_, &poster_})
        if (t->joinable()) t->join();
    for (const auto& w : workers_)
        if (w) w->stop();
}
