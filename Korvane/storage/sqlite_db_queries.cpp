// Look-ups by other columns, paging, counts, deletes by key and the clear-all operations.
// Every value reaches SQL as a bound parameter.
#include <algorithm>
#include <cstring>
#include <iostream>
#include <limits>
#include <string>

#include "base/console_line.h"
#include "base/log.h"
#include "storage/sqlite_db.h"
#include "storage/sqlite_db_frame.h"

using storage::Connection;
using storage::DbFile;
using storage::ErrorLine;
using storage::Params;

namespace storage {

// Parameters go to SQLite by position, numbered from 1, so the list must follow the order of the
// "?" marks in the text. Param holds either an integer or a string, which is why whatever get_if
// does not recognise as an integer is bound as text.
void bind_params(SQLite::Statement& st, const Params& params) {
    int index = 1;
    for (const auto& p : params) {
        if (const auto* n = std::get_if<int64_t>(&p))
            st.bind(index++, *n);
        else
            st.bind(index++, std::get<std::string>(p));
    }
}

// The changed-row count from exec is dropped, so a DELETE or UPDATE that matches nothing still
// counts as success. update_row differs: there a missing row throws.
void execute(Connection& c, const std::string& sql, const Params& params) {
    StatementUse st(c, sql);
    bind_params(*st, params);
    st->exec();
}

// The fallback covers only a result with no row at all. A count gives a row even on an empty
// table, so its 0 comes from the database and not from the fallback.
int64_t select_integer(Connection& c, const std::string& sql, const Params& params, int64_t fallback) {
    StatementUse st(c, sql);
    bind_params(*st, params);
    return st->executeStep() ? st->getColumn(0).getInt64() : fallback;
}

}  // namespace storage

// Zero can mean a true 0, no row or a failed read. A caller that must tell the failure apart
// passes `failed`, which is written on both outcomes.
int64_t Sqlite_db::query_integer(DbFile file, const std::string& sql, const Params& params, const ErrorLine& error,
                                 bool* failed) {
    int64_t n = 0;
    const bool read =
        run(file, 1, false, error, [&](Connection& c) { n = storage::select_integer(c, sql, params, 0); });
    if (failed) *failed = !read;
    // The body may have set n before the commit threw, so a failed run gives 0 and not that value.
    return read ? n : 0;
}

// True means that the transaction committed, not that a row was changed. There is one attempt, so
// a busy database shows up as false at once after its error line.
bool Sqlite_db::execute_once(DbFile file, const std::string& sql, const Params& params, const ErrorLine& error) {
    return run(file, 1, true, error, [&](Connection& c) { storage::execute(c, sql, params); });
}

namespace {

// Going through uint32_t keeps ids above the int range usable: -1 is bound as 4294967295, where a
// plain widening would bind -1 and match no unsigned id.
int64_t id_value(int v) { return static_cast<uint32_t>(v); }  // the int argument as the unsigned id type
// Keeps the lowest eight bits, so 258 becomes 2 and -1 becomes 255.
int64_t low_byte(int v) { return v & 0xFF; }

// The 16-bit count of the registry view, saturated instead of wrapped.
int registry_count(int64_t n) { return static_cast<int>(std::min<int64_t>(n, std::numeric_limits<uint16_t>::max())); }

// In SQLite's "LIMIT ?,?" the offset comes first and the count second, so callers bind work id,
// offset, count in that order. The fixed ORDER BY is what makes successive pages fit together.
const char* const kWorkIdPage = "WHERE \"work_id\"=? ORDER BY \"id\" LIMIT ?,?";
// Shared by both work id page readers and HistoryVectorGetSamplesAfter, so a printed
// HistoryGetList line can come from any of the three.
const ErrorLine kHistoryList = ErrorLine::out_both("HistoryGetList: odb::exception", "HistoryGetList: std::exception");
const ErrorLine kHistoryCount =
    ErrorLine::err_both("HistoryGetWorkIdListCount: odb::exception: ", "HistoryGetWorkIdListCount: std::exception: ");

}  // namespace

