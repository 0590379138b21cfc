// Time for the whole plug-in: a steady clock for durations, a wall clock for records and
// a sleep. Tests install their own clock and step time instead of waiting.
#pragma once

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>

namespace kclock {

using steady_clock = std::chrono::steady_clock;
using time_point = steady_clock::time_point;

class Clock {
public:
    virtual ~Clock() = default;
    virtual time_point steady_now() = 0;
    virtual std::time_t wall_now() = 0;  // seconds since 1970, UTC
    virtual void sleep_for(std::chrono::milliseconds d) = 0;
    // The longest real wait before a wait of d on this clock looks at it again: d itself for
    // the system's clock; a test clock that is stepped answers a short slice.
    virtual std::chrono::nanoseconds wait_slice(std::chrono::nanoseconds d) { return d; }
};

// The clock in use: the system's unless a test installed another.
Clock& clock();
// Installs a clock (nullptr restores the system's). The caller keeps ownership.
void set_clock(Clock* c);

inline time_point steady_now() { return clock().steady_now(); }
inline std::time_t wall_now() { return clock().wall_now(); }
inline void sleep_for(std::chrono::milliseconds d) { clock().sleep_for(d); }
inline std::chrono::nanoseconds wait_slice(std::chrono::nanoseconds d) { return clock().wait_slice(d); }

// Waits on cv (lock held) until stop() holds or the clock reaches deadline; true when stop()
// held. Whoever makes stop() true notifies cv.
template <class Stop>
bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, time_point deadline, Stop stop) {
    while (!stop()) {
        const time_point now = steady_now();
        if (now >= deadline) return false;
        cv.wait_for(lock, wait_slice(deadline - now));
    }
    return true;
}

}  // namespace kclock

namespace kclock {
// Broken-down local time of t.
std::tm local_tm(std::time_t t);
}  // namespace kclock
