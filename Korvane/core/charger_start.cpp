#include "core/charger_start.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "app/app_multi_charger_main.h"
#include "app/display_scroller.h"
#include "base/log.h"
#include "charging/charging_channel.h"
#include "records/run_record_writer.h"
#include "records/template_conv.h"
#include "storage/sqlite_db.h"

namespace {

// Whatever the plug-in left switched on when it last ended (it may have stopped while
// charging), every channel's modules are commanded off and its relay opened before a channel
// can start: each channel does it on a thread of its own, side by side with the others, and
// holds its operations from before the manager is published until it is done, so that a
// start from the pages waits for it. A refusal leaves the channel in fault, retried once a
// second as any switch-off.
class StartUpSwitchOff {
public:
    explicit StartUpSwitchOff(const ChargerManager& manager) {
        for (int i = 0; i < kChannelCount; ++i) {
            auto channel = manager.getChannel(i);
            if (!channel) continue;
            ++expected_;
            threads_.emplace_back([this, channel] { channel->switchOffAtStart([this] { held(); }); });
        }
        std::unique_lock<std::mutex> lock(mutex_);
        all_held_.wait(lock, [this] { return held_ == expected_; });
    }
    ~StartUpSwitchOff() {
        for (auto& t : threads_) t.join();
    }
    StartUpSwitchOff(const StartUpSwitchOff&) = delete;
    StartUpSwitchOff& operator=(const StartUpSwitchOff&) = delete;

private:
    void held() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++held_;
        }
        all_held_.notify_one();
    }

    std::mutex mutex_;  // held_
    std::condition_variable all_held_;
    int held_ = 0;
    int expected_ = 0;
    std::vector<std::thread> threads_;
};

}  // namespace

std::shared_ptr<ChargerManager> charger_start(RunRecordWriter& records,
                                              const std::array<ChargingPorts, kChannelCount>& ports,
                                              const std::shared_ptr<DisplayScroller>& scroller) {
    // The runs that a previous start left open are closed before any channel can start one.
    records.start_up();
    auto manager = std::make_shared<ChargerManager>();
    for (int i = 0; i < kChannelCount; ++i) {
        const ChargingPorts& own = ports[static_cast<size_t>(i)];
        auto channel = std::make_shared<ChargingChannel>(i, own);
        TemplateParameters p;
        auto stored = SqliteDbHolder::Instance().MultiChgGetEvent(i + 1, 1);
        if (!stored) {
            klog::warn("mlti_chg_template_overview_display multi_chg error:%d,%d", i + 1, 1);
        } else {
            template_conv(&p, stored, own.group_max_current);
            channel->setTemplateConfig(p);
        }
        manager->addChannel(channel);
    }
    const StartUpSwitchOff switch_off(*manager);
    // The pages' scroller, advanced by the manager's display poster.
    publish_display_scroller(scroller);
    attach_display_scroller(*manager);
    // Published complete, its workers running: the pages never see a list being filled.
    publish_charger_manager(manager);
    return manager;
}
