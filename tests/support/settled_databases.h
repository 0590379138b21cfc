// The databases as a test reads them after the plug-in's channels: once the plug-in's
// run-record writer has written everything it was handed.
#pragma once

#include "storage/sqlite_db.h"

// Waits for the writer (the test fails when it has not landed everything within the suite's
// generous deadline), then gives the data-access object.
Sqlite_db& settled_databases();
