/*
 * Keeps the process-wide clock pointer, which starts at the system's clock and is read again on
 * each call, so a newly installed clock takes effect at once.
 */
#include "base/clock.h"

#include <atomic>
#include <thread>

namespace kclock {
namespace {

class SystemClock final : public Clock {
public:
    time_point steady_now() override { return steady_clock::now(); }
    std::time_t wall_now() override { return std::time(nullptr); }
    void sleep_for(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
};

SystemClock g_system;
std::atomic<Clock*> g_clock{&g_system};

}  // namespace

Clock& clock() { return *g_clock.load(std::memory_order_acquire); }

// The release store pairs with the acquire load in clock(): a thread that sees the new pointer
// also sees the object behind it fully built.
void set_clock(Clock* c) { g_clock.store(c ? c : &g_system, std::memory_order_release); }

}  // namespace kclock

namespace kclock {
std::tm local_tm(std::time_t t) {
    std::tm out{};
    // localtime_r fills the caller's own buffer, so threads do not share a result.
    localtime_r(&t, &out);
    return out;
}
}  // namespace kclock
