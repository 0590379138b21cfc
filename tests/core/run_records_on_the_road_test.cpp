// The run records the controller hands its channels, on the charging road of the real
// controller: a protection does not wait for a history database that another connection
// holds, and the run's end is recorded once it is free.
#include <gtest/gtest.h>

#include "base/bytes.h"
#include "records/app_manage.h"
#include "records/run_record_writer.h"
#include "storage/schema.h"
#include "support/cabinet_fixture.h"
#include "support/console_capture.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/storage_fixture.h"

namespace {

using RunRecordsOnTheRoad = CabinetTest;

TEST_F(RunRecordsOnTheRoad, AnOverVoltageEndWhileTheHistoryIsHeldIsRecordedOnceItIsFree) {
    start(kYfy, params(kYfy));
    seconds(25);  // settled, a sample every 5 s
    const uint32_t run = ch(kYfy).workId();
    const int samples = db().HistoryVectorGetWordIdCount(run);
    ASSERT_GT(samples, 0);
    RunRecordWriter& writer = f.korvane->run_records();
    const uint64_t failures = writer.failures();
    const int offs = module_offs(kYfy);
    ConsoleCapture console;  // the failed attempts' lines
    LogCapture log;
    {
        WriteLock held(korvane_database_folder() + "/" + storage::kHistoryDbName);
        reading[kYfy].volts = 59.0f;  // above the 58 V protection
        seconds(1);
        // The protection acted while the database was held: modules off, relay open.
        EXPECT_EQ(ch(kYfy).getState(), CHANNEL_STOPPED);
        EXPECT_EQ(ch(kYfy).overCode(), RUN_OVER_HIGH_VOLTAGE);
        EXPECT_GT(module_offs(kYfy), offs);
        EXPECT_FALSE(relay_closed(kYfy));
        EXPECT_FALSE(ch(kYfy).switchOffPending());
        // Held for about three seconds: three attempts of the end fail meanwhile.
        ASSERT_TRUE(eventually([&] { return writer.failures() >= failures + 3; }));
        EXPECT_GT(writer.pending(), 0u) << "the end is kept";
    }
    auto row = db().ManageGetWorkId(static_cast<int>(run));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->stop_reason, 11) << "the over-voltage's stop code, not an operator's stop";
    EXPECT_EQ(db().HistoryVectorGetWordIdCount(run), samples + 1) << "with its final sample";
    const auto last = db().HistoryVectorGetLastWordIdCount(run);
    ASSERT_TRUE(last);
    EXPECT_FLOAT_EQ(read_f32_le(last->original_data.data()), 59.0f);
    EXPECT_TRUE(log.contains("run records: written again after"));
}

}  // namespace
