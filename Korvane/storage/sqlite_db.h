// The one data-access object of the plug-in: every read and write of the two databases goes
// through one of its operations. Each operation takes the one mutex for its whole run, works
// in a transaction (a saving operation in up to four attempts of one), prints every database
// error on the console and turns it into a plain result; no database exception leaves it.
//
// Result conventions: a saving operation that returns bool gives true when all four attempts
// failed; the clear-all operations give true when the table was cleared; deletes by key and
// the configuration write give true on commit; look-ups give a null pointer when there is no
// row or on an error; lists are empty and counts 0 on an error.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "storage/never_destroyed.h"
#include "storage/records.h"

namespace storage {
struct Connection;
struct ErrorLine;
enum class DbFile;
using Param = std::variant<int64_t, std::string>;
using Params = std::vector<Param>;
}  // namespace storage

// Discharge-module level: the tens digit of a discharge module's "addr".
enum E_DSG_MODULE_LEVEL {
    E_DSG_MODULE_LEVEL_0 = 0,
    E_DSG_MODULE_LEVEL_1 = 1,
    E_DSG_MODULE_LEVEL_2 = 2,
    E_DSG_MODULE_LEVEL_3 = 3,
};

// One stored sample of a run as the readers of a whole run (curves, export) take it: its row
// id, the first bytes of its blob with the blob's length, and its time (not-a-date-time for
// NULL).
struct history_point {
    static constexpr size_t kBytes = 12;  // the three values of a sample
    uint32_t id = 0;
    uint32_t size = 0;  // bytes of the stored blob; only the first kBytes are kept
    unsigned char data[kBytes] = {};
    boost::posix_time::ptime added;
};

class Sqlite_db {
public:
    static constexpr int kDefaultBusyTimeoutMs = 250;
    static constexpr int kSaveAttempts = 4;

    Sqlite_db();
    ~Sqlite_db();
    Sqlite_db(const Sqlite_db&) = delete;
    Sqlite_db& operator=(const Sqlite_db&) = delete;

    // Opens "QTXDevice_history.db", then "QTXDevice.db", read-write (never created), in the
    // working directory or in `folder`; throws when either cannot be opened, and then keeps
    // the handles it had. Also makes sure the history index exists.
    void Init();
    void Init(const std::string& folder);
    // How long a statement waits for another connection's lock (0: not at all). Applies to
    // the open handles and to later ones.
    void SetBusyTimeout(int ms);

    // Per-table families.
    // The reads by id take an optional flag that tells a database error (set) from a missing
    // row (cleared); both give a null pointer.
    void SystemAddEvent(wmb_setting& r);
    bool SystemUpdateEvent(wmb_setting& r);
    boost::shared_ptr<wmb_setting> SystemGetEvent(int id, bool* failed = nullptr);
    bool SystemRemoveEvent();

    void BackendAddEvent(wmb_backend_event& r);
    bool BackendUpdateEvent(wmb_backend_event& r);
    boost::shared_ptr<wmb_backend_event> BackendGetEvent(int id, bool* failed = nullptr);
    bool BackendRemoveEvent();

    void DSGAddEvent(wmb_dsg_event& r);
    bool DSGUpdateEvent(wmb_dsg_event& r);
    boost::shared_ptr<wmb_dsg_event> DSGGetEvent(int id);
    bool DSGRemoveEvent();

    void CHGAddEvent(wmb_chg_event& r);
    bool CHGUpdateEvent(wmb_chg_event& r);
    boost::shared_ptr<wmb_chg_event> CHGGetEvent(int id);
    bool CHGRemoveEvent();

    void MultiChgAddEvent(wmb_multi_chg& r);
    // Stamps r.update_time with the local time now, then rewrites the row.
    bool MultiChgUpdateEvent(wmb_multi_chg& r);
    bool MultiChgRemoveEvent();

    void HistoryAddEvent(wmb_device_history& r);
    void HistoryUpdateEvent(wmb_device_history& r);
    boost::shared_ptr<wmb_device_history> HistoryGetEvent(int id);
    bool HistoryRemoveEvent();

    // True when all four attempts failed.
    bool HistoryVectorAddEvent(wmb_device_history_vector& r);
    void HistoryVectorUpdateEvent(wmb_device_history_vector& r);
    boost::shared_ptr<wmb_device_history_vector> HistoryVectorGetEvent(int id);
    bool HistoryVectorRemoveEvent();

    // True when all four attempts failed.
    bool ManageAddEvent(wmb_data_management& r);
    bool ManageUpdateEvent(wmb_data_management& r);
    boost::shared_ptr<wmb_data_management> ManageGetEvent(int id);
    bool ManageRemoveEvent();

    void CalAddEvent(wmb_cal_event& r);
    bool CalUpdateEvent(wmb_cal_event& r);
    boost::shared_ptr<wmb_cal_event> CalGetEvent(int id);
    bool CalRemoveEvent();