// A null result with `failed` false means that no such template is stored for the channel; with
// `failed` true nothing is known. If several rows match, the lowest id wins.
boost::shared_ptr<wmb_multi_chg> Sqlite_db::MultiChgGetEvent(int channel_id, int template_no, bool* failed) {
    boost::shared_ptr<wmb_multi_chg> row;
    const std::string prefix =
        "MultiChgGetEvent:" + std::to_string(channel_id) + "," + std::to_string(template_no) + " odb::exception:";
    const bool read = run(DbFile::history, 1, false, ErrorLine::out_both(prefix, prefix), [&](Connection& c) {
        klog::debug("获取通道:%d 模板：%d", channel_id, template_no);
        row = storage::select_first<wmb_multi_chg>(c, "WHERE \"channel_id\"=? AND \"template_no\"=? ORDER BY \"id\"",
                                                   {id_value(channel_id), id_value(template_no)});
    });
    // The row is filled before the commit, so a commit that throws would otherwise leave a result
    // beside `failed` = true.
    if (!read) row.reset();
    if (failed) *failed = !read;
    return row;
}

// Null stands for both a missing record and a failed read, as no `failed` pointer is passed on.
// With several records of one work id the oldest id is returned.
boost::shared_ptr<wmb_data_management> Sqlite_db::ManageGetWorkId(int work_id) {
    const std::string prefix = "GetObject:" + std::to_string(work_id) + " odb::exception:";
    return query_first<wmb_data_management>("WHERE \"work_id\"=? ORDER BY \"id\"", {id_value(work_id)},
                                            ErrorLine::out_both(prefix, prefix));
}

// The message below is printed for a failed read as well, after the database error line, so on its
// own it does not prove that the table is empty.
boost::shared_ptr<wmb_data_management> Sqlite_db::ManageGetLastEvent() {
    auto row = query_first<wmb_data_management>(
        "ORDER BY id DESC LIMIT 1", {},
        ErrorLine::err_both("ManageGetLastEvent: odb::exception: ", "ManageGetLastEvent: std::exception: "));
    if (!row) ConsoleLine(std::cerr) << "ManageGetLastEvent: no record found, return nullptr";
    return row;
}

// Returns the newest vector sample of the run, not a count. select_first steps the statement once,
// so the second row that LIMIT 2 admits is not read.
boost::shared_ptr<wmb_device_history_vector> Sqlite_db::HistoryVectorGetLastWordIdCount(unsigned work_id) {
    auto row = query_first<wmb_device_history_vector>(
        "WHERE work_id = ? ORDER BY id DESC LIMIT 2", {int64_t(work_id)},
        ErrorLine::err_both("HistoryVectorGetLastWordIdCount: odb::exception: ",
                            "HistoryVectorGetLastWordIdCount: std::exception: "));
    if (!row) ConsoleLine(std::cerr) << "HistoryVectorGetLastWordIdCount: no record found, return nullptr";
    return row;
}

// Offset 20 with count 10 gives the 21st to 30th row of the run. select_rows leaves out rows it
// cannot read, and a failed read gives an empty list, so a short page here does not prove that the
// run has ended.
std::vector<boost::shared_ptr<wmb_device_history>> Sqlite_db::HistoryGetWorkIdList(int work_id, int offset, int count) {
    return query_rows<wmb_device_history>("HistoryGetWorkIdList", kWorkIdPage,
                                          {id_value(work_id), int64_t(offset), int64_t(count)}, kHistoryList);
}

std::vector<boost::shared_ptr<wmb_device_history_vector>> Sqlite_db::HistoryVectorGetWorkIdList(int work_id, int offset,
                                                                                                int count) {
    return query_rows<wmb_device_history_vector>("HistoryVectorGetWorkIdList", kWorkIdPage,
                                                 {id_value(work_id), int64_t(offset), int64_t(count)}, kHistoryList);
}

