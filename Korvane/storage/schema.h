// The mapping of every record to its table: one descriptor per table names the columns in
// table order with their SQL types and drives the DDL, insert, update and select of that
// table. Also the schema routine (create or drop all fourteen tables) and the history index.
#pragma once

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <functional>
#include <string>
#include <vector>

#include "storage/column_codec.h"
#include "storage/records.h"

namespace storage {

enum class DbFile { history, main };

template <class R>
struct ColumnDesc {
    std::string name;
    std::string sql_type;
    std::function<void(SQLite::Statement&, int, const R&)> bind;
    std::function<void(const SQLite::Column&, R&)> read;
};

template <class R, class T>
ColumnDesc<R> column(const char* name, T R::*member, const char* sql_type = nullptr) {
    return ColumnDesc<R>{name, sql_type ? sql_type : default_sql_type<T>(),
                         [member](SQLite::Statement& st, int index, const R& r) { bind_field(st, index, r.*member); },
                         [member](const SQLite::Column& c, R& r) { read_field(c, r.*member); }};
}

inline std::string quoted(const std::string& name) { return "\"" + name + "\""; }

template <class R>
struct TableDesc {
    std::string name;
    DbFile file;
    uint32_t R::*id;
    std::vector<ColumnDesc<R>> columns;  // every column after "id", in table order
    // The statements on every column, built once.
    std::string select_all, insert_all, update_all;

    std::string select_sql() const {
        std::string s = "SELECT \"id\"";
        for (const auto& c : columns) s += "," + quoted(c.name);
        return s + " FROM " + quoted(name);
    }
    std::string insert_sql() const {
        std::string names, marks;
        for (const auto& c : columns) {
            names += (names.empty() ? "" : ",") + quoted(c.name);
            marks += marks.empty() ? "?" : ",?";
        }
        return "INSERT INTO " + quoted(name) + " (" + names + ") VALUES (" + marks + ")";
    }
    // Sets the named columns (every column when only is empty) of the row with id = last "?".
    std::string update_sql(const std::vector<std::string>& only = {}) const {
        std::string sets;
        for (const auto& c : columns)
            if (only.empty() || contains(only, c.name)) sets += (sets.empty() ? "" : ",") + quoted(c.name) + "=?";
        return "UPDATE " + quoted(name) + " SET " + sets + " WHERE \"id\"=?";
    }
    std::string create_sql() const {
        std::string s = "CREATE TABLE " + quoted(name) + " (\n  \"id\" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT";
        for (const auto& c : columns) s += ",\n  " + quoted(c.name) + " " + c.sql_type;
        return s + ")";
    }

    // Binds the columns from parameter 1 on; the id goes after them for an update.
    int bind_columns(SQLite::Statement& st, const R& r, const std::vector<std::string>& only = {}) const {
        int index = 1;
        for (const auto& c : columns)
            if (only.empty() || contains(only, c.name)) c.bind(st, index++, r);
        return index;
    }
    // Inserts the record with `st` (prepared from insert_all on db) and gives it its new id.
    void insert(SQLite::Database& db, SQLite::Statement& st, R& r) const {
        bind_columns(st, r);
        st.exec();
        r.*id = static_cast<uint32_t>(db.getLastInsertRowid());
    }
    // A row of select_sql() into a record.
    R read_row(const SQLite::Statement& st) const {
        R r;
        r.*id = static_cast<uint32_t>(st.getColumn(0).getInt64());
        for (size_t i = 0; i < columns.size(); ++i) columns[i].read(st.getColumn(static_cast<int>(i + 1)), r);
        return r;
    }

private:
    static bool contains(const std::vector<std::string>& names, const std::string& n) {
        for (const auto& x : names)
            if (x == n) return true;
        return false;
    }
};

// The descriptor is never destroyed: a writer thread still at work while the process exits
// never reaches a destroyed one.
template <class R>
const TableDesc<R>& make_table(const char* name, DbFile file, std::vector<ColumnDesc<R>> columns) {
    auto* t = new TableDesc<R>{name, file, &R::id, std::move(columns), {}, {}, {}};
    t->select_all = t->select_sql();
    t->insert_all = t->insert_sql();
    t->update_all = t->update_sql();
    return *t;
}

// The descriptor of a record's table.
template <class R>
const TableDesc<R>& table_of();

#define KORVANE_RECORD_TABLES(X) \
    X(wmb_setting)               \
    X(wmb_backend_event)         \
    X(wmb_dsg_event)             \
    X(wmb_cal_event)             \
    X(wmb_chg_event)             \
    X(wmb_ups_event)             \
    X(wmb_device_history)        \
    X(wmb_device_history_vector) \
    X(wmb_data_management)       \
    X(wmb_device)                \
    X(wmb_cycle)                 \
    X(qtxdevice_alert)           \
    X(qtxdevice_config)          \
    X(wmb_multi_chg)

#define KORVANE_DECLARE_TABLE(R) \
    template <>                  \
    const TableDesc<R>& table_of<R>();
KORVANE_RECORD_TABLES(KORVANE_DECLARE_TABLE)
#undef KORVANE_DECLARE_TABLE

// The index that keeps one run's samples quick to page through.
std::string history_work_id_index_sql();

// Bare file names of the two databases.
constexpr const char* kHistoryDbName = "QTXDevice_history.db";
constexpr const char* kMainDbName = "QTXDevice.db";

}  // namespace storage
