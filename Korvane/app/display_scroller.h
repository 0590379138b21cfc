// Automatic channel scrolling of the charger main page: 20 s after the last key it enters
// scroll mode and from then on steps, every few seconds, to the next charging channel and
// has the page show it. Any key on the charger pages ends scroll mode.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "base/clock.h"

class ChargerManager;

// Scroll parameters: is_ready 1 while scroll mode is active, is_enable the scroll switch,
// time the seconds between two steps.
struct DisplayScroll {
    int32_t is_ready;
    int32_t is_enable;
    int32_t time;
};

class DisplayScroller {
public:
    using Callback = std::function<void(unsigned char)>;
    // The state (ChannelState) of the channel at a position.
    using StateQuery = std::function<int(unsigned char)>;

    static constexpr int kKeyIdleSeconds = 20;

    // Handed the callback that shows a channel and the query of a channel's state (the
    // charger main page's, make_display_scroller). Without a callback a step shows nothing;
    // without a query no channel counts as charging.
    DisplayScroller(Callback callback, StateQuery query);

    void setParams(const DisplayScroll& params);
    DisplayScroll getParams() const;
    void setTotalChannels(unsigned char count);
    void onKeyPress();
    // The periodic step, from the charger manager's display poster.
    void update();
    void getStatus(int& to_scroll_mode, int& to_next_step, unsigned char& channel) const;
    void setDisplayCallback(Callback callback);
    unsigned char getCurrentChannel() const;
    void setCurrentChannel(unsigned char channel);
    void resetKeyTimer();
    void resetScrollTimer();

private:
    int seconds_since(kclock::time_point t) const;

    DisplayScroll m_params{0, 0, 5};
    uint8_t current_channel_ = 0;
    uint8_t channel_count_ = 3;
    Callback callback_;
    StateQuery state_query_;
    kclock::time_point key_timer_;
    kclock::time_point scroll_timer_;
    // Guards every member. Lock order: this mutex before any channel mutex; update holds it
    // across the channel-state queries and the callback, which take channel mutexes only.
    mutable std::mutex mutex_;
};

// The one scroller, created by the charging start-up; empty before. Published and
// read atomically: use the two functions below, never the variable itself.
extern std::shared_ptr<DisplayScroller> gScroller;
std::shared_ptr<DisplayScroller> display_scroller();
void publish_display_scroller(std::shared_ptr<DisplayScroller> scroller);
// Has the manager's display thread update the published scroller after each pass over the
// channels' records (before the manager starts).
void attach_display_scroller(ChargerManager& manager);