// Pages by id instead of by offset: start with after_id 0, then pass the id of the last sample
// received. With ids 4, 7 and 9 and count 2, the first call gives 4 and 7, and the call after 7
// gives 9. True with an empty list means no later samples; false means that the read failed.
bool Sqlite_db::HistoryVectorGetSamplesAfter(unsigned work_id, uint32_t after_id, int count,
                                             std::vector<history_point>& out) {
    static const std::string sql =
        "SELECT \"id\",\"original_data\",\"added_datetime\" FROM \"wmb_device_history_vector\" "
        "WHERE \"work_id\"=? AND \"id\">? ORDER BY \"id\" LIMIT ?";
    out.clear();
    const bool read = run(DbFile::history, 1, false, kHistoryList, [&](Connection& c) {
        out.clear();
        storage::StatementUse st(c, sql);
        storage::bind_params(*st, {int64_t(work_id), int64_t(after_id), int64_t(count)});
        while (st->executeStep()) {
            history_point p;
            p.id = static_cast<uint32_t>(st->getColumn(0).getInt64());
            const SQLite::Column blob = st->getColumn(1);
            const int bytes = blob.getBytes();
            // size records the stored length, while the copy below stops at kBytes. For a longer
            // blob size is therefore larger than the data held, and a reader of data has to limit
            // itself to kBytes.
            p.size = static_cast<uint32_t>(bytes > 0 ? bytes : 0);
            if (p.size) std::memcpy(p.data, blob.getBlob(), std::min<size_t>(p.size, history_point::kBytes));
            const SQLite::Column time = st->getColumn(2);
            // The text is fetched before its byte count is asked for, since SQLite may convert the
            // column to text first and the count must belong to that form.
            if (const char* text = time.getText(nullptr)) {  // NULL: no time
                try {
                    p.added = storage::time_from_text(std::string_view(text, time.getBytes()));
                } catch (const storage::database_error& e) {
                    // The sample keeps its place in the page, so that a page is short only at
                    // the end of the run.
                    klog::warn("HistoryVectorGetSamplesAfter: row id %u has no time: %s", p.id, e.what());
                }
            }
            out.push_back(p);
        }
    });
    // Drops the samples gathered before a failure, so that a partial page is not taken for the end
    // of the run.
    if (!read) out.clear();
    return read;
}

// Both arguments are cut to their low byte before the comparison. Without an ORDER BY the order of
// the rows is left to SQLite.
std::vector<boost::shared_ptr<wmb_data_management>> Sqlite_db::ManageGetTempIdAndDataTyoe(int temp_id, int data_type) {
    return query_rows<wmb_data_management>("ManageGetTempIdAndDataTyoe", "WHERE \"temp_id\"=? AND \"data_type\"=?",
                                           {low_byte(temp_id), low_byte(data_type)},
                                           ErrorLine::err_one("ManageGetTempId "));
}

std::vector<boost::shared_ptr<wmb_device>> Sqlite_db::ProtocolGetList(int offset, int count) {
    return query_rows<wmb_device>(
        "ProtocolGetList", "order by id limit ?,?", {int64_t(offset), int64_t(count)},
        ErrorLine::out_both("ProtocolGetList: odb::exception", "ProtocolGetList: std::exception"));
}

std::vector<boost::shared_ptr<wmb_device>> Sqlite_db::ProtocolGetProtoData(std::string model) {
    return query_rows<wmb_device>("ProtocolGetProtoData", "WHERE \"model\"=?", {model},
                                  ErrorLine::err_one("ProtocolGetProtoData "));
}

// Highest id first, so offset 0 is the newest alert by id.
std::vector<boost::shared_ptr<qtxdevice_alert>> Sqlite_db::AlertGetList(int offset, int count) {
    return query_rows<qtxdevice_alert>(
        "AlertGetList", "order by id desc limit ?,?", {int64_t(offset), int64_t(count)},
        ErrorLine::out_both("AlertGetList: odb::exception", "AlertGetList: std::exception"));
}

