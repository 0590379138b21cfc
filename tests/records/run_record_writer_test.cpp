// The run-record writer against real database files: the order of a run's writes, a
// database that another connection holds, a full disk, the runs a previous start left open,
// and a run whose record is gone.
#include "records/run_record_writer.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "records/app_manage.h"
#include "storage/sqlite_db.h"
#include "support/console_capture.h"
#include "support/eventually.h"
#include "support/forked.h"
#include "support/log_capture.h"
#include "support/storage_fixture.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

RealTimeData reading(float volts, float capacity, uint32_t elapsed) {
    RealTimeData d;
    d.voltage = volts;
    d.current = 10.0f;
    d.capacity = capacity;
    d.elapsed = elapsed;
    return d;
}

Sqlite_db& db() { return SqliteDbHolder::Instance(); }

// The voltages of a run's samples, in the order they were stored.
std::vector<float> stored_volts(uint32_t work_id) {
    std::vector<float> v;
    for (const auto& s : db().HistoryVectorGetWorkIdList(static_cast<int>(work_id), 0, -1))
        v.push_back(read_f32_le(s->original_data.data()));
    return v;
}

// The folder is built before the constructor body points db() at it. Tests make their
// RunRecordWriter as a local, so it has written out its queue and is gone before the folder is
// destroyed.
class Writer : public ::testing::Test {
protected:
    Writer() { db().Init(folder.path()); }

    // A stored run record as a start of the plug-in left it.
    void add_run(uint32_t work_id, uint8_t stop_reason, const char* over_time) {
        SQLite::Database history(folder.history_file(), SQLite::OPEN_READWRITE);
        SQLite::Statement st(history,
                             "INSERT INTO wmb_data_management (data_id, dev_type, temp_id, data_type, dsg_tmp, "
                             "chg_tmp, ups_tmp, sys_tmp, work_id, current, capacity, bat_num, test_time, "
                             "begin_time, over_time, stop_reason) VALUES (2000, 10, 0, 1, x'00', x'00', x'00', "
                             "x'00', ?, 10, 1500, 0, 60, '2026-01-01 08:00:00', ?, ?)");
        st.bind(1, static_cast<int64_t>(work_id));
        st.bind(2, over_time);
        st.bind(3, stop_reason);
        st.exec();
    }
    void add_sample(uint32_t work_id, const char* at) {
        SQLite::Database history(folder.history_file(), SQLite::OPEN_READWRITE);
        SQLite::Statement st(history,
                             "INSERT INTO wmb_device_history_vector (data_id, work_id, original_data, "
                             "added_datetime) VALUES (10, ?, zeroblob(12), ?)");
        st.bind(1, static_cast<int64_t>(work_id));
        st.bind(2, at);
        st.exec();
    }
    std::string over_time(uint32_t work_id) {
        SQLite::Database history(folder.history_file(), SQLite::OPEN_READONLY);
        SQLite::Statement st(history, "SELECT over_time FROM wmb_data_management WHERE work_id = ?");
        st.bind(1, static_cast<int64_t>(work_id));
        return st.executeStep() ? st.getColumn(0).getString() : std::string("<no row>");
    }

    DatabaseFolder folder{true};
};