    void ProtocolAddEvent(wmb_device& r);
    void ProtocolUpdateEvent(wmb_device& r);
    // Rewrites only the columns the module page owns (id, data_id, dev_type, port, model,
    // extra_para, device_id, device_vendor, device_name) and keeps the host's other columns.
    void ProtocolUpdateModuleEvent(wmb_device& r);

    bool CycleAddEvent(wmb_cycle& r);
    bool CycleUpdateEvent(wmb_cycle& r);
    boost::shared_ptr<wmb_cycle> CycleGetEvent(int id);

    void UPSAddEvent(wmb_ups_event& r);
    bool UPSUpdateEvent(wmb_ups_event& r);
    boost::shared_ptr<wmb_ups_event> UPSGetEvent(int id);
    bool UPSRemoveEvent();

    // A sample with the local time now; both return 1 whatever the outcome. HistorySaveData
    // stores at most the first 2048 bytes (and says so when it cuts).
    int HistoryVectorSaveData(unsigned data_id, unsigned work_id, const unsigned char* data, unsigned len);
    int HistorySaveData(unsigned data_id, unsigned work_id, const unsigned char* data, unsigned len);

    // Look-ups (failed: as for the reads by id).
    boost::shared_ptr<wmb_multi_chg> MultiChgGetEvent(int channel_id, int template_no, bool* failed = nullptr);
    boost::shared_ptr<wmb_data_management> ManageGetWorkId(int work_id);
    boost::shared_ptr<wmb_data_management> ManageGetLastEvent();
    // The newest sample of a run.
    boost::shared_ptr<wmb_device_history_vector> HistoryVectorGetLastWordIdCount(unsigned work_id);

    // Lists: rows in id order (alerts newest first), `count` rows from `offset`; a negative
    // count means no upper bound.
    std::vector<boost::shared_ptr<wmb_device_history>> HistoryGetWorkIdList(int work_id, int offset, int count);
    std::vector<boost::shared_ptr<wmb_device_history_vector>> HistoryVectorGetWorkIdList(int work_id, int offset,
                                                                                         int count);
    // The next `count` samples of a run after the sample with id after_id (0: from the
    // first), in id order, into `out`: a page found through the index however far into the
    // run it lies, as the readers of a whole run take it. False on a database error (out is
    // then empty). A sample whose time text cannot be read comes without its time, with a
    // warning; a page holds fewer than `count` samples only at the end of the run.
    bool HistoryVectorGetSamplesAfter(unsigned work_id, uint32_t after_id, int count, std::vector<history_point>& out);
    // Arguments cut to their low 8 bits.
    std::vector<boost::shared_ptr<wmb_data_management>> ManageGetTempIdAndDataTyoe(int temp_id, int data_type);
    std::vector<boost::shared_ptr<wmb_device>> ProtocolGetList(int offset, int count);
    std::vector<boost::shared_ptr<wmb_device>> ProtocolGetProtoData(std::string model);
    std::vector<boost::shared_ptr<qtxdevice_alert>> AlertGetList(int offset, int count);

    // Counts and positions.
    int HistoryGetWordIdCount(unsigned work_id);
    int HistoryVectorGetWordIdCount(unsigned work_id);
    int ProtocolGetAllNum();  // saturates at 65535
    int ProtocolGetProtoNum(std::string model);
    int AlertGetAllNum();
    int AlertGetLineId(unsigned n);  // id of the row at position n in id order; 0 when none
    // The highest work id that a run record or a stored sample carries; 0 when none does (or
    // on an error, with its line and `failed` set).
    uint32_t HistoryGetHighestWorkId(bool* failed = nullptr);

    // The run-record writer's changes of a run, each one transaction in up to four attempts;
    // true when it committed, false after a database error (nothing changed then).
    // ManageChangeWorkId writes the named columns of the first run record of the work id as
    // `change` sets them in a record that holds the row's id, data_id, work_id and temp_id
    // (no other column is read, so a row whose other texts cannot be read is still changed);
    // found tells whether there was one (without one nothing is written).
    bool ManageChangeWorkId(uint32_t work_id, const std::vector<std::string>& columns,
                            const std::function<void(wmb_data_management&)>& change, bool& found);
    // Every run record of a work id up to `up_to` whose stop reason is `open_code` gets
    // `closed_code` and, when the run has samples, the time of its newest sample as its end;
    // their work ids go to `closed`.
    bool ManageCloseOpenRuns(uint8_t open_code, uint8_t closed_code, uint32_t up_to, std::vector<uint32_t>& closed);

