// The operation frame: one lock, a transaction per attempt, four attempts for saving, the
// console lines and the result conventions, against a real file that another connection
// can lock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "storage/column_codec.h"
#include "storage/sqlite_db.h"
#include "support/console_capture.h"
#include "support/fake_clock.h"
#include "support/storage_fixture.h"

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;
using ::testing::StartsWith;

namespace {

// The folder is declared before the database object and so destroyed after it, which closes the
// files before their folder goes away.
class FrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        db.Init(folder.path());
        // With no waiting time a locked file fails at once; otherwise every attempt in the lock
        // tests would wait for its timeout first.
        db.SetBusyTimeout(0);
    }
    DatabaseFolder folder;
    Sqlite_db db;
};

// A saving operation of each family: its console prefix and a call that saves a record
// with an id that is not stored (the bool result where the operation has one).
struct SaveCase {
    const char* name;
    const char* prefix;
    // An empty optional means that the operation returns nothing. Otherwise it holds the
    // operation's own result, where true stands for failure.
    std::function<std::optional<bool>(Sqlite_db&)> update_missing;
};

// The record has its defaults apart from the id. It is returned by value and kept in a variable,
// because the update operations work on the caller's record.
template <class R>
R with_id(uint32_t id) {
    R r;
    r.id = id;
    return r;
}

// Prefixes are compared exactly as printed. Several families share "SaveDataEvent", while others
// print the name of their own operation.
const std::vector<SaveCase>& update_cases() {
    static const std::vector<SaveCase> cases = {
        {"System", "SaveDataEvent odb::exception:",
         [](Sqlite_db& d) {
             auto r = with_id<wmb_setting>(999);
             return std::optional<bool>(d.SystemUpdateEvent(r));
         }},
        {"Backend", "SaveDataEvent odb::exception:",
         [](Sqlite_db& d) {
             auto r = with_id<wmb_backend_event>(999);
             d.BackendUpdateEvent(r);
             return std::optional<bool>();
         }},
        {"DSG", "SaveDataEvent odb::exception:",
         [](Sqlite_db& d) {
             auto r = with_id<wmb_dsg_event>(999);
             return std::optional<bool>(d.DSGUpdateEvent(r));
         }},
        {"CHG", "SaveDataEvent odb::exception:",
         [](Sqlite_db& d) {
             auto r = with_id<wmb_chg_event>(999);
             return std::optional<bool>(d.CHGUpdateEvent(r));
         }},
        {"MultiChg", "MultiChgUpdateEvent odb::exception:",
         [](Sqlite_db& d) {
             auto r = with_id<wmb_multi_chg>(999);
             return std::optional<bool>(d.MultiChgUpdateEvent(r));
         }},
        {"History", "SaveDataEvent odb::exception:",
         [](Sqlite_db& d) {
             auto r = with_id<wmb_device_history>(999);
             d.HistoryUpdateEvent(r);
             return std::optional<bool>();
         }},
        {"HistoryVector", "SaveDataEvent odb::exception:",
         [](Sqlite_db& d) {
             auto r = with_id<wmb_device_history_vector>(999);
             d.HistoryVectorUpdateEvent(r);
             return std::optional<bool>();
         }},
        {"Manage", "ManageUpdateEvent odb::exception:",
         [](Sqlite_db& d) {
             auto r = with_id<wmb_data_management>(999);
             d.ManageUpdateEvent(r);
             return std::optional<bool>();
         }},
        {"Cal", "CalUpdateEvent odb::exception:",
         [](Sqlite_db& d) {
             auto r = with_id<wmb_cal_event>(999);
             d.CalUpdateEvent(r);
             return std::optional<bool>();
         }},
        {"Protocol", "ProtocolUpdateEvent odb::exception:",
         [](Sqlite_db& d) {
             auto r = with_id<wmb_device>(999);
             d.ProtocolUpdateEvent(r);
             return std::optional<bool>();
         }},
        {"Cycle", "CycleUpdateEvent odb::exception:",
         [](Sqlite_db& d) {
             auto r = with_id<wmb_cycle>(999);
             return std::optional<bool>(d.CycleUpdateEvent(r));
         }},
        {"UPS", "UPSUpdateEvent odb::exception:",
         [](Sqlite_db& d) {
             auto r = with_id<wmb_ups_event>(999);
             return std::optional<bool>(d.UPSUpdateEvent(r));
         }},
    };
    return cases;
}

}  // namespace

