// A clock that moves only when told: sleeping advances it at once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/clock.h"

class FakeClock : public kclock::Clock {
public:
    // Installs itself as the plug-in's clock; the destructor restores the system clock.
    explicit FakeClock(std::time_t wall_start = 1767225600 /* 2026-01-01 00:00:00 UTC */);
    ~FakeClock() override;

    kclock::time_point steady_now() override;
    std::time_t wall_now() override;
    void sleep_for(std::chrono::milliseconds d) override;
    // Waits on this clock look at it again every millisecond, so that advance() is seen.
    std::chrono::nanoseconds wait_slice(std::chrono::nanoseconds d) override;

    void advance(std::chrono::milliseconds d);
    std::vector<std::chrono::milliseconds> sleeps() const;  // every sleep asked for, in order
    // Runs on the sleeping thread at each sleep, after the clock moved: what other threads
    // would do meanwhile. nullptr removes it.
    void on_sleep(std::function<void()> during);

protected:
    // Notes a sleep without moving the time, for clocks whose sleeps take no time.
    void record_sleep(std::chrono::milliseconds d);

private:
    mutable std::mutex mutex_;
    std::function<void()> during_;
    std::chrono::milliseconds elapsed_{0};
    std::time_t wall_start_;
    std::vector<std::chrono::milliseconds> sleeps_;
};

// The system's time, but a sleep on any thread other than the one that made the clock waits
// until open() (or a minute at most), so that a test can hold a worker inside its pause; the
// making thread sleeps as usual.
class GatedClock : public kclock::Clock {
public:
    GatedClock();            // installs itself
    ~GatedClock() override;  // opens the gate, waits for the sleepers, restores the system clock

    kclock::time_point steady_now() override;
    std::time_t wall_now() override;
    void sleep_for(std::chrono::milliseconds d) override;

    void open();
    int waiting() const;  // threads held at the gate now

private:
    std::thread::id owner_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    int waiting_ = 0;
};

// The real clock, with the steady time moved forward on demand (past a run's settling, for
// instance) and real sleeps, for tests whose plug-in threads pace themselves.
class ShiftedClock : public kclock::Clock {
public:
    ShiftedClock();  // installs itself; the destructor restores the system clock
    ~ShiftedClock() override;

    kclock::time_point steady_now() override;
    std::time_t wall_now() override;
    void sleep_for(std::chrono::milliseconds d) override;

    void shift(std::chrono::milliseconds d);

private:
    std::atomic<int64_t> shift_ms_{0};
};
