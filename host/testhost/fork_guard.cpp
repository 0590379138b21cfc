#include "fork_guard.h"

#include <pthread.h>

#include <set>

struct ForkGuardRegistry {
    static ForkGuardRegistry& get() {
        static ForkGuardRegistry* r = new ForkGuardRegistry;  // needed until the process ends
        return *r;
    }
    ForkGuardRegistry() { pthread_atfork(&prepare, &release, &release); }

    // Runs in the forking thread before the fork: every guarded thread idle and held.
    static void prepare() {
        auto& r = get();
        r.mutex.lock();
        for (ForkGuard* g : r.guards) {
            std::unique_lock<std::mutex> lock(g->mutex_);
            g->cv_.wait(lock, [g] { return g->idle_; });
            g->forking_ = true;
        }
    }
    // After the fork, in the parent and in the child (where the guarded threads are gone).
    static void release() {
        auto& r = get();
        for (ForkGuard* g : r.guards) {
            std::lock_guard<std::mutex> lock(g->mutex_);
            g->forking_ = false;
            g->cv_.notify_all();
        }
        r.mutex.unlock();
    }

    std::mutex mutex;
    std::set<ForkGuard*> guards;
};

ForkGuard::ForkGuard() {
    auto& r = ForkGuardRegistry::get();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.guards.insert(this);
}

ForkGuard::~ForkGuard() {
    auto& r = ForkGuardRegistry::get();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.guards.erase(this);
}

void ForkGuard::idle() {
    std::lock_guard<std::mutex> lock(mutex_);
    idle_ = true;
    cv_.notify_all();
}

void ForkGuard::busy() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return !forking_; });
    idle_ = false;
}
