// Databases for storage tests: a temporary folder holding both files made like the schema
// tool makes them, and a second connection that holds a file's write lock.
#pragma once

#include <SQLiteCpp/Database.h>

#include <memory>
#include <string>

#include "support/temp_dir.h"

// A temporary folder with both database files.
class DatabaseFolder {
public:
    explicit DatabaseFolder(bool with_templates = false);
    const std::string& path() const { return dir_.path(); }
    std::string history_file() const;
    std::string main_file() const;
    // A connection of the test's own to a file of the folder.
    std::unique_ptr<SQLite::Database> open(const std::string& file) const;

private:
    TempDir dir_;
};

// Holds an exclusive lock on a database file, as another process writing it would, until
// release() or destruction.
class WriteLock {
public:
    explicit WriteLock(const std::string& file);
    ~WriteLock();
    void release();

private:
    std::unique_ptr<SQLite::Database> db_;
    bool held_ = false;
};