TEST_F(Writer, ARunsWritesLandInTheOrderTheyCame) {
    add_run(700000, 1, "2026-01-01 09:00:00");
    RunRecordWriter w;
    w.start_up();
    // The work id is returned before the record is stored. Later calls name the run by it, and the
    // queue's order makes the record land before its samples.
    const uint32_t a = w.open(0, 1, 50);
    const uint32_t b = w.open(2, 3, 20);
    EXPECT_GT(a, 700000u) << "past the highest stored work id, at once";
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(manage_continue_test_id.load(), b);
    w.save(a, reading(51.0f, 1.0f, 5));
    std::atomic<int> samples_seen{-1};
    // The callback is queued between the two saves and must count exactly 1: 0 would mean that it
    // overtook the first sample, 2 that the second sample overtook it. The initial -1 stands for
    // never called.
    w.after_landed([&] { samples_seen = db().HistoryVectorGetWordIdCount(a); });
    w.save(a, reading(52.0f, 2.0f, 10));
    w.close(a, 0, 1, 11, 2.5f);
    ASSERT_TRUE(w.settle(kEventually));
    EXPECT_EQ(samples_seen.load(), 1) << "what follows a sample sees it stored";

    auto row = db().ManageGetWorkId(static_cast<int>(a));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->stop_reason, 11);
    // Capacity is stored times 1000, and it is the 2.5 given to close that counts, not the last
    // sample's 2.0. The test time of 10 comes from the last sample, and the current from the 50
    // given to open, not from the 10 in the samples.
    EXPECT_EQ(row->capacity, 2500u);
    EXPECT_EQ(row->test_time, 10u);
    EXPECT_EQ(row->current, 50u);
    EXPECT_EQ(stored_volts(a), (std::vector<float>{51.0f, 52.0f}));
    auto open = db().ManageGetWorkId(static_cast<int>(b));
    ASSERT_TRUE(open);
    EXPECT_EQ(open->temp_id, 18);
    EXPECT_EQ(open->stop_reason, kStopCodeOpen) << "under way";
    EXPECT_EQ(w.pending(), 0u);
    EXPECT_EQ(w.failures(), 0u);
}

TEST_F(Writer, AHeldDatabaseDelaysTheWritesAndLosesNone) {
    RunRecordWriter w;
    w.start_up();
    // Start-up work is let through first, so the counts taken under the lock belong to this run
    // alone.
    ASSERT_TRUE(w.settle(kEventually));
    ConsoleCapture console;  // the failed attempts' lines
    LogCapture log;
    uint32_t run = 0;
    {
        WriteLock held(folder.history_file());  // another connection's write
        run = w.open(1, 2, 40);
        for (int i = 1; i <= 3; ++i) w.save(run, reading(50.0f + i, 0.5f * i, 5u * i));
        w.close(run, 1, 2, 12, 1.75f);
        // One opening, three samples and one close make 5. The same check after two failures shows
        // that a refused write stays in the queue.
        EXPECT_GE(w.pending(), 5u) << "handed over at once, kept";
        ASSERT_TRUE(eventually([&] { return w.failures() >= 2; })) << "tried again while held";
        EXPECT_GE(w.pending(), 5u);
    }
    ASSERT_TRUE(w.settle(kEventually));
    auto row = db().ManageGetWorkId(static_cast<int>(run));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->stop_reason, 12);
    EXPECT_EQ(row->capacity, 1750u);
    EXPECT_EQ(stored_volts(run), (std::vector<float>{51.0f, 52.0f, 53.0f}));
    EXPECT_EQ(log.count("did not land"), 1u) << "a failing streak is logged once, not at each attempt";
    EXPECT_TRUE(log.contains("run records: written again after"));
}

TEST_F(Writer, TheStartUpClosesTheRunsAPreviousStartLeftOpen) {
    add_run(10, 1, "2026-01-01 09:00:00");              // closed: charge complete
    add_run(11, kStopCodeOpen, "2026-01-01 10:00:05");  // open, with samples
    add_sample(11, "2026-01-01 10:00:05");
    add_sample(11, "2026-01-01 10:00:10");
    // Run 11 must end at its own last sample, 10:00:10; the newest sample of the whole table would
    // give 10:00:15.
    add_sample(10, "2026-01-01 10:00:15");              // another run's, newer
    add_run(12, kStopCodeOpen, "2026-01-01 11:00:00");  // open, never saved a sample
    LogCapture log;
    RunRecordWriter w;
    w.start_up();
    // Opened without waiting for start-up to finish: the old runs must be closed before this
    // record is stored, or it would be taken for one of them.
    const uint32_t next = w.open(0, 1, 10);
    ASSERT_TRUE(w.settle(kEventually));

    EXPECT_EQ(db().ManageGetWorkId(10)->stop_reason, 1);
    EXPECT_EQ(over_time(10), "2026-01-01 09:00:00");
    EXPECT_EQ(db().ManageGetWorkId(11)->stop_reason, kStopCodeInterrupted);
    EXPECT_EQ(over_time(11), "2026-01-01 10:00:10") << "its last sample's time";
    EXPECT_EQ(db().ManageGetWorkId(12)->stop_reason, kStopCodeInterrupted);
    EXPECT_EQ(over_time(12), "2026-01-01 11:00:00") << "without samples its last known time";
    EXPECT_EQ(log.count("was still open at start-up"), 2u);
    EXPECT_GT(next, 12u) << "past every stored work id";
    auto fresh = db().ManageGetWorkId(static_cast<int>(next));
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->stop_reason, kStopCodeOpen) << "the new run is not closed";

    // The next start finds nothing more to close.
    log.clear();
    // To the second writer the first one's open run is a leftover, although that writer still
    // exists. It closes this one, and runs 11 and 12, closed already, stay as they are.
    RunRecordWriter again;
    again.start_up();
    ASSERT_TRUE(again.settle(kEventually));
    EXPECT_EQ(log.count("was still open at start-up"), 1u) << "only the run the last start left open";
    EXPECT_EQ(over_time(11), "2026-01-01 10:00:10");
}

