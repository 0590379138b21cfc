/*
 * Creates the database files in a temporary folder and opens separate SQLite connections to them,
 * one kind of which holds a file locked by keeping a transaction open.
 */
#include "support/storage_fixture.h"

#include "storage/schema.h"
#include "support/test_databases.h"

DatabaseFolder::DatabaseFolder(bool with_templates) { create_test_databases(dir_.path(), with_templates); }

std::string DatabaseFolder::history_file() const { return dir_.file(storage::kHistoryDbName); }
std::string DatabaseFolder::main_file() const { return dir_.file(storage::kMainDbName); }

std::unique_ptr<SQLite::Database> DatabaseFolder::open(const std::string& file) const {
    return std::make_unique<SQLite::Database>(file, SQLite::OPEN_READWRITE);
}

WriteLock::WriteLock(const std::string& file) : db_(std::make_unique<SQLite::Database>(file, SQLite::OPEN_READWRITE)) {
    // EXCLUSIVE takes the lock at once, whereas a plain BEGIN would wait for the first access.
    db_->exec("BEGIN EXCLUSIVE");
    held_ = true;
}

WriteLock::~WriteLock() { release(); }

void WriteLock::release() {
    // ROLLBACK without a transaction is an error, so the flag makes a second release(), such as
    // the destructor's, do nothing.
    if (held_) db_->exec("ROLLBACK");
    held_ = false;
}