TEST_F(FrameTest, UpdateOfAMissingRowFailsAllFourAttempts) {
    for (const auto& c : update_cases()) {
        SCOPED_TRACE(c.name);
        ConsoleCapture console;
        const auto result = c.update_missing(db);
        // Operations without a result are judged by their console lines alone.
        if (result) {
            EXPECT_TRUE(*result) << "true means every attempt failed";
        }
        // Exactly four lines are required, so neither an early stop nor a fifth attempt would
        // pass.
        EXPECT_THAT(console.out_lines(), ElementsAre(std::string(c.prefix) + "object not persistent",
                                                     std::string(c.prefix) + "object not persistent",
                                                     std::string(c.prefix) + "object not persistent",
                                                     std::string(c.prefix) + "object not persistent"));
    }
}

TEST_F(FrameTest, UpdateThatSucceedsAtOnceReturnsFalseAndPrintsNothing) {
    // Row 1 is one of the start rows of a new history file, so there is something to update.
    auto s = db.SystemGetEvent(1);
    ASSERT_TRUE(s);
    s->data_save_time = 17;
    ConsoleCapture console;
    EXPECT_FALSE(db.SystemUpdateEvent(*s));
    EXPECT_EQ(console.out(), "");
    EXPECT_EQ(db.SystemGetEvent(1)->data_save_time, 17);
}

TEST_F(FrameTest, LockedFileFailsEveryAttemptAndLeavesTheTableAsItWas) {
    auto s = db.SystemGetEvent(1);
    ASSERT_TRUE(s);
    const uint16_t before = s->data_save_time;
    // The sum is an int, so it is cast back to the width of the field.
    s->data_save_time = static_cast<uint16_t>(before + 1);
    wmb_cycle cycle;
    {
        // Another connection holds the lock until this block ends. `before` was read earlier,
        // because reads fail as well while it is held.
        WriteLock lock(folder.history_file());
        ConsoleCapture console;
        // The results under failure differ by operation: update and add return true, clearing and
        // removing return false, and HistoryVectorSaveData returns 1 although nothing was stored.
        EXPECT_TRUE(db.SystemUpdateEvent(*s));
        EXPECT_TRUE(db.CycleAddEvent(cycle));
        EXPECT_FALSE(db.ClearDB_WmbDataManagement());
        EXPECT_FALSE(db.MultiChgRemoveEvent());
        EXPECT_FALSE(db.HistoryVectorRemoveWorkId(1));
        EXPECT_EQ(db.HistoryVectorSaveData(1, 1, nullptr, 0), 1);
        const auto lines = console.out_lines();
        // Saving and ClearDB_WmbDataManagement are tried four times, the two removals once: 4 + 4
        // + 4 + 1 + 1 + 4 = 18 lines. The indexes below follow from this order of calls.
        ASSERT_THAT(lines, SizeIs(4 + 4 + 4 + 1 + 1 + 4));
        EXPECT_THAT(std::vector<std::string>(lines.begin(), lines.begin() + 4),
                    Each(std::string("SaveDataEvent odb::exception:database is locked")));
        EXPECT_THAT(std::vector<std::string>(lines.begin() + 4, lines.begin() + 8),
                    Each(std::string("CycleAddEvent odb::exception:database is locked")));
        EXPECT_THAT(std::vector<std::string>(lines.begin() + 8, lines.begin() + 12),
                    Each(std::string("ClearDB_WmbDataManagement odb::exception:database is locked")));
        EXPECT_EQ(lines[12], "MultiChgRemoveEvent odb::exception:database is locked");
        EXPECT_EQ(lines[13], "HistoryVectorRemoveWorkId: std::exceptiondatabase is locked");
        EXPECT_EQ(lines[14], "SaveDataEvent odb::exception:database is locked");
    }
    EXPECT_EQ(cycle.id, 0u) << "a failed insert gives no id";
    // With the lock gone the old value is still there, so none of the failed attempts was
    // committed.
    EXPECT_EQ(db.SystemGetEvent(1)->data_save_time, before);
    EXPECT_EQ(db.HistoryVectorGetWordIdCount(1), 0);
    // The same record saves at the first free moment, so the failures left no open transaction
    // that would block later calls.
    EXPECT_FALSE(db.SystemUpdateEvent(*s));
    EXPECT_EQ(db.SystemGetEvent(1)->data_save_time, before + 1);
}

