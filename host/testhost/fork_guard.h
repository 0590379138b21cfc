// Keeps the background thread of a test stand-in (panel, modem) still while the process
// forks. A thread that is inside the allocator when another thread forks leaves its lock
// held in the child, and the child then hangs at its first allocation (the sanitizers'
// allocator takes no part in fork). A fork waits until every guarded thread is idle, and a
// guarded thread that wakes meanwhile waits until the fork is done.
#pragma once

#include <condition_variable>
#include <mutex>

class ForkGuard {
public:
    ForkGuard();
    ~ForkGuard();
    ForkGuard(const ForkGuard&) = delete;
    ForkGuard& operator=(const ForkGuard&) = delete;

    // Called by the guarded thread around each wait (poll, sleep): idle() before it,
    // busy() after it, and idle() once more before the thread ends.
    void idle();
    void busy();

private:
    friend struct ForkGuardRegistry;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool idle_ = false;  // the thread has not started until its first idle()
    bool forking_ = false;
};
