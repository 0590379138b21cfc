/*
 * Settles the run records first; a time-out fails the test but still returns the database.
 */
#include "support/settled_databases.h"

#include <gtest/gtest.h>

#include "records/run_record_writer.h"
#include "support/eventually.h"

Sqlite_db& settled_databases(RunRecordWriter& records) {
    EXPECT_TRUE(records.settle(kEventually)) << "the run records did not land";
    return SqliteDbHolder::Instance();
}