TEST_F(FrameTest, BusyTimeoutWaitsOutAShortLockOfAnotherWriter) {
    // Ten seconds is far more than the 100 ms for which the lock is held, so one attempt can wait
    // it out even on a slow machine.
    db.SetBusyTimeout(10000);
    // The lock is taken before the thread starts, so the insert cannot slip in ahead of it. The
    // thread uses it by reference and is joined before it goes out of scope.
    auto lock = std::make_unique<WriteLock>(folder.history_file());
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        lock->release();
    });
    ConsoleCapture console;
    wmb_cycle cycle;
    EXPECT_FALSE(db.CycleAddEvent(cycle));
    releaser.join();
    // No output means that the first attempt waited and succeeded; a failed attempt that was then
    // repeated would have printed a line.
    EXPECT_EQ(console.out(), "");
    EXPECT_NE(cycle.id, 0u);
}

TEST(FrameBeforeInit, EveryOperationBehavesAsADatabaseError) {
    // Init is never called. Every kind of operation then gives its usual failure result: true for
    // an update, null for a get, an empty list, zero for a count and false for a removal.
    Sqlite_db db;
    ConsoleCapture console;
    wmb_setting s;
    EXPECT_TRUE(db.SystemUpdateEvent(s));
    EXPECT_FALSE(db.SystemGetEvent(1));
    EXPECT_THAT(db.ProtocolGetList(0, 8), IsEmpty());
    EXPECT_EQ(db.AlertGetAllNum(), 0);
    EXPECT_EQ(db.ProtocolGetChgNum(), 0);
    EXPECT_FALSE(db.ClearDB_Alert());
    EXPECT_FALSE(db.AlertDeleteAll());
    std::string value = "kept";
    // ConfigReadKey reports failure and leaves the caller's text alone, while ConfigGetKey can
    // only answer with an empty string.
    EXPECT_FALSE(db.ConfigReadKey("beep_state", value));
    EXPECT_EQ(value, "kept");
    EXPECT_EQ(db.ConfigGetKey("beep_state"), "");
    EXPECT_EQ(db.HistoryVectorSaveData(1, 1, nullptr, 0), 1);
    EXPECT_THAT(console.out_lines(), Contains(StartsWith("SaveDataEvent odb::exception:database not open")));
    EXPECT_THAT(console.out_lines(), Contains(StartsWith("GetConfigKey: odb::exceptiondatabase not open")));
}

TEST_F(FrameTest, InitRefusesMissingOrForeignFilesAndKeepsItsHandles) {
    TempDir only_history;
    std::filesystem::copy_file(folder.history_file(), only_history.file("QTXDevice_history.db"));
    TempDir foreign;
    // SQLite looks at the contents only when it first reads a file, so opening this one is not
    // enough to find out that it is no database. Init has to read from it to refuse it.
    foreign.write("QTXDevice_history.db", "this is not a database, it is a text file of some length\n");
    std::filesystem::copy_file(folder.main_file(), foreign.file("QTXDevice.db"));
    TempDir empty;

    // The three folders fail in different ways: no file at all, only the history file, and a
    // history file with foreign contents beside a good main file.
    for (const std::string& dir : {empty.path(), only_history.path(), foreign.path()}) {
        SCOPED_TRACE(dir);
        EXPECT_ANY_THROW(db.Init(dir));
        // Checked after each failed Init, so the current handles may be replaced only once both
        // new files are known to be good.
        EXPECT_TRUE(db.SystemGetEvent(1)) << "the handles opened before stay in use";
    }
    // An open that is allowed to create files would leave an empty database behind and hide the
    // wrong folder from the next Init.
    EXPECT_FALSE(std::filesystem::exists(empty.file("QTXDevice_history.db"))) << "never created";
    EXPECT_FALSE(std::filesystem::exists(only_history.file("QTXDevice.db"))) << "never created";
}

TEST_F(FrameTest, InitWhileAnotherWriterHoldsTheFileSucceeds) {
    Sqlite_db other;
    // The timeout is set before Init here, so neither Init nor the read below waits for the lock.
    other.SetBusyTimeout(0);
    {
        WriteLock lock(folder.history_file());
        ConsoleCapture console;
        EXPECT_NO_THROW(other.Init(folder.path()));
        // Under the lock even a read fails, yet the handles are good: the same call works as soon
        // as the lock is released.
        EXPECT_FALSE(other.SystemGetEvent(1));
    }
    EXPECT_TRUE(other.SystemGetEvent(1));
}

