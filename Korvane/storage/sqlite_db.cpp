/*
 * Opens the two SQLite databases, holds their connections and carries out the add, update,
 * read-by-id and clear operations of the record tables. The per-table methods mostly forward to
 * four templates, save_insert, save_update, get_by_id and remove_all, and add the console texts
 * for errors. The templates choose the table through the record type and leave the database work
 * to run or delete_all_rows. Init has to succeed first; until then connection() throws a
 * database_error. The mutex lock_ guards the connection pointers and the busy time-out and is not
 * recursive, so code holding it must not call a method that takes it.
 */
#include "storage/sqlite_db.h"

#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>

#include "base/console_line.h"
#include "storage/sqlite_db_frame.h"

using storage::Connection;
using storage::DbFile;
using storage::ErrorLine;

namespace storage {

// Compiles each SQL text once per connection and reuses the statement. The reference stays valid
// while other texts are added, because the map holds the statement by pointer. Asking for the same
// text again resets that very statement, so a caller must be done with its rows by then.
SQLite::Statement& Connection::prepare(const std::string& sql) {
    auto it = statements.find(sql);
    if (it == statements.end()) {
        it = statements.emplace(sql, std::make_unique<SQLite::Statement>(*db, sql)).first;
    } else {
        // tryReset rather than reset: SQLite reports the error of the last failed step again on a
        // reset, and reset would throw it at a caller that is only starting a new attempt.
        it->second->tryReset();
        // A reset keeps the bound values, so without this a parameter left unbound would carry the
        // value of the previous use.
        it->second->clearBindings();
    }
    return *it->second;
}

// Covers the errors SQLiteCpp throws and the database_error this code raises itself, as
// connection() does. The casts are on pointers, so a mismatch gives null instead of throwing.
bool is_database_error(const std::exception& e) {
    return dynamic_cast<const SQLite::Exception*>(&e) != nullptr || dynamic_cast<const database_error*>(&e) != nullptr;
}

}  // namespace storage

