// Run records and history samples against real database files.
#include "records/app_manage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "base/bytes.h"
#include "records/iface_settings.h"
#include "storage/sqlite_db.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/storage_fixture.h"

namespace {

// Points the process-wide database at a fresh folder for each test. Members are built in
// declaration order, so the fake clock already stands at 2026-01-01 00:00:00 UTC when Init runs in
// the constructor body. The count of work ids lives on in the process from test to test, so tests
// compare ids with each other and do not expect fixed first numbers.
class RunRecords : public ::testing::Test {
protected:
    RunRecords() : folder(true) { db().Init(folder.path()); }
    static Sqlite_db& db() { return SqliteDbHolder::Instance(); }
    static RealTimeData sample(float v, float i, float cap, uint32_t elapsed) {
        RealTimeData d;
        d.voltage = v;
        d.current = i;
        d.capacity = cap;
        d.elapsed = elapsed;
        return d;
    }
    FakeClock clock{1767225600};
    DatabaseFolder folder;
};

TEST_F(RunRecords, FirstRunsGetConsecutiveWorkIdsAndTheirKeys) {
    const uint32_t a = manage_start_history_header(0, 1, 50);
    const uint32_t b = manage_start_history_header(2, 3, 20);
    EXPECT_EQ(b, a + 1);
    auto row = db().ManageGetWorkId(static_cast<int>(b));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->temp_id, 18);  // channel index 2 x 8 + template 3 - 1
    EXPECT_EQ(row->data_id, 2000u);
    EXPECT_EQ(row->dev_type, 10);
    EXPECT_EQ(row->data_type, 1);
    EXPECT_EQ(row->current, 20u);
    EXPECT_EQ(row->stop_reason, kStopCodeOpen);
    EXPECT_EQ(row->begin_time, row->over_time);
    EXPECT_EQ(manage_continue_test_id.load(), b);
}

TEST_F(RunRecords, TheEighthTemplateIsAValidKeyOfItsOwnChannel) {
    const uint32_t id = manage_start_history_header(1, 8, 10);
    auto row = db().ManageGetWorkId(static_cast<int>(id));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->temp_id, 15);  // channel 1's last key, not channel 2's first
    multi_chg_template image;
    // The snapshot column is raw bytes, so it is copied into a real template before its fields are
    // read. Inside it channels count from 1, while the start call counts from 0: index 1 is
    // channel_id 2.
    std::memcpy(&image, row->chg_tmp, sizeof image);
    EXPECT_EQ(image.channel_id, 2u);
    EXPECT_EQ(image.template_no, 8u);
}

TEST_F(RunRecords, OutOfRangeKeysAreLoggedAndReplaced) {
    LogCapture log;
    // A bad key does not refuse the run. Both parts fall back to 0, a row is still written and its
    // work id returned, so the log lines are the main sign of the mistake.
    const uint32_t id = manage_start_history_header(5, 9, 10);
    EXPECT_TRUE(log.contains("通道 5 不存在"));
    EXPECT_TRUE(log.contains("tmp_index is error :9"));
    EXPECT_EQ(db().ManageGetWorkId(static_cast<int>(id))->temp_id, 255);  // 0 x 8 + 0 - 1 in 8 bits
}

TEST_F(RunRecords, SavesRefreshTheRowAndAppendSamples) {
    const uint32_t id = manage_start_history_header(0, 2, 50);
    clock.advance(std::chrono::seconds(30));
    manage_save_history(id, sample(52.5f, 20.25f, 12.3456f, 30));
    auto row = db().ManageGetWorkId(static_cast<int>(id));
    EXPECT_EQ(row->capacity, 12345u);
    EXPECT_EQ(row->test_time, 30u);
    auto samples = db().HistoryVectorGetWorkIdList(static_cast<int>(id), 0, 10);
    ASSERT_EQ(samples.size(), 1u);
    ASSERT_EQ(samples[0]->original_data.size(), 12u);
    EXPECT_FLOAT_EQ(read_f32_le(samples[0]->original_data.data()), 52.5f);
    EXPECT_FLOAT_EQ(read_f32_le(samples[0]->original_data.data() + 4), 20.25f);
    EXPECT_FLOAT_EQ(read_f32_le(samples[0]->original_data.data() + 8), 12.3456f);
    manage_data r{};
    ASSERT_EQ(manage_db_read_work_id(id, &r), 0);
    EXPECT_FLOAT_EQ(r.capacity, 12.345f);
    EXPECT_EQ(r.stop_reason, kStopCodeOpen);  // never closed
}

