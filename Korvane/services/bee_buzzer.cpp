/*
 * Runs timed beep sequences on a worker thread that switches the GPIO node on and off. start
 * launches the worker, which ends by itself once the total time has passed or the buzzer is
 * disabled; stop clears running_ and joins it. A new object is disabled, so setBeepState(1) has to
 * come before start has an effect.
 */
#include "services/bee_buzzer.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include "base/board.h"
#include "base/clock.h"

BeeBuzzer* gBuzzer = nullptr;

BeeBuzzer::BeeBuzzer(const std::string& node) : node_(node) {}

BeeBuzzer::~BeeBuzzer() {
    stop();
    // stop returns early when the sequence ended by itself, yet that thread is still joinable, and
    // destroying a joinable std::thread terminates the program.
    std::lock_guard<std::mutex> threads(thread_mutex_);
    if (worker_.joinable()) worker_.join();
}

int BeeBuzzer::start(int on_ms, int off_ms, int total_ms) {
    std::lock_guard<std::mutex> threads(thread_mutex_);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!enabled_ || running_.load()) return 0;
    // The worker of a finished sequence has cleared running_ as its last step.
    if (worker_.joinable()) worker_.join();
    // Written before the thread is created, so the worker reads them without a lock; they stay
    // fixed while it runs because start refuses a second sequence.
    on_ms_ = on_ms;
    off_ms_ = off_ms;
    total_ms_ = total_ms;
    running_.store(true);
    worker_ = std::thread(&BeeBuzzer::worker, this);
    return 1;
}

void BeeBuzzer::setBeepState(int state) {
    bool stop_now;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        enabled_ = state == 1;
        stop_now = !enabled_ && running_.load();
    }
    // Outside the mutex: the worker takes it once per period.
    if (stop_now) stop();
}

void BeeBuzzer::stop() {
    std::lock_guard<std::mutex> threads(thread_mutex_);
    if (!running_.load()) return;
    running_.store(false);
    if (worker_.joinable()) worker_.join();
    writeNode(0);
}

bool BeeBuzzer::getBeepState() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return enabled_;
}

bool BeeBuzzer::writeNode(int on) {
    // Non-blocking, so that a node nobody reads (a FIFO without a reader) cannot hang the
    // sequence; the write then fails like a missing node.
    const int fd = ::open(board::path(node_).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const char value = on ? '1' : '0';
    const bool written = ::write(fd, &value, 1) == 1;
    ::close(fd);
    return written;
}

void BeeBuzzer::worker() {
    using std::chrono::milliseconds;
    const kclock::time_point started = kclock::steady_now();
    while (running_.load()) {
        writeNode(1);
        kclock::sleep_for(milliseconds(on_ms_));
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!enabled_ || !running_.load()) {
                lock.unlock();
                writeNode(0);
                break;
            }
        }
        writeNode(0);
        kclock::sleep_for(milliseconds(off_ms_));
        if (total_ms_ > 0) {
            const auto elapsed = std::chrono::duration_cast<milliseconds>(kclock::steady_now() - started).count();
            // Whole periods are played: with 200 on, 800 off and 2500 total, the checks near 1000
            // and 2000 go on and the one near 3000 ends it.
            if (elapsed >= total_ms_) break;
        }
    }
    writeNode(0);
    running_.store(false);
}