TEST_F(FrameTest, MultiChgUpdateStampsTheTimeOfTheCall) {
    // The clock is held because the update and the expected value below each ask for the current
    // time and have to get the same one.
    FakeClock clock(1767225600 + 3600 + 65);  // some second of 2026-01-01
    wmb_multi_chg t;
    t.channel_id = 1;
    t.template_no = 1;
    // A time far in the past, so an update that kept the caller's value would be noticed.
    t.update_time = boost::posix_time::time_from_string("2001-02-03 04:05:06");
    db.MultiChgAddEvent(t);
    ASSERT_NE(t.id, 0u);
    EXPECT_FALSE(db.MultiChgUpdateEvent(t));
    const auto expected = storage::local_time_now();
    EXPECT_EQ(t.update_time, expected) << "the stamp stays in the caller's record";
    // This folder was made without templates, so the row added here is the only one for channel 1,
    // template 1.
    EXPECT_EQ(db.MultiChgGetEvent(1, 1)->update_time, expected);
}

TEST_F(FrameTest, GetOfAMissingIdGivesNullAndOnlyTwoOperationsSaySo) {
    ConsoleCapture console;
    EXPECT_FALSE(db.DSGGetEvent(99));
    EXPECT_FALSE(db.UPSGetEvent(99));
    EXPECT_FALSE(db.SystemGetEvent(99));
    EXPECT_FALSE(db.CalGetEvent(99));
    // Four reads miss but only two lines appear: System and Cal give null in silence.
    EXPECT_THAT(console.out_lines(),
                ElementsAre("DSGGetEvent: 未找到ID为 99 的记录", "UPSGetEvent: 未找到ID为 99 的记录"));
}

TEST_F(FrameTest, GetOnALockedFilePrintsItsMessageWithTheId) {
    WriteLock lock(folder.history_file());
    ConsoleCapture console;
    EXPECT_FALSE(db.DSGGetEvent(3));
    EXPECT_FALSE(db.CalGetEvent(4));
    EXPECT_FALSE(db.UPSGetEvent(5));
    // One line per call, so a read is not repeated as a save is. The prefixes differ by family,
    // and the id stands before the error.
    EXPECT_THAT(console.out_lines(), ElementsAre("GetObject:3 odb::exception:database is locked",
                                                 "CalGetEvent:4 odb::exception:database is locked",
                                                 "UPSGetEventGetObject:5 odb::exception:database is locked"));
}

TEST_F(FrameTest, InsertsGiveTheRecordItsNewId) {
    wmb_cycle first, second;
    EXPECT_FALSE(db.CycleAddEvent(first)) << "false: the insert succeeded";
    EXPECT_FALSE(db.CycleAddEvent(second));
    // The start rows already use the first ids, so a new record comes after them.
    EXPECT_GT(first.id, 1u) << "row 1 is a start row";
    EXPECT_EQ(second.id, first.id + 1);
    EXPECT_TRUE(db.CycleGetEvent(static_cast<int>(second.id)));
}

TEST_F(FrameTest, HistorySaveDataKeepsTheFirst2048BytesAndSaysSo) {
    std::vector<unsigned char> data(3000);
    // The pattern repeats every 251 bytes and not every 256, so data copied from a wrong offset
    // would not match.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i % 251);
    ConsoleCapture console;
    // The result is 1 although 952 of the 3000 bytes are dropped; only the console line tells of
    // the cut.
    EXPECT_EQ(db.HistorySaveData(1, 5, data.data(), static_cast<unsigned>(data.size())), 1);
    EXPECT_THAT(console.out_lines(), ElementsAre(HasSubstr("2048")));
    const auto rows = db.HistoryGetWorkIdList(5, 0, 1);
    ASSERT_THAT(rows, SizeIs(1));
    EXPECT_EQ(0, std::memcmp(rows[0]->original_data, data.data(), kHistoryBlobSize));
}