int Sqlite_db::HistoryGetWordIdCount(unsigned work_id) {
    // Built once and then reused. Connection keeps its statements by their text, so the work id
    // stays a parameter; writing it into the text would add a statement for each run.
    static const std::string sql = storage::count_sql<wmb_device_history>("\"work_id\"=?");
    return static_cast<int>(query_integer(DbFile::history, sql, {int64_t(work_id)}, kHistoryCount));
}

int Sqlite_db::HistoryVectorGetWordIdCount(unsigned work_id) {
    static const std::string sql = storage::count_sql<wmb_device_history_vector>("\"work_id\"=?");
    return static_cast<int>(query_integer(DbFile::history, sql, {int64_t(work_id)}, kHistoryCount));
}

// Stops at 65535: a table of 70000 rows reports 65535. A failed read reports 0, the same as an
// empty registry.
int Sqlite_db::ProtocolGetAllNum() {
    static const std::string sql = storage::count_sql<wmb_device>();
    return registry_count(
        query_integer(DbFile::main, sql, {}, ErrorLine::out_one("ProtocolGetAllNum: std::exception")));
}

int Sqlite_db::ProtocolGetProtoNum(std::string model) {
    static const std::string sql = storage::count_sql<wmb_device>("\"model\"=?");
    return registry_count(
        query_integer(DbFile::main, sql, {model}, ErrorLine::out_one("ProtocolGetProtoNum: std::exception")));
}

// Unlike the registry counts this one is capped at the largest int, not at 16 bits.
int Sqlite_db::AlertGetAllNum() {
    static const std::string sql = storage::count_sql<qtxdevice_alert>();
    const int64_t n = query_integer(DbFile::main, sql, {}, ErrorLine::out_one("AlertGetAllNum: std::exception"));
    return static_cast<int>(std::min<int64_t>(n, std::numeric_limits<int>::max()));
}

// n counts from zero in ascending id order, so 0 gives the lowest id, the opposite end from
// AlertGetList. Past the last alert, or after a failure, the result is 0.
int Sqlite_db::AlertGetLineId(unsigned n) {
    return static_cast<int>(
        query_integer(DbFile::main, "SELECT \"id\" FROM \"alert\" ORDER BY id LIMIT 1 OFFSET ?", {int64_t(n)},
                      ErrorLine::out_both("AlertGetLineId: odb::exception - ", "AlertGetLineId: std::exception - ")));
}

// Looks at records and vector samples together, because either table can hold the higher number:
// records up to 12 and samples up to 15 give 15. An empty table's max is NULL, and SQLite's
// two-argument max returns NULL if either side is, hence the ifnull around each. Callers need
// `failed` to tell an empty database from an unreadable one.
uint32_t Sqlite_db::HistoryGetHighestWorkId(bool* failed) {
    constexpr const char* sql =
        "SELECT max(ifnull((SELECT max(\"work_id\") FROM \"wmb_data_management\"),0),"
        "ifnull((SELECT max(\"work_id\") FROM \"wmb_device_history_vector\"),0))";
    return static_cast<uint32_t>(query_integer(
        DbFile::history, sql, {},
        ErrorLine::err_both("HistoryGetHighestWorkId: odb::exception: ", "HistoryGetHighestWorkId: std::exception: "),
        failed));
}

