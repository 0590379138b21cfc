// Time for the whole plug-in: a steady clock for durations, a wall clock for records and
// a sleep. Tests install their own clock and step time instead of waiting.
#pragma once

#include <chrono>
#include <ctime>

namespace kclock {

using steady_clock = std::chrono::steady_clock;
using time_point = steady_clock::time_point;

class Clock {
public:
    virtual ~Clock() = default;
    virtual time_point steady_now() = 0;
    virtual std::time_t wall_now() = 0;  // seconds since 1970, UTC
    virtual void sleep_for(std::chrono::milliseconds d) = 0;
};

// The clock in use: the system's unless a test installed another.
Clock& clock();
// Installs a clock (nullptr restores the system's). The caller keeps ownership.
void set_clock(Clock* c);

inline time_point steady_now() { return clock().steady_now(); }
inline std::time_t wall_now() { return clock().wall_now(); }
inline void sleep_for(std::chrono::milliseconds d) { clock().sleep_for(d); }

}  // namespace kclock

namespace kclock {
// Broken-down local time of t.
std::tm local_tm(std::time_t t);
}  // namespace kclock
