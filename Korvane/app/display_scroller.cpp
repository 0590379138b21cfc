#include "app/display_scroller.h"

#include <algorithm>
#include <atomic>
#include <iostream>
#include <utility>

#include "base/console_line.h"
#include "base/log.h"
#include "charging/charger_manager.h"
#include "charging/charging_channel.h"

std::shared_ptr<DisplayScroller> gScroller;

std::shared_ptr<DisplayScroller> display_scroller() { return std::atomic_load(&gScroller); }

void publish_display_scroller(std::shared_ptr<DisplayScroller> scroller) {
    std::atomic_store(&gScroller, std::move(scroller));
}

void attach_display_scroller(ChargerManager& manager) {
    // The scroller is looked up afresh on each pass. The local shared_ptr keeps it alive until
    // update() returns, even if another is published meanwhile; with none published the pass does
    // nothing.
    manager.setDisplayPass([] {
        if (auto scroller = display_scroller()) scroller->update();
    });
}

DisplayScroller::DisplayScroller(Callback callback, StateQuery query)
    : callback_(std::move(callback)),
      state_query_(query ? std::move(query) : StateQuery([](unsigned char) { return CHANNEL_IDLE; })),
      key_timer_(kclock::steady_now()),
      scroll_timer_(key_timer_) {
    klog::debug(
        "DisplayScroller 111====================== m_params.is_ready:%d m_params.is_enable:%d "
        "m_params.time:%d",
        m_params.is_ready, m_params.is_enable, m_params.time);
}

int DisplayScroller::seconds_since(kclock::time_point t) const {
    // The cast drops fractions: 19.9 s counts as 19, so a limit of 20 is met only after 20 full
    // seconds.
    return static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(kclock::steady_now() - t).count());
}

void DisplayScroller::setParams(const DisplayScroll& params) {
    std::lock_guard<std::mutex> lock(mutex_);
    m_params = params;
    // Switching off also leaves scroll mode. With the switch on, the caller's is_ready is kept, so
    // passing 1 skips the idle wait in update().
    if (m_params.is_enable == 0) {
        m_params.is_ready = 0;
        klog::debug(
            "DisplayScroller setParams ====================== m_params.is_ready:%d m_params.is_enable:%d "
            "m_params.time:%d",
            m_params.is_ready, m_params.is_enable, m_params.time);
    }
}

DisplayScroll DisplayScroller::getParams() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return m_params;
}

void DisplayScroller::setTotalChannels(unsigned char count) {
    // Together with the next check this keeps channel_count_ at least 1 and current_channel_ below
    // it. Going from 3 channels to 2 while on channel 2 moves to channel 0, without a callback.
    if (count == 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    channel_count_ = count;
    if (current_channel_ >= channel_count_) current_channel_ = 0;
}

void DisplayScroller::onKeyPress() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The timer and is_ready change under one lock. If update() could see is_ready 0 with the old
    // timer, it would enter scroll mode again at once.
    key_timer_ = kclock::steady_now();
    m_params.is_ready = 0;
    klog::info("按键退出滚屏模式,重新开始 %d 秒无按键计时", kKeyIdleSeconds);
}

void DisplayScroller::update() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (m_params.is_enable == 0) return;
    if (m_params.is_ready == 0) {
        if (seconds_since(key_timer_) < kKeyIdleSeconds) return;
        m_params.is_ready = 1;
        // Entering scroll mode shows the current channel as it is, charging or not. The search for
        // a charging one starts a full m_params.time later.
        scroll_timer_ = kclock::steady_now();
        if (callback_) {
            klog::info("+++++++++++++++++++++++++++ 时间到进入滚屏模式 ++++++++++++++++++++++++++++");
            callback_(current_channel_);
        }
        ConsoleLine(std::cout) << "[状态] " << kKeyIdleSeconds << "秒无按键，进入滚屏模式";
        return;
    }
    if (seconds_since(scroll_timer_) < m_params.time) return;
    // The next charging channel after the current one; with none charging the search comes
    // round to the current channel again.
    for (uint8_t i = 0; i < channel_count_; ++i) {
        // Advancing before the query puts the current channel last in the search. With 3 channels,
        // current 1 and only 0 charging, it tries 2, then stops at 0; with none charging it goes
        // 2, 0, 1.
        current_channel_ = static_cast<uint8_t>((current_channel_ + 1) % channel_count_);
        if (state_query_(current_channel_) == CHANNEL_CHARGING) break;
    }
    if (callback_) callback_(current_channel_);
    scroll_timer_ = kclock::steady_now();
}

void DisplayScroller::getStatus(int& to_scroll_mode, int& to_next_step, unsigned char& channel) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // 12 s after the last key this gives 8, and from 20 s on it stays 0.
    to_scroll_mode = std::max(0, kKeyIdleSeconds - seconds_since(key_timer_));
    // With time 5, 3 s after a step gives 2 and 5 s gives 0. The value -1 means scroll mode is off
    // or the step is overdue by a second or more.
    to_next_step = m_params.is_ready ? std::max(-1, m_params.time - seconds_since(scroll_timer_)) : -1;
    channel = current_channel_;
}

void DisplayScroller::setDisplayCallback(Callback callback) {
    if (!callback) return;
    std::lock_guard<std::mutex> lock(mutex_);
    callback_ = std::move(callback);
}

unsigned char DisplayScroller::getCurrentChannel() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return current_channel_;
}

void DisplayScroller::setCurrentChannel(unsigned char channel) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A channel out of range is ignored without a callback. A valid one leaves both timers and
    // is_ready alone, so active scrolling carries on from it.
    if (channel >= channel_count_) return;
    current_channel_ = channel;
    if (callback_) callback_(current_channel_);
}

void DisplayScroller::resetKeyTimer() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Unlike onKeyPress() this leaves is_ready alone, so an active scroll mode continues.
    key_timer_ = kclock::steady_now();
}

void DisplayScroller::resetScrollTimer() {
    std::lock_guard<std::mutex> lock(mutex_);
    scroll_timer_ = kclock::steady_now();
}
