/*
 * Supplies simulated time, bounded input reading and a shared cabinet to the fuzz targets. Steady
 * and wall time both derive from one elapsed time, so they advance together. Each read moves the
 * pointer and the remaining count by the same amount, which keeps it inside the input.
 */
#include "fuzz_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "support/korvane_fixture.h"

kclock::time_point StepClock::steady_now() {
    std::lock_guard<std::mutex> lock(mutex_);
    return kclock::time_point(std::chrono::hours(1000) + elapsed_);
}

// Whole seconds only: after 1999 ms the wall time has moved by 1 s, steady_now by all 1999 ms.
std::time_t StepClock::wall_now() {
    std::lock_guard<std::mutex> lock(mutex_);
    // 2026-01-01 00:00:00 UTC and the time slept since.
    return 1767225600 + static_cast<std::time_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed_).count());
}

void StepClock::advance(std::chrono::milliseconds d) {
    std::lock_guard<std::mutex> lock(mutex_);
    elapsed_ += d;
}

void FuzzBoard::forget_commands() const { std::ofstream(dir_.file("commands.log"), std::ios::trunc); }

uint8_t FuzzReader::byte() {
    if (left_ == 0) return 0;
    --left_;
    return *data_++;
}

const uint8_t* FuzzReader::bytes(size_t n, size_t* got) {
    const uint8_t* at = data_;
    *got = std::min(n, left_);
    data_ += *got;
    left_ -= *got;
    return at;
}

std::string FuzzReader::until(uint8_t end) {
    const uint8_t* stop = std::find(data_, data_ + left_, end);
    std::string out(data_, stop);
    // The end byte counts as taken only if found: "ab", 0, "c" gives "ab" and takes 3; without the
    // 0 all is taken.
    const size_t taken = static_cast<size_t>(stop - data_) + (stop < data_ + left_ ? 1 : 0);
    data_ += taken;
    left_ -= taken;
    return out;
}

std::string FuzzReader::rest() {
    std::string out(data_, data_ + left_);
    data_ += left_;
    left_ = 0;
    return out;
}

void fuzz_check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

DeviceList fuzz_cabinet() {
    DeviceList d = sample_cabinet();
    d.charger(31, "wmbcharger2", 6, 40, 1, 30);
    return d;
}
