// Run records and history samples: the run record a channel opens at its start, the
// samples saved at its save interval and the close with the stop reason; the conversion
// between the stored row and the in-memory record the test-data pages work with.
#pragma once

#include <boost/date_time/posix_time/ptime.hpp>
#include <cstdint>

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

constexpr uint32_t kChargerRunDataId = 2000;
constexpr uint8_t kChargerRunDevType = 10;
constexpr int kRecordListSize = 8192;

// The records the test-data pages show, and how many are valid.
extern manage_data m_data[kRecordListSize];
extern uint16_t len_max;
extern uint32_t manage_continue_test_id;

// Opens the run record; returns the run's work id.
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