TEST_F(Writer, ARunWhoseRecordIsGoneTakesNothingAndHoldsNothingUp) {
    RunRecordWriter w;
    const uint32_t gone = w.open(0, 1, 10);
    // The record has to be stored before it can be removed. ManageRemoveID takes the row's id, so
    // the row is looked up by work id first.
    ASSERT_TRUE(w.settle(kEventually));
    ASSERT_TRUE(db().ManageRemoveID(static_cast<int>(db().ManageGetWorkId(static_cast<int>(gone))->id)));
    // A save and a close without a record are dropped and not counted as failures. Were they
    // retried like a refused write, they would block the queue and the next run would not land.
    w.save(gone, reading(50.0f, 1.0f, 5));
    w.close(gone, 0, 1, 0, 1.0f);
    const uint32_t next = w.open(0, 1, 10);
    w.save(next, reading(50.0f, 1.0f, 5));
    ASSERT_TRUE(w.settle(kEventually));
    EXPECT_EQ(db().HistoryVectorGetWordIdCount(gone), 0);
    EXPECT_FALSE(db().ManageGetWorkId(static_cast<int>(gone)));
    EXPECT_EQ(db().HistoryVectorGetWordIdCount(next), 1);
    EXPECT_EQ(w.failures(), 0u);
}

TEST_F(Writer, ARecordWhoseTimeTextCannotBeReadStillTakesItsSamplesAndItsEnd) {
    add_run(20, kStopCodeOpen, "the evening before");  // written by some other program
    RunRecordWriter w;
    // No start_up here: it would close run 20 as interrupted before the sample and the close
    // arrive.
    w.save(20, reading(50.0f, 1.0f, 5));
    w.close(20, 0, 1, 3, 1.0f);
    ASSERT_TRUE(w.settle(kEventually));
    EXPECT_EQ(w.failures(), 0u);
    EXPECT_EQ(db().HistoryVectorGetWordIdCount(20), 1);
    SQLite::Database history(folder.history_file(), SQLite::OPEN_READONLY);
    EXPECT_EQ(history.execAndGet("SELECT stop_reason FROM wmb_data_management WHERE work_id = 20").getInt(), 3);
}

TEST_F(Writer, WhatIsHandedOverLandsBeforeTheWriterStops) {
    uint32_t run = 0;
    {
        // No settle: the destructor at the end of the block has to write out all 22 entries, the
        // opening, 20 samples and the close.
        RunRecordWriter w;
        run = w.open(0, 1, 10);
        for (int i = 0; i < 20; ++i) w.save(run, reading(50.0f + i, 0.1f * i, 5u * i));
        w.close(run, 0, 1, 3, 2.0f);
    }
    EXPECT_EQ(db().ManageGetWorkId(static_cast<int>(run))->stop_reason, 3);
    EXPECT_EQ(db().HistoryVectorGetWordIdCount(run), 20);
}

