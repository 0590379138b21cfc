// Run records and history samples: the run record a channel opens at its start, the
// samples saved at its save interval and the close with the stop reason; the conversion
// between the stored row and the in-memory record the test-data pages work with.
#pragma once

#include <atomic>
#include <boost/date_time/posix_time/ptime.hpp>
#include <cstdint>
#include <ctime>

#include "charging/charging_records.h"

// A run record in memory.
struct manage_data {
    uint64_t id;
    uint32_t data_id;
    uint32_t work_id;
    uint8_t dev_type;
    uint8_t temp_id;
    uint8_t data_type;
    uint32_t current;
    float capacity;  // Ah
    uint32_t bat_num;
    int64_t begin_time;  // seconds since 1970-01-01 00:00:00
    int64_t over_time;
    uint64_t test_time;  // s
    uint8_t stop_reason;
    uint16_t dsg_summary[4];
    uint16_t chg_summary[4];
    uint16_t ups_summary[4];
};

// The 12-byte stored sample.
#pragma pack(push, 1)
struct history_sample {
    float voltage;
    float current;
    float capacity;
};
#pragma pack(pop)
static_assert(sizeof(history_sample) == 12, "history_sample is a stored 12-byte blob");

// The 68-byte settings image at the start of a run record's sys_tmp blob.
constexpr unsigned kSystemSnapshotSize = 68;

// The stop reason of a run record that is not closed yet: the run is under way (or was,
// when the plug-in stopped before its end was recorded).
constexpr uint8_t kStopCodeOpen = 0xFF;
// The stop reason of a run found open at start-up: the plug-in stopped while it ran, and
// the record ends at the run's last sample.
constexpr uint8_t kStopCodeInterrupted = 14;

constexpr uint32_t kChargerRunDataId = 2000;
constexpr uint8_t kChargerRunDevType = 10;
constexpr int kRecordListSize = 8192;

// The records the test-data pages show, and how many are valid.
extern manage_data m_data[kRecordListSize];
extern uint16_t len_max;
extern std::atomic<uint32_t> manage_continue_test_id;

// Opens the run record; returns the run's work id. The record's stop reason is
// kStopCodeOpen until the run is closed.
uint32_t manage_start_history_header(uint8_t channel, uint8_t template_no, uint16_t current);
// Refreshes the run record and appends one history sample.
uint8_t manage_save_history(uint32_t work_id, RealTimeData data);
// Closes the run record with the stop code and the charged capacity (Ah).
uint8_t manage_finish_history_header(uint32_t work_id, uint8_t channel, uint8_t template_no, uint8_t stop_code,
                                     float capacity);

int manage_db_add_data(manage_data* r);
int manage_db_update_data(manage_data* r);
uint8_t manage_db_get_last_data(manage_data* r);
// 0 when the row was found and read, -1 when there is none (the record is then untouched).
int manage_db_read_work_id(uint32_t work_id, manage_data* r);
int manage_db_read_data(uint8_t id, manage_data* r);
uint16_t manage_db_read_tempid_datatype(uint8_t temp_id, uint8_t data_type, manage_data* list);
uint32_t manage_set_continue_test_id(uint32_t work_id);
uint32_t manage_get_continue_test_id();

boost::posix_time::ptime convertToPTime(uint64_t seconds);
int64_t ptimeToTimestamp(const boost::posix_time::ptime& t);

// The run-record key of a channel's template: channel index x 8 + template number - 1.
uint8_t manage_temp_id(uint8_t channel, uint8_t template_no);

// The next work id: past every one this process handed out and past `stored`, the highest
// that a stored record or sample carries.
uint32_t manage_allocate_work_id(uint32_t stored);

// The writes of a run as the run-record writer makes them, each at the time it was asked
// for. Each gives true once it has landed, or when there is nothing to write (a run whose
// record is gone), and false after a database error, when it wrote nothing that a second
// try would write twice.
struct run_opening {
    uint32_t work_id;
    uint8_t channel;  // as checked by manage_run_key
    uint8_t template_no;
    uint16_t current;
    std::time_t at;
};
// The channel index and template number a run record may name; anything else is logged
// and replaced by 0.
void manage_run_key(uint8_t& channel, uint8_t& template_no);
bool manage_write_open(const run_opening& o);
// The record's figures and one sample of the run.
bool manage_write_sample(uint32_t work_id, const RealTimeData& data, std::time_t at);
bool manage_write_close(uint32_t work_id, uint8_t channel, uint8_t template_no, uint8_t stop_code, float capacity,
                        std::time_t at);
// Closes every record up to the work id that is still open (kStopCodeInterrupted, ended at
// its last sample), with a line for each.
bool manage_close_open_runs(uint32_t up_to);
