/*
 * Drives BeeBuzzer and checks what it leaves outside itself: the bytes in a FIFO placed at the
 * node's path and the waits it asks of the injected clock. Sequences run on a worker thread, so a
 * test starts one and polls isRunning() or the bytes before it compares. The clocks decide how
 * time passes: recorded, held until permitted, or real. A clock stands before the buzzer in each
 * test that has both, so that it outlives the worker sleeping in it.
 */
#include "services/bee_buzzer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "support/board_fixtures.h"
#include "support/fake_clock.h"

namespace {

using std::chrono::milliseconds;

// A FIFO in the board root standing in for the GPIO node: every "1" and "0" written to
// it is kept, in order.
class BuzzerTest : public BoardRootTest {
protected:
    void SetUp() override {
        std::filesystem::create_directories(root.file("proc/rp_gpio"));
        ASSERT_EQ(::mkfifo(root.file("proc/rp_gpio/beep").c_str(), 0600), 0);
        // Held open for reading, so the buzzer's non-blocking opens for writing succeed.
        fifo_ = ::open(root.file("proc/rp_gpio/beep").c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(fifo_, 0);
    }
    void TearDown() override {
        if (fifo_ >= 0) ::close(fifo_);
    }

    // Everything written since the last call.
    std::string written() {
        char buf[4096];
        // The read end is non-blocking: read gives 0 when no writer has the FIFO open and -1 when
        // one has but nothing is queued, and either ends the loop.
        ssize_t n;
        while ((n = ::read(fifo_, buf, sizeof buf)) > 0) seen_.append(buf, static_cast<size_t>(n));
        // All of seen_ comes back, earlier reads included, so results grow from call to call until
        // a test clears seen_.
        return seen_;
    }

    // Waits until pred holds, at most for a time no loaded machine reaches.
    template <typename Pred>
    bool eventually(Pred pred) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(milliseconds(1));
        }
        return true;
    }

    int fifo_ = -1;
    std::string seen_;
};

// One or more beeps ("10") followed by one or more off writes: a sequence that ended off.
bool beeps_then_off(const std::string& bytes) {
    // i stops at the first pair that is not "10". For "101000" that is 4 and the rest is "00", so
    // the result is true; "1010" fails because nothing follows the pairs, and an empty text
    // because i stays 0.
    size_t i = 0;
    while (bytes.compare(i, 2, "10") == 0) i += 2;
    return i > 0 && i < bytes.size() && bytes.find_first_not_of('0', i) == std::string::npos;
}

// A fake clock whose sleeps wait for permission: the test decides how far a sequence gets.
class GatedClock : public FakeClock {
public:
    // The wait is recorded by FakeClock after it has passed the gate, so a held sleep is not yet
    // in sleeps(). The inner block releases the gate lock before that call.
    void sleep_for(milliseconds d) override {
        {
            std::unique_lock<std::mutex> lock(gate_mutex_);
            ++waiting_;
            gate_.notify_all();
            gate_.wait(lock, [this] { return permits_ != 0; });
            --waiting_;
            if (permits_ > 0) --permits_;
        }
        FakeClock::sleep_for(d);
    }
    // Lets n more sleeps pass; -1 lets every sleep pass from now on.
    void allow(int n) {
        std::lock_guard<std::mutex> lock(gate_mutex_);
        // Permits add up and stay for sleeps that come later. A positive n after allow(-1) would
        // replace the unlimited state with a count, -1 + 2 being 1.
        permits_ = n < 0 ? -1 : permits_ + n;
        gate_.notify_all();
    }
    // Waits until a sleep is held at the gate.
    void wait_until_held() {
        std::unique_lock<std::mutex> lock(gate_mutex_);
        // A sleeper that has a permit but has not woken still counts in waiting_, so zero permits
        // is required as well. After allow(6) this returns once six sleeps have passed and the
        // seventh stands at the gate.
        gate_.wait(lock, [this] { return waiting_ > 0 && permits_ == 0; });
    }

private:
    std::mutex gate_mutex_;
    std::condition_variable gate_;
    int permits_ = 0;
    int waiting_ = 0;
};

