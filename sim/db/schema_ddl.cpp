/*
 * Collects the CREATE TABLE statement of each record type and runs those that belong to one
 * database file, or drops the same tables.
 */
#include "schema_ddl.h"

namespace storage {

std::vector<TableDdl> schema_tables() {
    std::vector<TableDdl> out;
// Expanded once for each type in KORVANE_RECORD_TABLES, so a type added to that list gets its
// table here too.
#define KORVANE_TABLE_DDL(R) out.push_back({table_of<R>().name, table_of<R>().file, table_of<R>().create_sql()});
    KORVANE_RECORD_TABLES(KORVANE_TABLE_DDL)
#undef KORVANE_TABLE_DDL
    return out;
}

void create_schema(SQLite::Database& db, DbFile file) {
    for (const auto& t : schema_tables())
        if (t.file == file) db.exec(t.create_sql);
    if (file == DbFile::history) db.exec(history_work_id_index_sql());
}

void drop_schema(SQLite::Database& db, DbFile file) {
    const auto tables = schema_tables();
    for (auto it = tables.rbegin(); it != tables.rend(); ++it)
        if (it->file == file) db.exec("DROP TABLE IF EXISTS " + quoted(it->name));
}

}  // namespace storage
