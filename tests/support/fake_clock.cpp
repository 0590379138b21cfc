#include "support/fake_clock.h"

#include <algorithm>

FakeClock::FakeClock(std::time_t wall_start) : wall_start_(wall_start) { kclock::set_clock(this); }

FakeClock::~FakeClock() { kclock::set_clock(nullptr); }

kclock::time_point FakeClock::steady_now() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Starts well past the steady clock's zero, as a real clock does.
    return kclock::time_point(std::chrono::hours(1000) + elapsed_);
}

std::time_t FakeClock::wall_now() {
    std::lock_guard<std::mutex> lock(mutex_);
    return wall_start_ + static_cast<std::time_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed_).count());
}

void FakeClock::sleep_for(std::chrono::milliseconds d) {
    std::lock_guard<std::mutex> lock(mutex_);
    sleeps_.push_back(d);
    elapsed_ += d;
}

std::chrono::nanoseconds FakeClock::wait_slice(std::chrono::nanoseconds d) {
    return std::min<std::chrono::nanoseconds>(d, std::chrono::milliseconds(1));
}

void FakeClock::record_sleep(std::chrono::milliseconds d) {
    std::lock_guard<std::mutex> lock(mutex_);
    sleeps_.push_back(d);
}

void FakeClock::advance(std::chrono::milliseconds d) {
    std::lock_guard<std::mutex> lock(mutex_);
    elapsed_ += d;
}

std::vector<std::chrono::milliseconds> FakeClock::sleeps() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sleeps_;
}