// Real time, and a count of the threads that slept in it and have ended since.
class ExitWatchClock : public kclock::Clock {
public:
    ExitWatchClock() { kclock::set_clock(this); }
    ~ExitWatchClock() override { kclock::set_clock(nullptr); }
    kclock::time_point steady_now() override { return std::chrono::steady_clock::now(); }
    std::time_t wall_now() override { return std::time(nullptr); }
    void sleep_for(milliseconds d) override {
        struct Watch {
            std::atomic<int>* ended;
            ~Watch() { ++*ended; }  // at the end of the thread
        };
        // Built on a thread's first sleep here and destroyed when that thread exits, so a thread
        // counts once however often it sleeps. It points into this clock, which must therefore
        // outlive the thread.
        thread_local Watch watch{&ended_};
        (void)watch;
        std::this_thread::sleep_for(d);
    }
    int sleepers_ended() const { return ended_.load(); }

private:
    std::atomic<int> ended_{0};
};

TEST_F(BuzzerTest, ANewBuzzerIsDisabledAndRefusesToStart) {
    BeeBuzzer buzzer("/proc/rp_gpio/beep");
    EXPECT_FALSE(buzzer.getBeepState());
    EXPECT_EQ(buzzer.start(250, 250, 2000), 0);
    EXPECT_FALSE(buzzer.isRunning());
    EXPECT_EQ(written(), "");
    buzzer.setBeepState(2);
    EXPECT_FALSE(buzzer.getBeepState()) << "only 1 enables";
    EXPECT_EQ(buzzer.start(250, 250, 2000), 0);
}

TEST_F(BuzzerTest, ASequenceRunsWholePeriodsUntilTheTotalAndEndsOff) {
    // The total is rounded up to whole periods of on plus off. With 100, 300 and 1000 a period is
    // 400 ms, so three run, 1200 ms in all; each writes "10" and a final "0" closes the sequence,
    // giving "1010100".
    struct Case {
        int on, off, total;
        const char* bytes;
        std::vector<int> sleeps;
    } cases[] = {
        {250, 250, 2000, "101010100", {250, 250, 250, 250, 250, 250, 250, 250}},
        {1000, 0, 2000, "10100", {1000, 0, 1000, 0}},
        {100, 300, 1000, "1010100", {100, 300, 100, 300, 100, 300}},
        {300, 200, 1, "100", {300, 200}},
    };
    for (const auto& c : cases) {
        FakeClock clock;
        BeeBuzzer buzzer("/proc/rp_gpio/beep");
        buzzer.setBeepState(1);
        ASSERT_EQ(buzzer.start(c.on, c.off, c.total), 1);
        ASSERT_TRUE(eventually([&] { return !buzzer.isRunning(); }));
        seen_.clear();
        EXPECT_EQ(written(), c.bytes) << c.on << "/" << c.off << "/" << c.total;
        std::vector<int> sleeps;
        for (auto d : clock.sleeps()) sleeps.push_back(static_cast<int>(d.count()));
        EXPECT_EQ(sleeps, c.sleeps) << c.on << "/" << c.off << "/" << c.total;
    }
}

TEST_F(BuzzerTest, AStartDuringASequenceIsDroppedAndOneAfterItRuns) {
    GatedClock clock;
    BeeBuzzer buzzer("/proc/rp_gpio/beep");
    buzzer.setBeepState(1);
    ASSERT_EQ(buzzer.start(250, 250, 2000), 1);
    clock.wait_until_held();
    EXPECT_TRUE(buzzer.isRunning());
    EXPECT_EQ(buzzer.start(100, 100, 100), 0);
    clock.allow(-1);
    ASSERT_TRUE(eventually([&] { return !buzzer.isRunning(); }));
    EXPECT_EQ(written(), "101010100") << "the dropped request left no trace";

    ASSERT_EQ(buzzer.start(100, 100, 100), 1) << "the finished worker is joined and a new one starts";
    ASSERT_TRUE(eventually([&] { return !buzzer.isRunning(); }));
    EXPECT_EQ(written(), "101010100100");
}

