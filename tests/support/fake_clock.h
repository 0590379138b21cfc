// A clock that moves only when told: sleeping advances it at once.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "core/clock.h"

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

protected:
    // Notes a sleep without moving the time, for clocks whose sleeps take no time.
    void record_sleep(std::chrono::milliseconds d);

private:
    mutable std::mutex mutex_;
    std::chrono::milliseconds elapsed_{0};
    std::time_t wall_start_;
    std::vector<std::chrono::milliseconds> sleeps_;
};
