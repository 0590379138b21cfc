// Creates the two database files of a cabinet with the full schema and the rows the
// plug-in expects to find before it starts. Used by the schema tool, the tests and the
// benchmarks; the plug-in itself never creates a database.
#pragma once

#include <string>

namespace korvane_db {

struct Options {
    bool templates = false;  // also the eight charge templates of each of the three channels
    bool replace = false;    // replace files that exist (otherwise they are refused)
};

// Creates "QTXDevice_history.db" and "QTXDevice.db" in folder. Throws std::runtime_error
// when a file exists and may not be replaced, or when SQLite fails.
void create_databases(const std::string& folder, const Options& options);

}  // namespace korvane_db
