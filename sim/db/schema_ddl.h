// The schema tool's statements: the tables of both databases made or dropped whole. The
// plug-in never creates its database files (korvane-db makes them), so none of this is in it.
#pragma once

#include <SQLiteCpp/Database.h>

#include <string>
#include <vector>

#include "storage/schema.h"

namespace storage {

// CREATE TABLE statements of all fourteen tables in schema order, each with its file.
struct TableDdl {
    std::string name;
    DbFile file;
    std::string create_sql;
};
std::vector<TableDdl> schema_tables();

// The schema routine: creates the tables that belong to `file` (with the history index on the
// history file), or drops them with "DROP TABLE IF EXISTS" in reverse order.
void create_schema(SQLite::Database& db, DbFile file);
void drop_schema(SQLite::Database& db, DbFile file);

}  // namespace storage
