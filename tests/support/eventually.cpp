/*
 * Checks the condition before the time, so it is tested at least once even with a deadline of
 * zero.
 */
#include "support/eventually.h"

#include <thread>

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
