#include "charging/charger_manager.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "app/display_scroller.h"
#include "base/clock.h"
#include "base/log.h"
#include "charging/charging_channel.h"
#include "core/korvane.h"
#include "records/iface_settings.h"
#include "storage/sqlite_db.h"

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
    ~ChannelWorker() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopped_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

    void post(HardwareDataPacket&& packet) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            tasks_.push_back(Task{false, std::move(packet)});
        }
        wake_.notify_one();
    }

    void post_check() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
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
                task = std::move(tasks_.front());
                tasks_.pop_front();
                if (task.check) check_queued_ = false;
            }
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

bool push_hardware_packet(HardwareDataPacket&& packet) {
    auto manager = charger_manager();
    if (!manager) return false;
    manager->onHardwareDataPush(std::move(packet));
    return true;
}

ChargerManager::ChargerManager() = default;

ChargerManager::~ChargerManager() { stopSystem(); }

void ChargerManager::addChannel(std::shared_ptr<ChargingChannel> channel) { channels_.push_back(std::move(channel)); }

std::shared_ptr<ChargingChannel> ChargerManager::getChannel(int position) const {
    if (position < 0 || position >= static_cast<int>(channels_.size())) return nullptr;
    return channels_[static_cast<size_t>(position)];
}

void ChargerManager::onHardwareDataPush(HardwareDataPacket&& packet) {
    // Once the workers run, a packet goes straight to its channel's worker: no other
    // thread stands between a device frame and its channel's limit checks.
    if (dispatching_.load(std::memory_order_acquire)) {
        route(std::move(packet));
        return;
    }
    queue_.push(std::move(packet));
}

void ChargerManager::route(HardwareDataPacket&& packet) {
    const int position = packet.channelId;
    if (getChannel(position)) workers_[static_cast<size_t>(position)]->post(std::move(packet));
}

bool ChargerManager::consumeOne() {
    HardwareDataPacket packet;
    if (!queue_.pop(packet)) return false;
    if (!workers_.empty())
        route(std::move(packet));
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
    if (auto scroller = display_scroller()) scroller->update();
}

void ChargerManager::startSystem() {
    running = true;
    publish_display_scroller(std::make_shared<DisplayScroller>());
    for (auto& c : channels_) workers_.push_back(c ? std::make_unique<ChannelWorker>(c) : nullptr);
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

unsigned convertChgMode(unsigned chg_mode) { return chg_mode <= 3 ? chg_mode : 0; }

void template_conv(TemplateParameters* d, const boost::shared_ptr<wmb_multi_chg>& t) {
    if (!d || !t) return;
    klog::info("使用模板:%d 通道号:%d  模板编号:%d", t->id, t->channel_id, t->template_no);
    d->template_no = t->template_no;
    d->bat_group_type = t->bat_group_type;
    d->bat_group_min_vol = t->bat_group_min_vol;
    d->bat_group_max_vol = t->bat_group_max_vol;
    d->bat_size = t->bat_size;
    d->chg_mode = convertChgMode(t->chg_mode);
    d->equ_chg_vol = static_cast<float>(t->equ_cha_val) / 10.0f;
    d->float_chg_vol = static_cast<float>(t->float_chg_val) / 10.0f;
    d->chg_cur = static_cast<float>(t->chg_cur) / 10.0f;
    d->chg_time = t->chg_time * 60u;
    d->chg_cap = static_cast<float>(t->chg_size) / 10.0f;
    d->chg_rate = t->chg_rate;
    d->chg_cut_rate = t->chg_cut_rate;
    d->eqf_chg_ratio = t->eqf_chg_ratio;
    d->first_chg_rate = t->first_chg_rate;

    const set_system_data system = set_system.get();
    const set_system_mchg_data mchg = set_system_mchg.get();
    const bool known_channel = t->channel_id >= 1 && t->channel_id <= 3;
    if (known_channel) {
        d->group_max_cur = static_cast<uint32_t>(gKorvane ? gKorvane->chg_group_max_cur(t->channel_id - 1) : 0);
        klog::info("通道 %d 最大电流 %d", t->channel_id - 1, d->group_max_cur);
    } else {
        klog::warn("template_conv: 模板通道号 %d 无效, 保留最大电流 %d 与保护电流 %f", t->channel_id, d->group_max_cur,
                   d->protect_cur);
    }
    d->protect_temp = static_cast<float>(system.env_temp_protect);
    d->protect_vol = static_cast<float>(system.vol_protect);
    if (known_channel) {
        const uint16_t prot[3] = {mchg.chg1_cur_prot, mchg.chg2_cur_prot, mchg.chg3_cur_prot};
        d->protect_cur = static_cast<float>(prot[t->channel_id - 1]);
    }
    klog::info("保护电流 %f", d->protect_cur);
    d->save_interval = static_cast<uint32_t>(system.data_save_time);
    for (auto& timeout : d->data_timeout) timeout = 60;
    d->temp_comp_switch = mchg.temp_comp_switch;
    d->temp_bat_type = mchg.temp_bat_type;
    d->temp_bat_num = mchg.temp_bat_num;
}

std::shared_ptr<ChargerManager> charger_start() {
    auto manager = std::make_shared<ChargerManager>();
    for (int i = 0; i < kChannelCount; ++i) {
        auto channel = std::make_shared<ChargingChannel>(i);
        TemplateParameters p;
        auto stored = SqliteDbHolder::Instance().MultiChgGetEvent(i + 1, 1);
        if (!stored) {
            klog::warn("mlti_chg_template_overview_display multi_chg error:%d,%d", i + 1, 1);
        } else {
            template_conv(&p, stored);
            channel->setTemplateConfig(p);
        }
        manager->addChannel(channel);
    }
    // Published complete and running: the pages and the producers never see a list being
    // filled, and every packet goes to a worker.
    manager->startSystem();
    publish_charger_manager(manager);
    return manager;
}

int charger_main() {
    charger_start()->JoinSystem();
    return 0;
}
