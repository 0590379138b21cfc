// The databases as a test reads them after the channels: once the run-record writer the
// channels were handed has written everything it was handed.
#pragma once

#include "storage/sqlite_db.h"

class RunRecordWriter;

// Waits for the writer (the test fails when it has not landed everything within the suite's
// generous deadline), then gives the data-access object.
Sqlite_db& settled_databases(RunRecordWriter& records);