TEST_F(RunRecords, ClosingKeepsTheStartSnapshotsAndTheRunsFigures) {
    const uint32_t id = manage_start_history_header(0, 1, 50);
    const auto before = db().ManageGetWorkId(static_cast<int>(id));
    // Sets the run's time to 42 s. Closing is given no time of its own, so this figure must still
    // be there afterwards, although the clock moves 60 s on.
    manage_save_history(id, sample(50, 10, 3.0f, 42));
    // The template changes while the run is under way.
    auto t = db().MultiChgGetEvent(1, 1);
    // This lookup counts channels from 1, so (1, 1) is the template that the run on channel index
    // 0 was started with.
    ASSERT_TRUE(t);
    t->chg_cur = 999;
    db().MultiChgUpdateEvent(*t);
    clock.advance(std::chrono::seconds(60));
    EXPECT_EQ(manage_finish_history_header(id, 0, 1, 12, 3.5f), 1);
    auto row = db().ManageGetWorkId(static_cast<int>(id));
    EXPECT_EQ(row->stop_reason, 12);
    // The capacity handed to the closing call, 3.5, replaces the 3.0 of the last save.
    EXPECT_EQ(row->capacity, 3500u);
    EXPECT_EQ(row->test_time, 42u);
    EXPECT_EQ(row->begin_time, before->begin_time);
    // Compared byte by byte, so the chg_cur of 999 written during the run would show if closing
    // took the snapshot again.
    EXPECT_EQ(std::memcmp(row->chg_tmp, before->chg_tmp, sizeof row->chg_tmp), 0);
    EXPECT_EQ(std::memcmp(row->sys_tmp, before->sys_tmp, sizeof row->sys_tmp), 0);
    EXPECT_GT(row->over_time, before->over_time);
}

TEST_F(RunRecords, TwoOpenRunsOnlyChangeTheirOwnRows) {
    const uint32_t a = manage_start_history_header(0, 1, 50);
    const uint32_t b = manage_start_history_header(1, 1, 40);
    manage_save_history(b, sample(50, 10, 7.0f, 10));
    manage_finish_history_header(a, 0, 1, 3, 1.0f);
    EXPECT_EQ(db().ManageGetWorkId(static_cast<int>(b))->stop_reason, kStopCodeOpen);
    EXPECT_EQ(db().ManageGetWorkId(static_cast<int>(b))->capacity, 7000u);
    EXPECT_EQ(db().ManageGetWorkId(static_cast<int>(a))->stop_reason, 3);
}

TEST_F(RunRecords, ADeletedRunTakesNoSampleAndLendsNoWorkId) {
    const uint32_t a = manage_start_history_header(0, 1, 50);
    // Removal takes the row's own id, not the work id, hence the lookup first.
    ASSERT_TRUE(db().ManageRemoveID(static_cast<int>(db().ManageGetWorkId(static_cast<int>(a))->id)));
    manage_save_history(a, sample(50, 10, 1.0f, 5));
    EXPECT_EQ(db().HistoryVectorGetWordIdCount(a), 0);
    // Closing a removed run still returns 1, but must not bring its row back.
    EXPECT_EQ(manage_finish_history_header(a, 0, 1, 0, 1.0f), 1);
    EXPECT_FALSE(db().ManageGetWorkId(static_cast<int>(a)));
    const uint32_t b = manage_start_history_header(0, 1, 50);
    // No record or sample carries a any more, yet its number is not used again, because the
    // process remembers the last id it handed out.
    EXPECT_EQ(b, a + 1);
}

TEST_F(RunRecords, ANewWorkIdIsPastEveryOneThatRecordsOrSamplesCarry) {
    // Each case a cabinet started afresh on its own files; the work ids grow from case to
    // case, so the process's own count never decides.
    struct Case {
        std::vector<uint32_t> records;  // in the order the rows were written
        std::vector<uint32_t> samples;  // work ids of stored samples
        uint32_t next;
        const char* why;
    };
    const Case cases[] = {
        {{700000, 700001}, {700000, 700001}, 700002, "the newest record"},
        {{700010}, {700010, 700020}, 700021, "samples whose record is gone"},
        {{700040, 700030}, {}, 700041, "a newest row with the lower number"},
        {{}, {700050}, 700051, "samples without any record"},
    };
    // Declared outside the loop because the checks after it still use the last case's files.
    std::unique_ptr<DatabaseFolder> own;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        own = std::make_unique<DatabaseFolder>(true);
        // Init moves the shared database object over to this case's new files.
        db().Init(own->path());
        // Rows are added in list order. In the third case 700030 is written last, so taking the
        // newest row would give 700031; the highest number, 700040, has to decide.
        for (uint32_t w : c.records) {
            wmb_data_management row;
            row.work_id = w;
            db().ManageAddEvent(row);
        }
        const unsigned char blob[12] = {};
        // Only the work ids matter here, so the sample bytes are all zero.
        for (uint32_t w : c.samples) db().HistoryVectorSaveData(10, w, blob, sizeof blob);
        const uint32_t id = manage_start_history_header(0, 1, 50);
        EXPECT_EQ(id, c.next);
        EXPECT_EQ(db().HistoryVectorGetWordIdCount(id), 0) << "a new run shows no older samples";
    }
    // After the clear nothing carries a work id; the next one still follows the last handed out.
    ASSERT_TRUE(db().ClearDB_RunRecordsAndSamples());
    EXPECT_EQ(db().HistoryGetHighestWorkId(), 0u);
    EXPECT_EQ(manage_start_history_header(0, 1, 50), 700052u);
}

