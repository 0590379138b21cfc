// A blocking first-in first-out queue for several producers and one consumer: the hand-over
// of one packet from a producer's thread to a consumer's, the unit the charging benchmark
// measures a channel's cost per packet in.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

template <typename T>
class UtilsQueue {
public:
    // Appends the item unless the queue is stopped, then wakes one waiting consumer.
    void push(T item) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopped_) return;
            items_.push_back(std::move(item));
        }
        cond_.notify_one();
    }

    // Waits for an item or the stop; true with the front item moved into out.
    bool pop(T& out) {
        std::unique_lock<std::mutex> lock(mutex_);
        cond_.wait(lock, [this] { return stopped_ || !items_.empty(); });
        if (items_.empty()) return false;
        out = std::move(items_.front());
        items_.pop_front();
        return true;
    }

    // Ends every wait; later pushes are dropped.
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopped_ = true;
        }
        cond_.notify_all();
    }

    size_t size() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return items_.size();
    }

private:
    std::deque<T> items_;
    mutable std::mutex mutex_;
    std::condition_variable cond_;
    bool stopped_ = false;
};