// Reads, changes and writes the first record of a run inside one IMMEDIATE transaction, so no
// other writer can step in between. `change` sees only id, data_id, temp_id and work_id filled
// from the run, and each field it sets must be named in `columns`. It may be called again on a
// retry, and it runs with lock_ held, so it must not call back into an operation that uses run.
bool Sqlite_db::ManageChangeWorkId(uint32_t work_id, const std::vector<std::string>& columns,
                                   const std::function<void(wmb_data_management&)>& change, bool& found) {
    // Texts that live for the whole process, as everything a writer thread reaches does.
    constexpr const char* first =
        "SELECT \"id\",\"data_id\",\"temp_id\" FROM \"wmb_data_management\" WHERE \"work_id\"=? ORDER BY \"id\" "
        "LIMIT 1";
    bool had = false;
    const bool done = run(DbFile::history, kSaveAttempts, true,
                          ErrorLine::out_both("ManageUpdateEvent odb::exception:", "ManageUpdateEvent std::exception:"),
                          [&](Connection& c) {
                              wmb_data_management row;
                              {
                                  // The inner block ends this use, and so resets the SELECT,
                                  // before the UPDATE and the commit.
                                  storage::StatementUse st(c, first);
                                  storage::bind_params(*st, {int64_t(work_id)});
                                  had = st->executeStep();
                                  // Leaving the body early still commits, so a missing record
                                  // yields true with `found` false, without calling `change`.
                                  if (!had) return;
                                  row.id = static_cast<uint32_t>(st->getColumn(0).getInt64());
                                  row.data_id = static_cast<uint32_t>(st->getColumn(1).getInt64());
                                  row.temp_id = static_cast<uint8_t>(st->getColumn(2).getInt64());
                              }
                              row.work_id = work_id;
                              change(row);
                              // An empty `columns` would make update_row rewrite the whole row,
                              // including the fields not read above, so callers must name at least
                              // one.
                              storage::update_row(c, row, columns);
                          });
    // After a failure `found` keeps the caller's value; it has meaning only when the result is
    // true.
    if (done) found = had;
    return done;
}

// Gives every record with open_code and a work id up to up_to the closed_code, and reports those
// work ids in record order. With up_to 40, an open run 41 stays open. Listing and updating share
// one write transaction and the same condition, so the list names exactly the records changed.
bool Sqlite_db::ManageCloseOpenRuns(uint8_t open_code, uint8_t closed_code, uint32_t up_to,
                                    std::vector<uint32_t>& closed) {
    // The newest sample of a run is found through the work id index.
    constexpr const char* open_runs =
        "SELECT \"work_id\" FROM \"wmb_data_management\" WHERE \"stop_reason\"=? AND \"work_id\"<=? ORDER BY \"id\"";
    // over_time becomes the time of the run's newest sample. If the run has no sample, or that
    // sample has no time, ifnull keeps the old over_time. The parameters are new code, old code,
    // limit.
    constexpr const char* close =
        "UPDATE \"wmb_data_management\" SET \"stop_reason\"=?,\"over_time\"=ifnull((SELECT \"added_datetime\" FROM "
        "\"wmb_device_history_vector\" s WHERE s.\"work_id\"=\"wmb_data_management\".\"work_id\" ORDER BY s.\"id\" "
        "DESC "
        "LIMIT 1),\"over_time\") WHERE \"stop_reason\"=? AND \"work_id\"<=?";
    std::vector<uint32_t> found;
    const bool done = run(DbFile::history, kSaveAttempts, true,
                          ErrorLine::out_both("ManageUpdateEvent odb::exception:", "ManageUpdateEvent std::exception:"),
                          [&](Connection& c) {
                              // The body can run several times; without this a retry would append
                              // the same work ids again.
                              found.clear();
                              {
                                  storage::StatementUse st(c, open_runs);
                                  storage::bind_params(*st, {int64_t(open_code), int64_t(up_to)});
                                  while (st->executeStep())
                                      found.push_back(static_cast<uint32_t>(st->getColumn(0).getInt64()));
                              }
                              if (found.empty()) return;
                              storage::execute(c, close, {int64_t(closed_code), int64_t(open_code), int64_t(up_to)});
                          });
    // `closed` is replaced only after a commit, so on false it still holds what the caller put
    // there.
    if (done) closed = found;
    return done;
}

bool Sqlite_db::HistoryRemoveWorkId(unsigned work_id) {
    static const std::string sql = storage::delete_sql<wmb_device_history>("\"work_id\"=?");
    return execute_once(DbFile::history, sql, {int64_t(work_id)},
                        ErrorLine::out_one("HistoryRemoveWorkId: std::exception"));
}

bool Sqlite_db::HistoryVectorRemoveWorkId(unsigned work_id) {
    static const std::string sql = storage::delete_sql<wmb_device_history_vector>("\"work_id\"=?");
    return execute_once(DbFile::history, sql, {int64_t(work_id)},
                        ErrorLine::out_one("HistoryVectorRemoveWorkId: std::exception"));
}

