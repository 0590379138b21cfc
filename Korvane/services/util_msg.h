// The message queue that carries blocks of bytes (the network requests of the settings
// pages) from any thread to the process thread, oldest first. The queue keeps its own
// copy of every block, so a sender may reuse its buffer at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <queue>
#include <vector>

class UtilMsg {
public:
    UtilMsg() = default;
    UtilMsg(const UtilMsg&) = delete;
    UtilMsg& operator=(const UtilMsg&) = delete;

    // Queues a copy of len bytes and wakes one receiver; a null block or length 0 is ignored.
    void send_message(const void* data, unsigned len);
    // Takes the oldest block into buf. timeout_ms < 0 waits for one, > 0 waits at most that
    // long, 0 does not wait. 1 with out_len set when delivered; 0 with out_len 0 otherwise.
    // A block longer than capacity (or with a null buf) is taken out and dropped.
    int receive_message(void* buf, unsigned capacity, unsigned& out_len, int timeout_ms);
    // Ends the receivers' waits, now and later: a closed queue still delivers what it holds,
    // then answers 0 at once.
    void close();
    bool is_tick_queue_empty();
    size_t get_tick_queue_size();

private:
    std::queue<std::vector<uint8_t>> queue_;
    std::mutex mutex_;  // guards queue_ and closed_
    std::condition_variable cond_;
    bool closed_ = false;
};

// The one queue in use, created by the controller.
extern UtilMsg* gUtilMsg;