TEST_F(RunRecords, TheSettingsSnapshotCarriesTheBatteryTypeOfTheTemplate) {
    // Read first, so that the update writes the other channels back with the values they had.
    set_backend_data backend{};
    iface_db_read_backend(backend);
    backend_limits limits{580, 420, 90, 0, 0};
    // Battery types count from 0 and backend channels from 1, so type 2 takes its limits from
    // channel 3.
    set_backend_channel(backend, 3, limits);  // battery type 2
    iface_db_update_backend(backend);
    auto t = db().MultiChgGetEvent(1, 4);
    ASSERT_TRUE(t);
    t->bat_group_type = 2;
    db().MultiChgUpdateEvent(*t);
    // Both the limits and the template's battery type have to be stored by now, since the snapshot
    // is taken when the run starts.
    const uint32_t id = manage_start_history_header(0, 4, 10);
    auto row = db().ManageGetWorkId(static_cast<int>(id));
    // The snapshot holds the lower voltage limit at byte 56 before the upper one at 60, the
    // reverse of their order in backend_limits.
    EXPECT_EQ(read_u32_le(row->sys_tmp + 56), 420u);
    EXPECT_EQ(read_u32_le(row->sys_tmp + 60), 580u);
    EXPECT_EQ(read_u32_le(row->sys_tmp + 64), 90u);
    set_system_data system{};
    iface_db_read_system(system);
    // The snapshot opens with the save interval, cut to its low 16 bits.
    EXPECT_EQ(read_u16_le(row->sys_tmp), static_cast<uint16_t>(system.data_save_time));
}

TEST_F(RunRecords, ListReadFillsSummariesAndAnEmptyKeyLeavesTheListAlone) {
    manage_start_history_header(1, 2, 30);
    manage_start_history_header(1, 2, 31);
    static manage_data list[4];
    list[0].work_id = 777;
    // Channel index 1 with template 2 has key 1 x 8 + 2 - 1 = 9, so 10 is its neighbour without
    // runs. The marker 777 shows that an empty result writes nothing into the list.
    EXPECT_EQ(manage_db_read_tempid_datatype(10, 1, list), 0);  // no runs of key 10
    EXPECT_EQ(list[0].work_id, 777u);
    EXPECT_EQ(manage_db_read_tempid_datatype(manage_temp_id(1, 2), 0, list), 0);  // no discharge runs
    // The result is the number of entries filled, in the order the runs were started: 30 first,
    // then 31.
    ASSERT_EQ(manage_db_read_tempid_datatype(manage_temp_id(1, 2), 1, list), 2);
    auto t = db().MultiChgGetEvent(2, 2);
    EXPECT_EQ(list[0].chg_summary[0], static_cast<uint16_t>(t->bat_size));
    EXPECT_EQ(list[0].chg_summary[1], static_cast<uint16_t>(t->chg_mode));
    EXPECT_EQ(list[1].current, 31u);
}

TEST_F(RunRecords, TimesBeyondTwentyThirtyEightSurvive) {
    const int64_t t = 4102444800;  // 2100-01-01 00:00:00
    // This is past 2147483647, the largest signed 32-bit second count, so a narrower type anywhere
    // in the conversion would break the round trip.
    EXPECT_EQ(ptimeToTimestamp(convertToPTime(static_cast<uint64_t>(t))), t);
    EXPECT_EQ(ptimeToTimestamp(convertToPTime(0)), 0);
    // A default ptime is not_a_date_time and has no second count; it maps to 0.
    EXPECT_EQ(ptimeToTimestamp(boost::posix_time::ptime()), 0);
}

}  // namespace