// A folder whose disk can be filled and given room again, in a forked child: a small tmpfs
// mounted in a mount namespace of the child's own where the machine allows it (it goes with
// the child), otherwise the child's file-size limit at the files' size, which refuses every
// write beyond it as a full disk does.
class SmallDisk {
public:
    explicit SmallDisk(const std::string& dir) : dir_(dir) {
        // The steps need this order: first a namespace of its own, then the private flag, so that
        // the tmpfs does not spread to the parent's mounts. If any step is refused, the file-size
        // limit is used instead. The mount hides what the directory held, so files must be put in
        // afterwards.
        tmpfs_ = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                 mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=2m") == 0;
        // The signal's default action ends the process; with it ignored, a write beyond the limit
        // fails with an error that the writer can handle.
        if (!tmpfs_) signal(SIGXFSZ, SIG_IGN);
    }
    const char* how() const { return tmpfs_ ? "tmpfs" : "file-size limit"; }

    void fill() {
        if (!tmpfs_) {
            uintmax_t largest = 0;
            // The limit applies to each file by itself, so writes within the present size still
            // work and only growth past the largest file's size is refused.
            for (const auto& e : fs::directory_iterator(dir_)) largest = std::max(largest, e.file_size());
            // Only the soft limit is lowered. The hard one stays unlimited, since without
            // privileges a lowered one could not be raised again in make_room.
            const rlimit limit{static_cast<rlim_t>(largest), RLIM_INFINITY};
            setrlimit(RLIMIT_FSIZE, &limit);
            return;
        }
        std::FILE* f = std::fopen((dir_ + "/filler").c_str(), "wb");
        if (!f) return;
        const std::vector<char> block(4096, 'x');
        while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
        }
        std::fclose(f);
    }
    void make_room() {
        if (!tmpfs_) {
            const rlimit limit{RLIM_INFINITY, RLIM_INFINITY};
            setrlimit(RLIMIT_FSIZE, &limit);
            return;
        }
        fs::remove(dir_ + "/filler");
    }

private:
    std::string dir_;
    bool tmpfs_ = false;
};

TEST_F(Writer, AFullDiskDelaysTheWritesUntilThereIsRoomAgain) {
    // The child keeps the mount, the limit and the changed signal to itself. What it finds is
    // returned as text, which the parent checks.
    const ForkedResult r = run_forked(
        [&] {
            TempDir disk_dir;
            SmallDisk disk(disk_dir.path());
            // Copied after SmallDisk is made, so the files land on the small disk; the fixture's
            // folder stays untouched.
            for (const auto& e : fs::directory_iterator(folder.path()))
                fs::copy_file(e.path(), disk_dir.path() + "/" + e.path().filename().string());
            db().Init(disk_dir.path());
            ConsoleCapture console;
            RunRecordWriter w;
            w.start_up();
            const uint32_t run = w.open(0, 1, 10);
            // The opening has to land while there is room, so that only the samples and the close
            // meet the full disk.
            if (!w.settle(kEventually)) return std::string("the opening did not land");
            disk.fill();
            // More samples than the file's free pages take.
            constexpr int kSamples = 600;
            for (int i = 0; i < kSamples; ++i) w.save(run, reading(50.0f + 0.01f * i, 0.01f * i, 5u * i));
            w.close(run, 0, 1, 13, 6.0f);
            // Both facts are taken before room is made; afterwards the queue drains and pending
            // would say nothing.
            const bool refused = eventually([&] { return w.failures() > 0; });
            const size_t kept = w.pending();
            disk.make_room();
            if (!w.settle(kEventually)) return std::string("the writes did not land with room again");
            const auto row = db().ManageGetWorkId(static_cast<int>(run));
            std::string out = std::string(refused ? "refused while full" : "never refused") +
                              (kept > 0 ? ", kept" : ", none kept") + "\n";
            out += "stop " + std::to_string(row ? row->stop_reason : -1) + " samples " +
                   std::to_string(db().HistoryVectorGetWordIdCount(run)) + "\n";
            // The way of filling goes to stderr and not into the report, so one expected text fits
            // both.
            std::fprintf(stderr, "full disk made with the %s\n", disk.how());
            return out;
        },
        std::chrono::seconds(120));
    ASSERT_TRUE(r.finished) << r.report;
    EXPECT_EQ(r.report, "refused while full, kept\nstop 13 samples 600\n");
}

}  // namespace
