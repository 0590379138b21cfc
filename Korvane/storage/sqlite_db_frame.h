// Inside the data-access object: the connections with their prepared statements, the
// operation frame and the descriptor-driven row operations. Only the storage sources use it.
#pragma once

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <iostream>
#include <memory>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/console_line.h"
#include "base/log.h"
#include "storage/schema.h"
#include "storage/sqlite_db.h"

namespace storage {

// One open database file and the statements prepared on it.
struct Connection {
    std::unique_ptr<SQLite::Database> db;
    std::unordered_map<std::string, std::unique_ptr<SQLite::Statement>> statements;  // destroyed before db

    explicit Connection(std::unique_ptr<SQLite::Database> d) : db(std::move(d)) {}
    // The statement of this text, prepared once and reset for a new use.
    SQLite::Statement& prepare(const std::string& sql);
};

// Resets a statement when its use ends, so that no read stays open into the commit.
class StatementUse {
public:
    StatementUse(Connection& c, const std::string& sql) : st_(c.prepare(sql)) {}
    ~StatementUse() { st_.tryReset(); }
    StatementUse(const StatementUse&) = delete;
    StatementUse& operator=(const StatementUse&) = delete;
    SQLite::Statement& operator*() { return st_; }
    SQLite::Statement* operator->() { return &st_; }

private:
    SQLite::Statement& st_;
};

// How an operation reports a failed attempt: a prefix for database errors, one for other
// standard exceptions and one for anything else, each followed by the exception text.
struct ErrorLine {
    std::ostream* out;
    std::string db_prefix;
    std::string std_prefix;
    std::string other_text;  // printed as it stands for a non-standard exception

    static ErrorLine out_both(const std::string& db, const std::string& std) { return {&std::cout, db, std, db}; }
    static ErrorLine err_both(const std::string& db, const std::string& std) { return {&std::cerr, db, std, db}; }
    static ErrorLine out_one(const std::string& text) { return {&std::cout, text, text, text}; }
    static ErrorLine err_one(const std::string& text) { return {&std::cerr, text, text, text}; }
};

bool is_database_error(const std::exception& e);

// The values of a statement's "?" parameters, in order.
using Param = std::variant<int64_t, std::string>;
using Params = std::vector<Param>;
void bind_params(SQLite::Statement& st, const Params& params);

// Reads every selected row of a record's table: select_all of the table and `tail`
// (WHERE / ORDER BY / LIMIT with "?" parameters). A row whose columns cannot be read (a time
// text in another form) is left out with a warning naming the list and the row's id.
template <class R>
std::vector<boost::shared_ptr<R>> select_rows(Connection& c, const std::string& tail, const Params& params,
                                              const char* list) {
    const auto& t = table_of<R>();
    StatementUse st(c, t.select_all + " " + tail);
    bind_params(*st, params);
    std::vector<boost::shared_ptr<R>> rows;
    while (st->executeStep()) {
        try {
            rows.push_back(boost::shared_ptr<R>(new R(t.read_row(*st))));
        } catch (const database_error& e) {
            klog::warn("%s: row id %lld left out: %s", list, static_cast<long long>(st->getColumn(0).getInt64()),
                       e.what());
        }
    }
    return rows;
}

// The first selected row, or null.
template <class R>
boost::shared_ptr<R> select_first(Connection& c, const std::string& tail, const Params& params) {
    const auto& t = table_of<R>();
    StatementUse st(c, t.select_all + " " + tail);
    bind_params(*st, params);
    if (!st->executeStep()) return boost::shared_ptr<R>();
    return boost::shared_ptr<R>(new R(t.read_row(*st)));
}

// Inserts the record as a new row and writes the id the database gave it into the record.
template <class R>
void insert_row(Connection& c, R& r) {
    const auto& t = table_of<R>();
    StatementUse st(c, t.insert_all);
    t.insert(*c.db, *st, r);
}

// Rewrites the row with the record's id (only the named columns when given); a missing row
// is a database error.
template <class R>
void update_row(Connection& c, const R& r, const std::vector<std::string>& only = {}) {
    const auto& t = table_of<R>();
    StatementUse st(c, only.empty() ? t.update_all : t.update_sql(only));
    const int id_index = t.bind_columns(*st, r, only);
    st->bind(id_index, static_cast<int64_t>(r.*t.id));
    if (st->exec() == 0) throw database_error("object not persistent");
}

// Runs a statement that returns nothing.
void execute(Connection& c, const std::string& sql, const Params& params);
// A statement that returns one integer (a count or an id); `fallback` when it gives no row.
int64_t select_integer(Connection& c, const std::string& sql, const Params& params, int64_t fallback);

// "SELECT count(*)" and "DELETE" on a record's table, with a WHERE clause when given.
template <class R>
std::string count_sql(const std::string& condition = "") {
    std::string sql = "SELECT count(*) FROM " + quoted(table_of<R>().name);
    return condition.empty() ? sql : sql + " WHERE " + condition;
}
template <class R>
std::string delete_sql(const std::string& condition = "") {
    std::string sql = "DELETE FROM " + quoted(table_of<R>().name);
    return condition.empty() ? sql : sql + " WHERE " + condition;
}

}  // namespace storage

// The operation frame: takes the lock for the whole operation, then up to `attempts` times
// opens a transaction on the file, runs the body and commits. Each failed attempt is rolled
// back and reported through `error`. True when an attempt committed.
template <class Body>
bool Sqlite_db::run(storage::DbFile file, int attempts, bool writes, const storage::ErrorLine& error, Body&& body) {
    std::lock_guard<std::mutex> guard(lock_);
    for (int attempt = 0; attempt < attempts; ++attempt) {
        try {
            storage::Connection& c = connection(file);
            SQLite::Transaction tx(
                *c.db, writes ? SQLite::TransactionBehavior::IMMEDIATE : SQLite::TransactionBehavior::DEFERRED);
            body(c);
            tx.commit();
            return true;
        } catch (const std::exception& e) {
            ConsoleLine(*error.out) << (storage::is_database_error(e) ? error.db_prefix : error.std_prefix) << e.what();
        } catch (...) {
            ConsoleLine(*error.out) << error.other_text;
        }
    }
    return false;
}

template <class R>
std::vector<boost::shared_ptr<R>> Sqlite_db::query_rows(const char* list, const std::string& tail,
                                                        const storage::Params& params,
                                                        const storage::ErrorLine& error) {
    std::vector<boost::shared_ptr<R>> rows;
    run(storage::table_of<R>().file, 1, false, error,
        [&](storage::Connection& c) { rows = storage::select_rows<R>(c, tail, params, list); });
    return rows;
}

template <class R>
boost::shared_ptr<R> Sqlite_db::query_first(const std::string& tail, const storage::Params& params,
                                            const storage::ErrorLine& error, bool* failed) {
    boost::shared_ptr<R> row;
    const bool read = run(storage::table_of<R>().file, 1, false, error,
                          [&](storage::Connection& c) { row = storage::select_first<R>(c, tail, params); });
    if (!read) row.reset();
    if (failed) *failed = !read;
    return row;
}

template <class R>
bool Sqlite_db::delete_all_rows(int attempts, const storage::ErrorLine& error) {
    static const std::string sql = storage::delete_sql<R>();
    return run(storage::table_of<R>().file, attempts, true, error,
               [&](storage::Connection& c) { storage::execute(c, sql, {}); });
}