// The arguments are cut to a byte here too, so temp_id 258 deletes the rows of temp_id 2.
bool Sqlite_db::ManageRemoveTempIdAndDataTyoe(int temp_id, int data_type) {
    static const std::string sql = storage::delete_sql<wmb_data_management>("\"temp_id\"=? AND \"data_type\"=?");
    return execute_once(DbFile::history, sql, {low_byte(temp_id), low_byte(data_type)},
                        ErrorLine::out_one("ManageRemoveTempIdAndDataTyoe: std::exception"));
}

bool Sqlite_db::ManageRemoveID(int id) {
    static const std::string sql = storage::delete_sql<wmb_data_management>("\"id\"=?");
    return execute_once(DbFile::history, sql, {id_value(id)}, ErrorLine::out_one("ManageRemoveID: std::exception"));
}

bool Sqlite_db::ProtocolRemoveEvent(unsigned id) {
    static const std::string sql = storage::delete_sql<wmb_device>("\"id\"=?");
    return execute_once(DbFile::main, sql, {int64_t(id)}, ErrorLine::out_one("ProtocolRemoveEvent: std::exception"));
}

bool Sqlite_db::AlertRemoveEvent(unsigned id) {
    static const std::string sql = storage::delete_sql<qtxdevice_alert>("\"id\"=?");
    return execute_once(DbFile::main, sql, {int64_t(id)}, ErrorLine::out_one("AlertRemoveEvent: std::exception"));
}

bool Sqlite_db::AlertDeleteAll() {
    return delete_all_rows<qtxdevice_alert>(
        1, ErrorLine::out_both("AlertDeleteAll: odb::exception", "AlertDeleteAll: std::exception"));
}

// Deletes the same rows as AlertDeleteAll but tries up to kSaveAttempts times instead of once.
bool Sqlite_db::ClearDB_Alert() {
    return delete_all_rows<qtxdevice_alert>(
        kSaveAttempts, ErrorLine::out_both("ClearDBAlert odb::exception:", "ClearDBAlert std::exception:"));
}

// Removes the run records only. Their samples stay, and HistoryGetHighestWorkId goes on counting
// the work ids of the vector samples.
bool Sqlite_db::ClearDB_WmbDataManagement() {
    return delete_all_rows<wmb_data_management>(
        kSaveAttempts,
        ErrorLine::out_both("ClearDB_WmbDataManagement odb::exception:", "ClearDB_WmbDataManagement std::exception:"));
}

bool Sqlite_db::ClearDB_WmbDeviceHistory() {
    return delete_all_rows<wmb_device_history>(
        kSaveAttempts,
        ErrorLine::out_both("ClearDB_WmbDeviceHistory odb::exception:", "ClearDB_WmbDeviceHistory std::exception:"));
}

bool Sqlite_db::ClearDB_WmbDeviceVectorHistory() {
    return delete_all_rows<wmb_device_history_vector>(
        kSaveAttempts, ErrorLine::out_both("ClearDB_WmbDeviceVectorHistory odb::exception:",
                                           "ClearDB_WmbDeviceVectorHistory std::exception:"));
}

// Both deletes share one transaction, so records and vector samples go together or not at all.
// Rows of wmb_device_history are not touched. Failures are printed under the
// ClearDB_WmbDataManagement name.
bool Sqlite_db::ClearDB_RunRecordsAndSamples() {
    static const std::string records = storage::delete_sql<wmb_data_management>();
    static const std::string samples = storage::delete_sql<wmb_device_history_vector>();
    return run(
        DbFile::history, kSaveAttempts, true,
        ErrorLine::out_both("ClearDB_WmbDataManagement odb::exception:", "ClearDB_WmbDataManagement std::exception:"),
        [&](Connection& c) {
            storage::execute(c, records, {});
            storage::execute(c, samples, {});
        });
}
