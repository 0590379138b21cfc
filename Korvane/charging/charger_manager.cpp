/*
 * Runs the charging channels on threads and moves packets to them. Packets arrive through
 * push_hardware_packet; before startSystem they wait in queue_, after it they go straight to the
 * ChannelWorker at the packet's channel position. A worker handles its channel's packets and
 * time-out checks one at a time, while the checker thread only posts checks and the poster thread
 * calls the channels' display method itself. startSystem builds the workers before it raises
 * dispatching_, and stopSystem joins the three threads before it destroys the workers, because the
 * consumer and the checker post to them.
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

std::shared_ptr<ChargerManager> g_charger_manager;

namespace {
constexpr std::chrono::milliseconds kCheckPeriod{1000};
constexpr std::chrono::milliseconds kDisplayPeriod{500};
}  // namespace

// The thread of one channel: its packets in the order they came, and its time-out check.
// A check asked for while one is still waiting is not queued twice.
class ChannelWorker {
public:
    explicit ChannelWorker(std::shared_ptr<ChargingChannel> channel)
        : channel_(std::move(channel)), thread_([this] { run(); }) {}
    // Tasks still queued are dropped, since run looks at stopped_ before it takes the next one. A
    // task already in hand is finished first, so the join can last as long as one channel
    // operation.
    ~ChannelWorker() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopped_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

    void post(const HardwareDataPacket& packet) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            tasks_.push_back(Task{false, packet});
        }
        wake_.notify_one();
    }

    void post_check() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The flag falls when the check is taken off the queue, not when it ends, so a check
            // asked for while one is running is queued again. A slow channel thus holds at most
            // one waiting check.
            if (check_queued_) return;
            check_queued_ = true;
            tasks_.push_back(Task{true, {}});
        }
        wake_.notify_one();
    }

private:
    struct Task {
        bool check;
        HardwareDataPacket packet;
    };

    void run() {
        for (;;) {
            Task task;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return stopped_ || !tasks_.empty(); });
                if (stopped_) return;
                task = tasks_.front();
                tasks_.pop_front();
                if (task.check) check_queued_ = false;
            }
            // Handled after the lock is released, so producers can post while the channel is busy.
            if (task.check)
                channel_->checkTimeout();
            else
                channel_->handleHardwareUpdate(task.packet);
        }
    }

    std::shared_ptr<ChargingChannel> channel_;
    std::mutex mutex_;  // the members below
    std::condition_variable wake_;
    std::deque<Task> tasks_;
    bool check_queued_ = false;
    bool stopped_ = false;
    std::thread thread_;  // last: it starts once everything above is in place
};

std::shared_ptr<ChargerManager> charger_manager() { return std::atomic_load(&g_charger_manager); }

void publish_charger_manager(std::shared_ptr<ChargerManager> manager) {
    std::atomic_store(&g_charger_manager, std::move(manager));
}

bool push_hardware_packet(const HardwareDataPacket& packet) {
    // The local pointer keeps the manager alive for the whole push, even if another one is
    // published meanwhile.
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
    // workers_ has one entry per channel position, empty where the channel is empty, so the
    // getChannel test covers both the range and the null worker.
    if (getChannel(position)) workers_[static_cast<size_t>(position)]->post(packet);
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
    for (auto& c : channels_) workers_.push_back(c ? std::make_unique<ChannelWorker>(c) : nullptr);
    // Release pairs with the acquire in onHardwareDataPush: a producer that sees true also sees
    // the finished workers_. Raised earlier, it would let a producer index a vector that is still
    // growing.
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
    // The checker and the poster look at running only after their sleep, so the join below can
    // take up to about kCheckPeriod.
    running = false;
    queue_.stop();
    JoinSystem();
    dispatching_ = false;
    workers_.clear();
}