namespace {

std::shared_ptr<Connection> open_connection(const std::string& path, int busy_timeout_ms) {
    // OPEN_READWRITE without the create flag makes a missing file an error instead of a new empty
    // database.
    auto db = std::make_unique<SQLite::Database>(path, SQLite::OPEN_READWRITE, busy_timeout_ms);
    // SQLite keeps this setting per connection, so it has to be repeated for each one opened.
    db->exec("PRAGMA foreign_keys = ON");
    // Reading the catalogue makes a file that is not a database fail here, not later; a
    // file that another writer holds locked just now is a database all the same.
    try {
        db->execAndGet("SELECT count(*) FROM sqlite_master");
    } catch (const SQLite::Exception& e) {
        if (e.getErrorCode() != SQLITE_BUSY && e.getErrorCode() != SQLITE_LOCKED) throw;
    }
    return std::make_shared<Connection>(std::move(db));
}

// An empty folder gives the bare name, relative to the working directory. "/data" and "/data/"
// both lead to "/data/QTXDevice.db".
std::string in_folder(const std::string& folder, const char* name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace

Sqlite_db::Sqlite_db() = default;
Sqlite_db::~Sqlite_db() = default;

// Takes no lock here, since the overload it calls locks the same mutex.
void Sqlite_db::Init() { Init(std::string()); }

void Sqlite_db::Init(const std::string& folder) {
    std::lock_guard<std::mutex> guard(lock_);
    // Both files are opened into locals first: if the second open throws, the first new connection
    // closes again and the members still hold the former pair.
    auto history = open_connection(in_folder(folder, storage::kHistoryDbName), busy_timeout_ms_);
    auto main = open_connection(in_folder(folder, storage::kMainDbName), busy_timeout_ms_);
    try {
        history->db->exec(storage::history_work_id_index_sql());
    } catch (const std::exception& e) {
        // Paging still works without the index, only more slowly.
        ConsoleLine(std::cout) << "Init: history index: " << e.what();
    }
    // Reached only with both files open, so the two members change together under the lock.
    history_ = std::move(history);
    main_ = std::move(main);
}

void Sqlite_db::SetBusyTimeout(int ms) {
    std::lock_guard<std::mutex> guard(lock_);
    // A negative time counts as 0. The value is stored even before Init, which passes it to the
    // connections it opens.
    busy_timeout_ms_ = std::max(0, ms);
    for (const auto& c : {history_, main_})
        if (c) c->db->setBusyTimeout(busy_timeout_ms_);
}

// Does not lock, so the caller must hold lock_ while it uses the reference; otherwise Init could
// replace the connection under it.
Connection& Sqlite_db::connection(DbFile file) {
    const auto& c = file == DbFile::history ? history_ : main_;
    if (!c) throw storage::database_error("database not open");
    return *c;
}

template <class R>
bool Sqlite_db::save_insert(R& r, const char* db_text, const char* std_text) {
    // The insert works on a copy, so an attempt that is rolled back cannot leave the caller's
    // record with the id of a row that does not exist.
    R copy = r;
    const bool saved = run(storage::table_of<R>().file, kSaveAttempts, true, ErrorLine::out_both(db_text, std_text),
                           [&](Connection& c) {
                               // Each attempt starts again from the caller's values, without what
                               // a failed one left in the copy.
                               copy = r;
                               storage::insert_row(c, copy);
                           });
    // Only a committed insert gives the record its id.
    if (saved) r.*storage::table_of<R>().id = copy.*storage::table_of<R>().id;
    // Turned round for the callers: a commit on the third attempt gives false, four failures give
    // true.
    return !saved;
}

template <class R>
bool Sqlite_db::save_update(R& r, const char* db_text, const char* std_text) {
    return !run(storage::table_of<R>().file, kSaveAttempts, true, ErrorLine::out_both(db_text, std_text),
                [&](Connection& c) { storage::update_row(c, r); });
}

template <class R>
boost::shared_ptr<R> Sqlite_db::get_by_id(int id, const ErrorLine& error, const char* not_found, bool* failed) {
    boost::shared_ptr<R> row;
    const bool read = run(storage::table_of<R>().file, 1, false, error, [&](Connection& c) {
        // Ids are unsigned 32-bit, so the int is converted back before it is widened: -1 looks for
        // 4294967295, and ids above 2147483647 can still be reached.
        row = storage::select_first<R>(c, "WHERE \"id\"=?", {int64_t(static_cast<uint32_t>(id))});
    });
    // The row may have been read before the transaction failed; it is dropped so that an error
    // gives a null pointer.
    if (!read) row.reset();
    if (failed) *failed = !read;
    // Printed only when the read worked and found nothing, so an error is not also reported as a
    // missing row.
    if (!row && read && not_found) ConsoleLine(std::cout) << not_found << id << " 的记录";
    return row;
}

template <class R>
bool Sqlite_db::remove_all(const char* text) {
    // A single attempt, with no retry when the database is busy.
    return delete_all_rows<R>(1, ErrorLine::out_one(text));
}

namespace {
constexpr const char* kSaveDb = "SaveDataEvent odb::exception:";
constexpr const char* kSaveStd = "SaveDataEvent std::exception:";
constexpr const char* kRemoveAll = "RemoveAllObject odb::exception:";

ErrorLine get_line(const char* text, int id) {
    // For id 7 the line begins "GetObject:7 odb::exception:", with the same text for both kinds of
    // exception.
    const std::string prefix = text + std::to_string(id);
    return ErrorLine::out_both(prefix + " odb::exception:", prefix + " odb::exception:");
}

// The two get operations that tell standard exceptions and unknown ones apart.
ErrorLine get_line_detailed(const char* text, const char* name, int id) {
    const std::string prefix = text + std::to_string(id);
    return ErrorLine{&std::cout, prefix + " odb::exception:", prefix + " std::exception:",
                     std::string(name) + ": ID=" + std::to_string(id) + " 未知异常"};
}
}  // namespace

// The result is dropped: after a failed insert the caller's record simply keeps the id it had.
void Sqlite_db::SystemAddEvent(wmb_setting& r) { save_insert(r, kSaveDb, kSaveStd); }
bool Sqlite_db::SystemUpdateEvent(wmb_setting& r) { return save_update(r, kSaveDb, kSaveStd); }
boost::shared_ptr<wmb_setting> Sqlite_db::SystemGetEvent(int id, bool* failed) {
    return get_by_id<wmb_setting>(id, get_line("GetObject:", id), nullptr, failed);
}
// True means cleared here, the reverse of the update's true.
bool Sqlite_db::SystemRemoveEvent() { return remove_all<wmb_setting>(kRemoveAll); }

void Sqlite_db::BackendAddEvent(wmb_backend_event& r) { save_insert(r, kSaveDb, kSaveStd); }
bool Sqlite_db::BackendUpdateEvent(wmb_backend_event& r) { return save_update(r, kSaveDb, kSaveStd); }
boost::shared_ptr<wmb_backend_event> Sqlite_db::BackendGetEvent(int id, bool* failed) {
    return get_by_id<wmb_backend_event>(id, get_line("GetObject:", id), nullptr, failed);
}
bool Sqlite_db::BackendRemoveEvent() { return remove_all<wmb_backend_event>(kRemoveAll); }

void Sqlite_db::DSGAddEvent(wmb_dsg_event& r) { save_insert(r, kSaveDb, kSaveStd); }
bool Sqlite_db::DSGUpdateEvent(wmb_dsg_event& r) { return save_update(r, kSaveDb, kSaveStd); }
boost::shared_ptr<wmb_dsg_event> Sqlite_db::DSGGetEvent(int id) {
    // A missing row prints a console line here, whereas CHGGetEvent returns null silently.
    return get_by_id<wmb_dsg_event>(id, get_line_detailed("GetObject:", "DSGGetEvent", id), "DSGGetEvent: 未找到ID为 ");
}
bool Sqlite_db::DSGRemoveEvent() { return remove_all<wmb_dsg_event>(kRemoveAll); }

void Sqlite_db::CHGAddEvent(wmb_chg_event& r) { save_insert(r, kSaveDb, kSaveStd); }
bool Sqlite_db::CHGUpdateEvent(wmb_chg_event& r) { return save_update(r, kSaveDb, kSaveStd); }
boost::shared_ptr<wmb_chg_event> Sqlite_db::CHGGetEvent(int id) {
    return get_by_id<wmb_chg_event>(id, get_line("GetObject:", id));
}
bool Sqlite_db::CHGRemoveEvent() { return remove_all<wmb_chg_event>(kRemoveAll); }

void Sqlite_db::MultiChgAddEvent(wmb_multi_chg& r) {
    save_insert(r, "MultiChgAddEvent odb::exception:", "MultiChgAddEvent std::exception:");
}
bool Sqlite_db::MultiChgUpdateEvent(wmb_multi_chg& r) {
    // Stamped once before the attempts, so a retry writes the same time; the caller's record keeps
    // the stamp even if the save fails.
    r.update_time = storage::local_time_now();
    return save_update(r, "MultiChgUpdateEvent odb::exception:", "MultiChgUpdateEvent std::exception:");
}
bool Sqlite_db::MultiChgRemoveEvent() { return remove_all<wmb_multi_chg>("MultiChgRemoveEvent odb::exception:"); }

void Sqlite_db::HistoryAddEvent(wmb_device_history& r) { save_insert(r, kSaveDb, kSaveStd); }
void Sqlite_db::HistoryUpdateEvent(wmb_device_history& r) { save_update(r, kSaveDb, kSaveStd); }
boost::shared_ptr<wmb_device_history> Sqlite_db::HistoryGetEvent(int id) {
    return get_by_id<wmb_device_history>(id, get_line("GetObject:", id));
}
bool Sqlite_db::HistoryRemoveEvent() { return remove_all<wmb_device_history>(kRemoveAll); }

bool Sqlite_db::HistoryVectorAddEvent(wmb_device_history_vector& r) { return save_insert(r, kSaveDb, kSaveStd); }
void Sqlite_db::HistoryVectorUpdateEvent(wmb_device_history_vector& r) { save_update(r, kSaveDb, kSaveStd); }
boost::shared_ptr<wmb_device_history_vector> Sqlite_db::HistoryVectorGetEvent(int id) {
    return get_by_id<wmb_device_history_vector>(id, get_line("GetObject:", id));
}
bool Sqlite_db::HistoryVectorRemoveEvent() { return remove_all<wmb_device_history_vector>(kRemoveAll); }

bool Sqlite_db::ManageAddEvent(wmb_data_management& r) {
    return save_insert(r, "ManageAddEvent odb::exception:", "ManageAddEvent std::exception:");
}
bool Sqlite_db::ManageUpdateEvent(wmb_data_management& r) {
    return save_update(r, "ManageUpdateEvent odb::exception:", "ManageUpdateEvent std::exception:");
}
boost::shared_ptr<wmb_data_management> Sqlite_db::ManageGetEvent(int id) {
    return get_by_id<wmb_data_management>(id, get_line("ManageGetEvent:", id));
}
bool Sqlite_db::ManageRemoveEvent() { return remove_all<wmb_data_management>(kRemoveAll); }

void Sqlite_db::CalAddEvent(wmb_cal_event& r) {
    save_insert(r, "CalAddEvent odb::exception:", "CalAddEvent std::exception:");
}
bool Sqlite_db::CalUpdateEvent(wmb_cal_event& r) {
    return save_update(r, "CalUpdateEvent odb::exception:", "CalUpdateEvent std::exception:");
}
boost::shared_ptr<wmb_cal_event> Sqlite_db::CalGetEvent(int id) {
    return get_by_id<wmb_cal_event>(id, get_line("CalGetEvent:", id));
}
bool Sqlite_db::CalRemoveEvent() { return remove_all<wmb_cal_event>("CalRemoveEvent odb::exception:"); }

void Sqlite_db::ProtocolAddEvent(wmb_device& r) {
    save_insert(r, "ProtocolAddEvent odb::exception:", "ProtocolAddEvent std::exception:");
}
void Sqlite_db::ProtocolUpdateEvent(wmb_device& r) {
    save_update(r, "ProtocolUpdateEvent odb::exception:", "ProtocolUpdateEvent std::exception:");
}
void Sqlite_db::ProtocolUpdateModuleEvent(wmb_device& r) {
    // The names must match the table descriptor's column names exactly, as a name it does not know
    // is skipped without an error. Their order is free, because SQL and bindings both follow the
    // table's column order.
    static const std::vector<std::string> kPageColumns = {"dev_type",  "port",          "model",   "extra_para",
                                                          "device_id", "device_vendor", "data_id", "device_name"};
    // Calls run directly because save_update has no way to pass a column list.
    run(DbFile::main, kSaveAttempts, true,
        ErrorLine::out_both("ProtocolUpdateEvent odb::exception:", "ProtocolUpdateEvent std::exception:"),
        [&](Connection& c) { storage::update_row(c, r, kPageColumns); });
}

bool Sqlite_db::CycleAddEvent(wmb_cycle& r) {
    return save_insert(r, "CycleAddEvent odb::exception:", "CycleAddEvent std::exception:");
}
bool Sqlite_db::CycleUpdateEvent(wmb_cycle& r) {
    return save_update(r, "CycleUpdateEvent odb::exception:", "CycleUpdateEvent std::exception:");
}
boost::shared_ptr<wmb_cycle> Sqlite_db::CycleGetEvent(int id) {
    return get_by_id<wmb_cycle>(id, get_line("CycleGetEvent:", id));
}

void Sqlite_db::UPSAddEvent(wmb_ups_event& r) {
    save_insert(r, "UPSAddEvent odb::exception:", "UPSAddEvent std::exception:");
}
bool Sqlite_db::UPSUpdateEvent(wmb_ups_event& r) {
    return save_update(r, "UPSUpdateEvent odb::exception:", "UPSUpdateEvent std::exception:");
}
boost::shared_ptr<wmb_ups_event> Sqlite_db::UPSGetEvent(int id) {
    return get_by_id<wmb_ups_event>(id, get_line_detailed("UPSGetEventGetObject:", "UPSGetEvent", id),
                                    "UPSGetEvent: 未找到ID为 ");
}
bool Sqlite_db::UPSRemoveEvent() { return remove_all<wmb_ups_event>("UPSRemoveEvent odb::exception:"); }

int Sqlite_db::HistoryVectorSaveData(unsigned data_id, unsigned work_id, const unsigned char* data, unsigned len) {
    wmb_device_history_vector r;
    r.data_id = data_id;
    r.work_id = work_id;
    // Null data or a zero length leaves the blob as the new record has it; otherwise all len bytes
    // are copied, with no upper limit here.
    if (data && len) r.original_data.assign(data, data + len);
    r.added_datetime = storage::local_time_now();
    HistoryVectorAddEvent(r);
    return 1;
}

int Sqlite_db::HistorySaveData(unsigned data_id, unsigned work_id, const unsigned char* data, unsigned len) {
    wmb_device_history r;
    r.data_id = data_id;
    r.work_id = work_id;
    // The record's buffer has a fixed size, so the length must be cut before the copy: 3000 bytes
    // become 2048. The message comes first, while len still holds the given length.
    if (len > kHistoryBlobSize) {
        ConsoleLine(std::cout) << "HistorySaveData: " << len << " bytes given, the first " << kHistoryBlobSize
                               << " stored";
        len = kHistoryBlobSize;
    }
    // A shorter sample overwrites only the start of the buffer; the bytes after it stay as the
    // record was constructed.
    if (data && len) std::memcpy(r.original_data, data, len);
    r.added_datetime = storage::local_time_now();
    HistoryAddEvent(r);
    return 1;
}
