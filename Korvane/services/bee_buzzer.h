// The cabinet's buzzer: a GPIO node where "1" switches it on and "0" off. A beep sequence
// (on time, off time, total time) runs on a worker thread of its own; a disabled buzzer
// refuses to start and a sequence in progress stops when the buzzer is disabled.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

class BeeBuzzer {
public:
    // node: the GPIO node file, taken through the board root.
    explicit BeeBuzzer(const std::string& node);
    ~BeeBuzzer();
    BeeBuzzer(const BeeBuzzer&) = delete;
    BeeBuzzer& operator=(const BeeBuzzer&) = delete;

    // Starts one sequence: beeps of on_ms, pauses of off_ms, until total_ms have passed
    // (checked after each pause; 0 or less: until stopped). 1 when started, 0 when the
    // buzzer is disabled or a sequence already runs (the request is dropped).
    int start(int on_ms, int off_ms, int total_ms);
    // 1 enables the buzzer, anything else disables it and stops a running sequence.
    void setBeepState(int state);
    // Ends a running sequence and switches the buzzer off; nothing when none runs.
    void stop();
    bool getBeepState() const;
    bool isRunning() const { return running_.load(); }

    // Writes "1" (on non-zero) or "0" to the node; false when it cannot be written.
    bool writeNode(int on);

private:
    void worker();

    std::string node_;
    int on_ms_ = 200;
    int off_ms_ = 800;
    int total_ms_ = 0;
    bool enabled_ = false;
    std::atomic<bool> running_{false};
    std::thread worker_;
    // Lock order: thread_mutex_, then mutex_. The worker takes only mutex_, so stop may
    // wait for it while holding thread_mutex_.
    std::mutex thread_mutex_;   // guards worker_ (start, join)
    mutable std::mutex mutex_;  // guards enabled_ and the start decision
};

// The one buzzer, created by the controller on "/proc/rp_gpio/beep".
extern BeeBuzzer* gBuzzer;
