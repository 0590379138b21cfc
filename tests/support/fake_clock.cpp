#include "support/fake_clock.h"

#include <algorithm>
#include <thread>

FakeClock::FakeClock(std::time_t wall_start) : wall_start_(wall_start) { kclock::set_clock(this); }

FakeClock::~FakeClock() { kclock::set_clock(nullptr); }

kclock::time_point FakeClock::steady_now() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Starts well past the steady clock's zero, as a real clock does.
    return kclock::time_point(std::chrono::hours(1000) + elapsed_);
}

std::time_t FakeClock::wall_now() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Whole seconds only: after 1999 ms of sleeping, wall time has moved by 1 s.
    return wall_start_ + static_cast<std::time_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed_).count());
}

void FakeClock::sleep_for(std::chrono::milliseconds d) {
    std::function<void()> during;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sleeps_.push_back(d);
        elapsed_ += d;
        during = during_;
    }
    // Called from a copy after the lock is released, because the callback may itself use advance()
    // or steady_now(), which take the same non-recursive mutex.
    if (during) during();
}

void FakeClock::on_sleep(std::function<void()> during) {
    std::lock_guard<std::mutex> lock(mutex_);
    during_ = std::move(during);
}

std::chrono::nanoseconds FakeClock::wait_slice(std::chrono::nanoseconds d) {
    // A 5 ms wait is cut to 1 ms, while one of 200 microseconds stays as it is.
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

GatedClock::GatedClock() : owner_(std::this_thread::get_id()) { kclock::set_clock(this); }

GatedClock::~GatedClock() {
    // The gate opens before the wait, or the sleepers would hold this destructor until their own
    // time-out. Waiting for the count to reach zero keeps mutex_ and changed_ alive while a
    // sleeper still uses them.
    open();
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return waiting_ == 0; });
    kclock::set_clock(nullptr);
}

kclock::time_point GatedClock::steady_now() { return kclock::steady_clock::now(); }

std::time_t GatedClock::wall_now() { return std::time(nullptr); }

void GatedClock::sleep_for(std::chrono::milliseconds d) {
    if (std::this_thread::get_id() == owner_) {
        std::this_thread::sleep_for(d);
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    // open_ is not reset, so once the gate is open later sleeps pass straight through.
    changed_.wait_for(lock, std::chrono::minutes(1), [this] { return open_; });
    --waiting_;
    changed_.notify_all();
}

void GatedClock::open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
}

int GatedClock::waiting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_;
}

ShiftedClock::ShiftedClock() { kclock::set_clock(this); }

ShiftedClock::~ShiftedClock() { kclock::set_clock(nullptr); }

kclock::time_point ShiftedClock::steady_now() {
    return kclock::steady_clock::now() + std::chrono::milliseconds(shift_ms_.load());
}

std::time_t ShiftedClock::wall_now() { return std::time(nullptr); }

void ShiftedClock::sleep_for(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

void ShiftedClock::shift(std::chrono::milliseconds d) { shift_ms_ += d.count(); }
