// The display scroller on a stepped clock: when scroll mode begins, which channel each step
// shows, and how keys and the settings end it.
#include "app/display_scroller.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "charging/charging_channel.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The scrollers that make() returns call back into this fixture: `shown` collects the channel of
// each display callback in order, and `charging` is looked up at the moment of each query, so a
// test may change it after make(). The callbacks hold `this`, so a scroller must not outlive the
// test body.
class Scroller : public ::testing::Test {
protected:
    // A scroller whose channels in `charging` report CHANNEL_CHARGING.
    DisplayScroller make() {
        return DisplayScroller([this](unsigned char c) { shown.push_back(c); },
                               [this](unsigned char c) { return charging.count(c) ? CHANNEL_CHARGING : CHANNEL_IDLE; });
    }
    // The fields in order are is_ready, the on/off switch and the step time in seconds; is_ready
    // starts at 0 so that only update() can bring scroll mode about.
    static DisplayScroll enabled(int time = 5) { return DisplayScroll{0, 1, time}; }
    // Steps the clock by a whole number of seconds and runs one update.
    void after(DisplayScroller& s, seconds d) {
        // The clock moves first, so the single update sees the whole wait at once; with 0 seconds
        // it is a bare update.
        clock.advance(d);
        s.update();
    }

    FakeClock clock;
    std::vector<unsigned char> shown;
    std::set<unsigned char> charging;
};

// The first hour runs on the settings a new scroller starts with, the second on settings that are
// explicitly off.
TEST_F(Scroller, DisabledScrollerNeverActs) {
    DisplayScroller s = make();
    after(s, seconds(3600));
    s.setParams(DisplayScroll{1, 0, 3});  // disabling clears is_ready too
    after(s, seconds(3600));
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(s.getParams().is_ready, 0);
}

TEST_F(Scroller, ScrollModeBeginsTwentySecondsAfterTheLastKey) {
    DisplayScroller s = make();
    s.setParams(enabled());
    clock.advance(seconds(19) + milliseconds(999));
    s.update();
    EXPECT_TRUE(shown.empty()) << "19.999 s is 19 whole seconds";
    clock.advance(milliseconds(1));
    s.update();
    // `charging` is empty here, so entering shows the current channel 0 without searching for a
    // charging one.
    EXPECT_EQ(shown, (std::vector<unsigned char>{0}));
    EXPECT_EQ(s.getParams().is_ready, 1);
    after(s, seconds(0));
    EXPECT_EQ(shown.size(), 1u) << "entering is one callback; the first step waits for the step time";
}

