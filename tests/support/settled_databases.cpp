#include "support/settled_databases.h"

#include <gtest/gtest.h>

#include "core/plugin_charging_ports.h"
#include "records/run_record_writer.h"
#include "support/eventually.h"

Sqlite_db& settled_databases() {
    EXPECT_TRUE(plugin_run_records().settle(kEventually)) << "the run records did not land";
    return SqliteDbHolder::Instance();
}