TEST_F(BuzzerTest, WithoutATotalItBeepsUntilStopped) {
    GatedClock clock;
    BeeBuzzer buzzer("/proc/rp_gpio/beep");
    buzzer.setBeepState(1);
    ASSERT_EQ(buzzer.start(200, 800, 0), 1);
    clock.allow(6);  // three whole periods, far past any total
    ASSERT_TRUE(eventually([&] { return written() == "1010101"; })) << written();
    clock.wait_until_held();

    // stop() does not return while the worker is held at the gate, so it needs its own thread.
    // isRunning() turns false before the gate opens, so the worker finds the stop when it wakes.
    std::thread stopper([&] { buzzer.stop(); });
    ASSERT_TRUE(eventually([&] { return !buzzer.isRunning(); }));
    clock.allow(-1);
    stopper.join();
    EXPECT_EQ(written(), "1010101000") << "the cut on phase, the worker's last write and the stop's";
    EXPECT_EQ(clock.sleeps().size(), 7u) << "no sleep after the stop was seen";
}

TEST_F(BuzzerTest, DisablingEndsASequenceAfterTheCurrentPhaseWithTheBuzzerOff) {
    GatedClock clock;
    BeeBuzzer buzzer("/proc/rp_gpio/beep");
    buzzer.setBeepState(1);
    ASSERT_EQ(buzzer.start(200, 800, 0), 1);
    clock.wait_until_held();  // in the first on phase

    std::thread disabler([&] { buzzer.setBeepState(0); });
    // Waiting for the flag before opening the gate fixes the order: the worker wakes to a disabled
    // buzzer.
    ASSERT_TRUE(eventually([&] { return !buzzer.getBeepState(); }));
    clock.allow(-1);
    disabler.join();
    EXPECT_FALSE(buzzer.isRunning());
    EXPECT_TRUE(beeps_then_off(written()) && written().find('1', 1) == std::string::npos) << written();
    ASSERT_EQ(clock.sleeps().size(), 1u) << "no off phase after the disable";
    EXPECT_EQ(buzzer.start(200, 800, 0), 0) << "disabled";
}

TEST_F(BuzzerTest, StopWithoutASequenceWritesNothing) {
    BeeBuzzer buzzer("/proc/rp_gpio/beep");
    buzzer.setBeepState(1);
    buzzer.stop();
    buzzer.setBeepState(0);
    EXPECT_EQ(written(), "");
}

TEST_F(BuzzerTest, DestroyingTheBuzzerEndsItsSequence) {
    ExitWatchClock clock;
    auto buzzer = std::make_unique<BeeBuzzer>("/proc/rp_gpio/beep");
    buzzer->setBeepState(1);
    ASSERT_EQ(buzzer->start(2, 2, 0), 1);  // real time, endless
    ASSERT_TRUE(eventually([&] { return written().size() >= 4; }));
    buzzer.reset();
    // Thread-local objects are destroyed before a join returns, so a count of 1 right after
    // reset() shows the worker was waited for.
    EXPECT_EQ(clock.sleepers_ended(), 1) << "the worker has ended when the destructor returns: it writes no more";
    const std::string at_end = written();
    EXPECT_TRUE(beeps_then_off(at_end)) << at_end;
}

TEST_F(BuzzerTest, AMissingNodeKeepsTheTiming) {
    FakeClock clock;
    BeeBuzzer buzzer("/proc/rp_gpio/none");
    EXPECT_FALSE(buzzer.writeNode(1));
    buzzer.setBeepState(1);
    ASSERT_EQ(buzzer.start(250, 250, 1000), 1);
    ASSERT_TRUE(eventually([&] { return !buzzer.isRunning(); }));
    // Two periods of 500 ms make four sleeps, though no write reaches a node.
    EXPECT_EQ(clock.sleeps().size(), 4u);
    EXPECT_EQ(written(), "");
}

}  // namespace