TEST_F(Scroller, StepsVisitOnlyChargingChannels) {
    struct Case {
        std::set<unsigned char> charging;
        unsigned char start;
        std::vector<unsigned char> steps;
        const char* why;
    };
    // With 0 and 2 charging and a start at 0, the search passes 1 and stops at 2, then wraps round
    // to 0, then reaches 2 again. With none charging and a start at 1 it tries 2 and 0 and ends on
    // 1.
    const std::vector<Case> cases = {
        {{0, 2}, 0, {2, 0, 2}, "channel 1 is skipped"},
        {{}, 1, {1, 1}, "none charging: the search comes round to the same channel"},
        {{0, 1, 2}, 2, {0, 1, 2}, "all charging: in turn, wrapping after the last"},
        {{1}, 1, {1}, "the only charging channel is shown again"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        shown.clear();
        charging = c.charging;
        // The clock runs on from case to case, so a new scroller keeps the previous case's mode
        // and channel out of this one.
        DisplayScroller s = make();
        s.setCurrentChannel(c.start);
        s.setParams(enabled(5));
        after(s, seconds(20));
        ASSERT_EQ(shown, (std::vector<unsigned char>{c.start, c.start}));  // set, then scroll mode
        shown.clear();
        // Each round is 4 s + 1 s, exactly the step time of 5 s; before its last second only the i
        // earlier steps have been shown.
        for (size_t i = 0; i < c.steps.size(); ++i) {
            after(s, seconds(4));
            EXPECT_EQ(shown.size(), i) << "4 s is before the step time";
            after(s, seconds(1));
        }
        EXPECT_EQ(shown, c.steps);
    }
}

TEST_F(Scroller, AKeyEndsScrollModeAndRestartsTheWait) {
    DisplayScroller s = make();
    s.setParams(enabled(3));
    after(s, seconds(20));
    ASSERT_EQ(s.getParams().is_ready, 1);
    int to_scroll = 0, to_step = 0;
    // 9 is no channel of the scroller, so the 0 expected below can only have been written by
    // getStatus.
    unsigned char channel = 9;
    s.getStatus(to_scroll, to_step, channel);
    EXPECT_EQ(to_scroll, 0);
    EXPECT_EQ(to_step, 3);

    // Capturing starts after scroll mode was entered, so the one info line counted is the key
    // press's own.
    LogCapture log;
    s.onKeyPress();
    EXPECT_EQ(log.texts(spdlog::level::info).size(), 1u);
    s.getStatus(to_scroll, to_step, channel);
    EXPECT_EQ(to_scroll, 20);
    EXPECT_EQ(to_step, -1);
    EXPECT_EQ(channel, 0);
    shown.clear();
    after(s, seconds(19));
    EXPECT_TRUE(shown.empty());
    // 19 s + 1 s make 20 s counted from the key, not from the scroller's start.
    after(s, seconds(1));
    EXPECT_EQ(shown.size(), 1u);
}

TEST_F(Scroller, LeavingScrollModeWithoutAKeyReentersAtOnce) {
    // The page's refresh hands the settings over again, which leaves scroll mode, but the
    // key timer stays where the last key put it.
    DisplayScroller s = make();
    s.setParams(enabled());
    // 25 s covers the wait of 20 s and a step time of 5 s, yet one update only enters scroll mode,
    // hence one callback.
    after(s, seconds(25));
    ASSERT_EQ(shown.size(), 1u);
    s.setParams(enabled());
    EXPECT_EQ(s.getParams().is_ready, 0);
    after(s, seconds(0));
    EXPECT_EQ(shown.size(), 2u);
    EXPECT_EQ(s.getParams().is_ready, 1);
}

TEST_F(Scroller, ChannelCountAndCurrentChannel) {
    DisplayScroller s = make();
    s.setCurrentChannel(2);
    s.setTotalChannels(0);
    EXPECT_EQ(s.getCurrentChannel(), 2) << "a count of 0 is ignored";
    s.setTotalChannels(2);
    EXPECT_EQ(s.getCurrentChannel(), 0) << "a current channel beyond the count restarts at 0";
    // The first setCurrentChannel(2) was within the count and has already called back, so the list
    // is emptied before the refused call.
    shown.clear();
    s.setCurrentChannel(2);
    EXPECT_EQ(s.getCurrentChannel(), 0);
    EXPECT_TRUE(shown.empty()) << "a channel beyond the count is ignored without a callback";
    s.setCurrentChannel(1);
    EXPECT_EQ(shown, (std::vector<unsigned char>{1}));
}

// setCurrentChannel serves as the probe because it calls back at once, without settings or clock
// steps.
TEST_F(Scroller, EmptyCallbacksAreRefused) {
    DisplayScroller s = make();
    s.setDisplayCallback(nullptr);
    s.setCurrentChannel(1);
    EXPECT_EQ(shown, (std::vector<unsigned char>{1})) << "the old callback stays";
    std::vector<unsigned char> other;
    s.setDisplayCallback([&](unsigned char c) { other.push_back(c); });
    s.setCurrentChannel(2);
    EXPECT_EQ(other, (std::vector<unsigned char>{2}));
}

// With nothing to call back, the mode and the current channel are the only evidence: the step at 5
// s tries 2 and 0, finds neither charging and ends on 1.
TEST_F(Scroller, AScrollerHandedNeitherCallbackScrollsWithoutShowingAnything) {
    DisplayScroller s(nullptr, nullptr);
    s.setCurrentChannel(1);
    s.setParams(enabled(5));
    after(s, seconds(20));
    EXPECT_EQ(s.getParams().is_ready, 1);
    after(s, seconds(5));
    EXPECT_EQ(s.getCurrentChannel(), 1) << "without a query no channel is charging";
}

}  // namespace