    // Deletes by key.
    bool HistoryRemoveWorkId(unsigned work_id);
    bool HistoryVectorRemoveWorkId(unsigned work_id);
    bool ManageRemoveTempIdAndDataTyoe(int temp_id, int data_type);
    bool ManageRemoveID(int id);
    bool ProtocolRemoveEvent(unsigned id);
    bool AlertRemoveEvent(unsigned id);
    bool AlertDeleteAll();

    // Clear-all of the service page, up to four attempts: true when the table was cleared.
    bool ClearDB_Alert();
    bool ClearDB_WmbDataManagement();
    bool ClearDB_WmbDeviceHistory();
    bool ClearDB_WmbDeviceVectorHistory();
    // The run records and their samples together, in one transaction: true when both were
    // cleared, and then no sample outlives its run.
    bool ClearDB_RunRecordsAndSamples();

    // Device-protocol scans over the registry's "wmbcharger..." rows. A row whose extra_para
    // is not a JSON object is skipped.
    int ProtocolGetChgNum();
    int ProtocolGetDsgNum(E_DSG_MODULE_LEVEL level);
    int ProtocolGetChgProtocolMaxCur();
    int ProtocolGetDsgProtocolMaxCur(E_DSG_MODULE_LEVEL level);
    // vol_max of the level's discharge channel; 0 (and a warning) for a channel outside 1..6.
    int ProtocolGetDsgProtocolUpperLimitVoltage(E_DSG_MODULE_LEVEL level);

    // Key/value configuration. ConfigGetKey creates the key with the empty value on first
    // read and gives the empty text on a database error too; ConfigReadKey tells the two
    // apart: false on a database error (value untouched), true with the stored or new value.
    // ConfigSetKey writes in up to four attempts, each waiting out the busy time-out.
    std::string ConfigGetKey(std::string key);
    bool ConfigReadKey(const std::string& key, std::string& value);
    bool ConfigSetKey(std::string key, std::string value);

private:
    // The frame every operation runs in (storage/sqlite_db_frame.h).
    template <class Body>
    bool run(storage::DbFile file, int attempts, bool writes, const storage::ErrorLine& error, Body&& body);
    // The family frames: an insert or update in up to four attempts (true when all failed),
    // a read by id, and the deletion of every row.
    template <class R>
    bool save_insert(R& r, const char* db_text, const char* std_text);
    template <class R>
    bool save_update(R& r, const char* db_text, const char* std_text);
    template <class R>
    boost::shared_ptr<R> get_by_id(int id, const storage::ErrorLine& error, const char* not_found = nullptr,
                                   bool* failed = nullptr);
    template <class R>
    bool remove_all(const char* text);
    // One attempt of a select on a record's table (select_all and `tail`): every row, or the
    // first; empty on an error. A row of the list that cannot be read is left out with a
    // warning that names the list, so the other rows are still given.
    template <class R>
    std::vector<boost::shared_ptr<R>> query_rows(const char* list, const std::string& tail,
                                                 const storage::Params& params, const storage::ErrorLine& error);
    template <class R>
    boost::shared_ptr<R> query_first(const std::string& tail, const storage::Params& params,
                                     const storage::ErrorLine& error, bool* failed = nullptr);
    // One attempt of a statement giving one integer (0 on an error or without a row), or
    // of a statement giving nothing (true when it committed).
    int64_t query_integer(storage::DbFile file, const std::string& sql, const storage::Params& params,
                          const storage::ErrorLine& error, bool* failed = nullptr);
    bool execute_once(storage::DbFile file, const std::string& sql, const storage::Params& params,
                      const storage::ErrorLine& error);
    // Empties a table in up to `attempts` attempts; true when it committed.
    template <class R>
    bool delete_all_rows(int attempts, const storage::ErrorLine& error);

    // The open connection to a file; a database error when Init has not opened it.
    storage::Connection& connection(storage::DbFile file);

    std::shared_ptr<storage::Connection> history_;
    std::shared_ptr<storage::Connection> main_;
    std::mutex lock_;  // every operation on both databases; never taken twice by one thread
    int busy_timeout_ms_ = kDefaultBusyTimeoutMs;
};

KORVANE_SINGLETON_NEVER_DESTROYED(Sqlite_db)

using SqliteDbHolder = Loki::SingletonHolder<Sqlite_db>;

// The configuration keys, shared by every unit that uses them.
namespace config_key {
constexpr const char* kBeepState = "beep_state";
constexpr const char* kChg1CurProt = "chg1_cur_prot";
constexpr const char* kChg2CurProt = "chg2_cur_prot";
constexpr const char* kChg3CurProt = "chg3_cur_prot";
constexpr const char* kTempCompSwitch = "temp_comp_switch";
constexpr const char* kTempBatNum = "temp_bat_num";
constexpr const char* kTempBatType = "temp_bat_type";
constexpr const char* kScrollSwitch = "scroll_switch";
constexpr const char* kScrollTime = "scroll_time";
}  // namespace config_key
