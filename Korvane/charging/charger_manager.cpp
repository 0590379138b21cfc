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
    ~ChannelWorker() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopped_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

    void post(const HardwareDataPacket& packet) {
        Task task;
        task.packet = packet;
        push(std::move(task));
    }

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

    void post_command(const ChannelCommand& command, ChannelCommandDone done) {
        Task task;
        task.type = Task::Type::Command;
        task.command = command;
        task.done = std::move(done);
        push(std::move(task));
    }

    ChannelCommand::Kind command_of() const {
        std::lock_guard<std::mutex> lock(mutex_);
        if (running_ != ChannelCommand::Kind::None) return running_;
        for (const Task& t : tasks_)
            if (t.type == Task::Type::Command) return t.command.kind;
        return ChannelCommand::Kind::None;
    }

private:
    struct Task {
        enum class Type { Packet, Check, Command };
        Type type = Type::Packet;
        HardwareDataPacket packet;
        ChannelCommand command;
        ChannelCommandDone done;
    };

    void push(Task task) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        wake_.notify_one();
    }

    void run() {
        for (;;) {
            Task task;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return stopped_ || !tasks_.empty(); });
                if (stopped_) return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
                if (task.type == Task::Type::Check) check_queued_ = false;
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
    std::deque<Task> tasks_;
    bool check_queued_ = false;
    ChannelCommand::Kind running_ = ChannelCommand::Kind::None;  // the command under way
    bool stopped_ = false;
    std::thread thread_;  // last: it starts once everything above is in place
};

std::shared_ptr<ChargerManager> charger_manager() { return std::atomic_load(&g_charger_manager); }

void publish_charger_manager(std::shared_ptr<ChargerManager> manager) {
    std::atomic_store(&g_charger_manager, std::move(manager));
}

bool push_hardware_packet(const HardwareDataPacket& packet) {
    auto manager = charger_manager();
    if (!manager) return false;
    manager->onHardwareDataPush(packet);
    return true;
}

ChargerManager::ChargerManager() = default;

ChargerManager::~ChargerManager() { stopSystem(); }

void ChargerManager::addChannel(std::shared_ptr<ChargingChannel> channel) { channels_.push_back(std::move(channel)); }

std::shared_ptr<ChargingChannel> ChargerManager::getChannel(int position) const {
    if (position < 0 || position >= static_cast<int>(channels_.size())) return nullptr;
    return channels_[static_cast<size_t>(position)];
}

void ChargerManager::onHardwareDataPush(const HardwareDataPacket& packet) {
    // Once the workers run, a packet goes straight to its channel's worker: no other
    // thread stands between a device frame and its channel's limit checks.
    if (dispatching_.load(std::memory_order_acquire)) {
        route(packet);
        return;
    }
    queue_.push(packet);
}

void ChargerManager::route(const HardwareDataPacket& packet) {
    const int position = packet.channelId;
    if (getChannel(position)) workers_[static_cast<size_t>(position)]->post(packet);
}

bool ChargerManager::postCommand(int position, const ChannelCommand& command, ChannelCommandDone done) {
    auto channel = getChannel(position);
    if (!channel) return false;
    if (workers_.empty()) {
        const int result = run_command(*channel, position, command);
        if (done) done(position, command.kind, result);
    } else {
        workers_[static_cast<size_t>(position)]->post_command(command, std::move(done));
    }
    return true;
}

ChannelCommand::Kind ChargerManager::commandOf(int position) const {
    if (!getChannel(position) || workers_.empty()) return ChannelCommand::Kind::None;
    return workers_[static_cast<size_t>(position)]->command_of();
}

bool ChargerManager::consumeOne() {
    HardwareDataPacket packet;
    if (!queue_.pop(packet)) return false;
    if (!workers_.empty())
        route(packet);
    else if (auto channel = getChannel(packet.channelId))
        channel->handleHardwareUpdate(packet);
    return true;
}

void ChargerManager::checkAll() {
    for (size_t i = 0; i < channels_.size(); ++i) {
        if (!channels_[i]) continue;
        if (workers_.empty())
            channels_[i]->checkTimeout();
        else
            workers_[i]->post_check();
    }
}

void ChargerManager::displayAll() {
    for (auto& c : channels_)
        if (c) c->sendDisplayData();
    if (display_pass_) display_pass_();
}

void ChargerManager::setDisplayPass(std::function<void()> pass) { display_pass_ = std::move(pass); }

void ChargerManager::startSystem() {
    running = true;
    for (size_t i = 0; i < channels_.size(); ++i)
        workers_.push_back(channels_[i] ? std::make_unique<ChannelWorker>(channels_[i], static_cast<int>(i)) : nullptr);
    dispatching_.store(true, std::memory_order_release);
    consumer_ = std::thread([this] {
        while (running && consumeOne()) {
        }
    });
    checker_ = std::thread([this] {
        while (running) {
            checkAll();
            kclock::sleep_for(kCheckPeriod);
        }
    });
    poster_ = std::thread([this] {
        while (running) {
            displayAll();
            kclock::sleep_for(kDisplayPeriod);
        }
    });
}

void ChargerManager::JoinSystem() {
    for (std::thread* t : {&consumer_, &checker_, &poster_})
        if (t->joinable()) t->join();
}

void ChargerManager::stopSystem() {
    running = false;
    queue_.stop();
    JoinSystem();
    dispatching_ = false;
    workers_.clear();
}
