/*
 * Callers append jobs to a deque under one mutex, and a single thread lands them from the front.
 * The thread writes with the lock released and removes a job only when its write reports success,
 * so a failing job holds back those behind it. One condition variable signals new jobs, landed
 * jobs and the stop request. Work ids are handed out on the caller's own thread, before the
 * opening record is written.
 */
#include "records/run_record_writer.h"

#include <algorithm>
#include <utility>

#include "base/clock.h"
#include "base/log.h"
#include "records/app_manage.h"
#include "storage/sqlite_db.h"

namespace {

// The pause before the next attempt of a write that failed: doubled at each failure up to
// the longest, back to the shortest once a write lands. It is real time, like the busy
// time-out of each attempt: what it waits for is another connection or the disk, not the
// charge.
constexpr std::chrono::milliseconds kFirstPause{100};
constexpr std::chrono::milliseconds kLongestPause{2000};
// A failing streak is logged at its first attempt and then at every this many.
constexpr uint64_t kLogEvery = 30;

// The texts follow the order of the enumerators in Kind, so a new kind needs its text at the same
// index and the bound raised.
const char* kind_text(int kind) {
    static const char* const kTexts[] = {"opening", "sample", "close", "start-up close", "notice"};
    return kind >= 0 && kind < 5 ? kTexts[kind] : "write";
}

}  // namespace

RunRecordWriter::RunRecordWriter() : thread_([this] { run(); }) {}

RunRecordWriter::~RunRecordWriter() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    if (!jobs_.empty()) klog::error("run records: %d writes not landed when the writer stopped", jobs_.size());
}

void RunRecordWriter::start_up() {
    bool failed = true;
    uint32_t stored = 0;
    // This blocks the caller until the read succeeds. The pause stays at 100 ms here, so attempts
    // 1, 31 and 61 are logged, about three seconds apart plus the time of the reads.
    for (uint64_t attempt = 1;; ++attempt) {
        stored = SqliteDbHolder::Instance().HistoryGetHighestWorkId(&failed);
        if (!failed) break;
        if (attempt % kLogEvery == 1)
            klog::error("run records: the stored work ids cannot be read (attempt %d), trying again", attempt);
        std::this_thread::sleep_for(kFirstPause);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stored_known_ = true;
        stored_ = std::max(stored_, stored);
    }
    post(Job(Kind::CloseOpenRuns, stored));
}

// The database is read without the mutex, so posting and the writer's loop are not held up. Two
// callers may both read, and the maximum merges their results. After a failed read stored_known_
// stays false and the next call reads again.
uint32_t RunRecordWriter::stored_work_id() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stored_known_) return stored_;
    }
    bool failed = false;
    const uint32_t stored = SqliteDbHolder::Instance().HistoryGetHighestWorkId(&failed);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!failed) {
        stored_known_ = true;
        stored_ = std::max(stored_, stored);
    }
    return std::max(stored_, stored);
}

// The time is taken here, on the caller's thread, so waiting in the queue or being retried does
// not shift the time of a record.
RunRecordWriter::Job::Job(Kind k, uint32_t work, uint8_t ch, uint8_t tmpl)
    : kind(k), work_id(work), channel(ch), template_no(tmpl), at(kclock::wall_now()) {}

uint32_t RunRecordWriter::open(uint8_t channel, uint8_t template_no, uint16_t current) {
    manage_run_key(channel, template_no);
    klog::info("manage_create_history_header channel:%d tmp_index:%d tmp_current:%d", channel, template_no, current);
    const uint32_t work_id = manage_allocate_work_id(stored_work_id());
    klog::debug("当前WORK ID:%d", work_id);
    manage_continue_test_id = work_id;
    Job job(Kind::Open, work_id, channel, template_no);
    job.current = current;
    post(job);
    return work_id;
}

void RunRecordWriter::save(uint32_t work_id, const RealTimeData& data) {
    Job job(Kind::Sample, work_id);
    job.data = data;
    post(job);
}

void RunRecordWriter::close(uint32_t work_id, uint8_t channel, uint8_t template_no, uint8_t stop_code, float capacity) {
    manage_run_key(channel, template_no);
    klog::info("manage_update_history_header channel:%d tmp_index chl:%d", channel, template_no);
    Job job(Kind::Close, work_id, channel, template_no);
    job.stop_code = stop_code;
    job.capacity = capacity;
    post(job);
}

// The callback runs without the mutex, so it may post further jobs. Its own job is still queued
// while it runs, so calling settle from it would wait out the whole deadline.
void RunRecordWriter::after_landed(std::function<void()> then) {
    Job job(Kind::Then);
    job.then = std::move(then);
    post(job);
}

bool RunRecordWriter::settle(std::chrono::milliseconds deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, deadline, [this] { return jobs_.empty(); });
}

size_t RunRecordWriter::pending() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return jobs_.size();
}

uint64_t RunRecordWriter::failures() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failures_;
}

void RunRecordWriter::post(const Job& job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(job);
    }
    // Callers of settle wait on the same condition variable, so waking just one waiter could miss
    // the writer's thread.
    changed_.notify_all();
}

// False means that the same job is tried again. A callback and an unknown kind return true, as a
// retry would repeat the callback or block the queue for good.
bool RunRecordWriter::write(const Job& job) {
    switch (job.kind) {
        case Kind::Open:
            return manage_write_open(run_opening{job.work_id, job.channel, job.template_no, job.current, job.at});
        case Kind::Sample:
            return manage_write_sample(job.work_id, job.data, job.at);
        case Kind::Close:
            return manage_write_close(job.work_id, job.channel, job.template_no, job.stop_code, job.capacity, job.at);
        case Kind::CloseOpenRuns:
            return manage_close_open_runs(job.work_id);
        case Kind::Then:
            if (job.then) job.then();
            return true;
        default:
            klog::error("run records: unknown write %d", static_cast<int>(job.kind));
            return true;  // nothing that could ever land
    }
}

void RunRecordWriter::run() {
    std::chrono::milliseconds pause = kFirstPause;
    uint64_t streak = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;  // stopping, with nothing left
        // The job is copied and stays at the front during the write, so pending and settle still
        // count it.
        const Job job = jobs_.front();
        lock.unlock();
        const bool landed = write(job);
        lock.lock();
        const size_t waiting = jobs_.size() - 1;
        if (landed) {
            jobs_.pop_front();
            changed_.notify_all();
            if (streak > 0) {
                // The lines are written without the lock: a channel handing over a write never
                // waits for the log.
                lock.unlock();
                klog::info("run records: written again after %d failed attempts, %d writes waiting", streak, waiting);
                lock.lock();
            }
            streak = 0;
            pause = kFirstPause;
            continue;
        }
        ++failures_;
        // The test sees the count before this failure and the message the count after it: 0 logs
        // attempt 1, 30 logs attempt 31.
        if (streak++ % kLogEvery == 0) {
            lock.unlock();
            klog::error("run records: the %s of WORK ID:%u did not land (attempt %d), %d writes kept behind it",
                        kind_text(static_cast<int>(job.kind)), job.work_id, streak, waiting);
            lock.lock();
        }
        // Once stopping, the first failure ends the thread, so a database that stays busy cannot
        // hold up the destructor with endless retries.
        if (stopping_) return;
        // The predicate looks at stopping_ alone, so a newly posted job does not cut the pause
        // short.
        changed_.wait_for(lock, pause, [this] { return stopping_; });
        // The pauses run 100, 200, 400, 800 and 1600 ms, then stay at 2000, as 3200 is cut to the
        // longest.
        pause = std::min(pause * 2, kLongestPause);
    }
}
