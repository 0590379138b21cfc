#include "services/util_msg.h"

#include <chrono>
#include <cstring>

UtilMsg* gUtilMsg = nullptr;

void UtilMsg::send_message(const void* data, unsigned len) {
    if (!data || len == 0) return;
    const auto* bytes = static_cast<const uint8_t*>(data);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.emplace(bytes, bytes + len);
    }
    // Signalled after the lock is released, so the woken receiver does not at once block on the
    // mutex.
    cond_.notify_one();
}

int UtilMsg::receive_message(void* buf, unsigned capacity, unsigned& out_len, int timeout_ms) {
    out_len = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    auto ready = [this] { return closed_ || !queue_.empty(); };
    if (timeout_ms < 0)
        cond_.wait(lock, ready);
    else if (timeout_ms > 0)
        cond_.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready);
    if (queue_.empty()) return 0;
    const std::vector<uint8_t> message = std::move(queue_.front());
    queue_.pop();
    if (!buf || capacity < message.size()) return 0;
    std::memcpy(buf, message.data(), message.size());
    out_len = static_cast<unsigned>(message.size());
    return 1;
}

void UtilMsg::close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
    }
    cond_.notify_all();
}

// The answer can be out of date as soon as the lock is released, so it does not promise that a
// later receive finds a block.
bool UtilMsg::is_tick_queue_empty() {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.empty();
}

size_t UtilMsg::get_tick_queue_size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
}
