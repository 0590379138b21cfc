// The run records of the channels, written off their workers: a channel hands its run's
// opening, samples and close to the writer and goes on at once, and the writer's own thread
// writes them to the history database in the order they came (so in each channel's
// order). Every write is kept until it has landed: a busy database or a full disk delays
// it, and it is tried again after a pause, in its place, with everything behind it waiting.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "charging/charging_ports.h"

class RunRecordWriter final : public RunRecords {
public:
    RunRecordWriter();
    // Writes what is still queued as long as the writes land, then ends its thread.
    ~RunRecordWriter() override;
    RunRecordWriter(const RunRecordWriter&) = delete;
    RunRecordWriter& operator=(const RunRecordWriter&) = delete;

    // The start-up, before any channel can start: learns the highest work id stored (tried
    // again while the database cannot be read) and queues the close of every run that a
    // previous start left open.
    void start_up();

    // The work id at once; the record is written by the writer's thread.
    uint32_t open(uint8_t channel, uint8_t template_no, uint16_t current) override;
    void save(uint32_t work_id, const RealTimeData& data) override;
    void close(uint32_t work_id, uint8_t channel, uint8_t template_no, uint8_t stop_code, float capacity) override;

    // Runs `then` on the writer's thread once every write handed over before it has landed:
    // what tells a reader that a sample is there (the curve page's notice) goes this way.
    void after_landed(std::function<void()> then);

    // Waits until every write handed over has landed; false when the deadline came first.
    bool settle(std::chrono::milliseconds deadline);
    // The writes handed over that have not landed yet, and the failed attempts so far.
    size_t pending() const;
    uint64_t failures() const;

private:
    enum class Kind { Open, Sample, Close, CloseOpenRuns, Then };
    // One write, stamped with the time it was asked for.
    struct Job {
        explicit Job(Kind k, uint32_t work = 0, uint8_t ch = 0, uint8_t tmpl = 0);
        Kind kind;
        uint32_t work_id;
        uint8_t channel, template_no;
        uint8_t stop_code = 0;
        uint16_t current = 0;
        float capacity = 0.0f;
        RealTimeData data;
        std::time_t at;
        std::function<void()> then;
    };

    void post(const Job& job);
    void run();
    static bool write(const Job& job);
    // The highest work id stored, read once when start_up has not run (a test's channel).
    uint32_t stored_work_id();

    mutable std::mutex mutex_;  // the members below
    std::condition_variable changed_;
    std::deque<Job> jobs_;  // the front one is being written, or waits for its next attempt
    bool stopping_ = false;
    bool stored_known_ = false;
    uint32_t stored_ = 0;
    uint64_t failures_ = 0;
    std::thread thread_;  // last: it starts once everything above is in place
};