// Each family: add gives an id, get finds the row, update rewrites it, remove-all empties it.
TEST_F(FrameTest, EachFamilyAddsGetsUpdatesAndRemoves) {
    // The marker is a number kept in one field of the table, chosen per family. It shows whether
    // the right row was written and read.
    struct Family {
        const char* name;
        std::function<uint32_t(Sqlite_db&, uint32_t)> add;                 // marker in, id out
        std::function<void(Sqlite_db&, uint32_t, uint32_t)> update;        // id, new marker
        std::function<std::optional<uint32_t>(Sqlite_db&, uint32_t)> get;  // the marker of the row
        std::function<bool(Sqlite_db&)> remove_all;
    };
// The family name is pasted into the method names, so FAMILY(Cal, wmb_cal_event, data_id) uses
// CalAddEvent, CalUpdateEvent, CalGetEvent and CalRemoveEvent. The cast in `get` lets marker
// fields of different types share one signature. The update starts from a new record, so the other
// fields are written with their defaults.
#define FAMILY(P, R, field)                                                                  \
    Family {                                                                                 \
#P, [](Sqlite_db& d, uint32_t m) { R r; r.field = m; d.P##AddEvent(r); return r.id; },     \
            [](Sqlite_db& d, uint32_t id, uint32_t m) { R r; r.id = id; r.field = m; d.P##UpdateEvent(r); }, \
            [](Sqlite_db& d, uint32_t id) -> std::optional<uint32_t> {                               \
                auto r = d.P##GetEvent(static_cast<int>(id));                                        \
                if (!r) return std::nullopt;                                                         \
                return static_cast<uint32_t>(r->field);                                              \
            },                                                                                       \
            [](Sqlite_db& d) { return d.P##RemoveEvent(); } \
    }
    // A family fits this table only if its methods take these arguments; MultiChg is read by
    // channel and template and has its own test above.
    const Family families[] = {
        FAMILY(System, wmb_setting, data_id),         FAMILY(Backend, wmb_backend_event, dev_type),
        FAMILY(DSG, wmb_dsg_event, pre_cur),          FAMILY(CHG, wmb_chg_event, cha_cur),
        FAMILY(History, wmb_device_history, work_id), FAMILY(HistoryVector, wmb_device_history_vector, work_id),
        FAMILY(Manage, wmb_data_management, work_id), FAMILY(Cal, wmb_cal_event, data_id),
        FAMILY(UPS, wmb_ups_event, online_thr),
    };
#undef FAMILY
    for (const auto& f : families) {
        SCOPED_TRACE(f.name);
        ConsoleCapture console;
        const uint32_t id = f.add(db, 41);
        ASSERT_NE(id, 0u);
        EXPECT_EQ(f.get(db, id), 41u);
        f.update(db, id, 42);
        EXPECT_EQ(f.get(db, id), 42u);
        // Here true means success, the opposite of the add and update operations.
        EXPECT_TRUE(f.remove_all(db));
        EXPECT_EQ(f.get(db, id), std::nullopt);
        // The output need not be empty, since DSG and UPS print their "not found" line for the
        // removed row. Only errors are ruled out.
        EXPECT_THAT(console.out(), Not(HasSubstr("exception")));
    }
}

TEST_F(FrameTest, ConcurrentCallersAreSerialised) {
    ConsoleCapture console;
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 4; ++t) {
        // `t` is captured by value, because the loop changes it while the threads run. The
        // database object is shared by all four.
        threads.emplace_back([this, t] {
            const unsigned char sample[12] = {};
            for (int i = 0; i < 25; ++i) {
                // Each round writes to the history file and to the main file and then reads. Every
                // thread has its own work id and key, so the expected results do not depend on how
                // the threads interleave.
                db.HistoryVectorSaveData(1, 100 + t, sample, sizeof sample);
                db.ConfigSetKey("k" + std::to_string(t), std::to_string(i));
                db.HistoryVectorGetWorkIdList(static_cast<int>(100 + t), 0, 10);
            }
        });
    }
    // All threads have to be finished before the counts are read.
    for (auto& th : threads) th.join();
    for (unsigned t = 0; t < 4; ++t) {
        // Each thread has to find all of its 25 rows, and its key holds the last value of the
        // loop, 24.
        EXPECT_EQ(db.HistoryVectorGetWordIdCount(100 + t), 25);
        EXPECT_EQ(db.ConfigGetKey("k" + std::to_string(t)), "24");
    }
    // The busy timeout is 0, so two operations clashing over a file would have printed an error
    // even if a repeat had then succeeded. Silence shows that the callers waited for each other.
    EXPECT_EQ(console.out(), "");
}
