// Calibration of the group voltage and current readings: three linear segments per
// measuring channel, kept in the table cal_parm. The calibration page is app/app_calibrate_page.h.
#pragma once

#include <cstdint>

// One channel's calibration record.
struct cal_kb_data {
    float start[3];  // lower bound of segment s
    float end[3];    // upper bound of segment s (not included)
    float k[3];      // gain of segment s
    float b[3];      // offset of segment s
};

// The calibration points of one entry.
struct cal_data {
    uint32_t channel;  // 1..8; 0 = none chosen yet
    float disp[4];     // values the cabinet showed, strictly increasing
    float act[4];      // actual values at the same points
};

constexpr int kCalRecords = 16;  // 0..7 voltages, 8..15 currents of group channels 1..8

// The table itself. Read and write it only through cal_parm_get and cal_parm_set, which
// copy whole records under a lock: the device-data path never sees half a record.
extern cal_kb_data cal_parm[kCalRecords];
cal_kb_data cal_parm_get(int index);
void cal_parm_set(int index, const cal_kb_data& record);

// Start, end 0, k 1, b 0 in every segment.
cal_kb_data cal_identity();

// The corrected value of x by the record's segment; x unchanged for an unusable gain.
extern "C" __attribute__((visibility("default"))) float calibrate_value(cal_kb_data record, float value);

// Points whose displayed values strictly increase, the first three of each kind finite.
bool validate_cal_data(const cal_data* points);
// The three segments between the four points (bounds at the actual values): false, with the
// record untouched, when the points are not valid.
bool calculate_gain(const cal_data* points, cal_kb_data* out);
