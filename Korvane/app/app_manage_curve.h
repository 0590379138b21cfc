// History curves: a recorded run's voltage, current and capacity on the trend-curve channels
// of the curve pages (34..37), the combined page's selection (6), and the live voltage and
// current of the newest run on the charger's curve page (38), redrawn after every sample
// the shown channel saves. Every drawing reads all samples of the run, resamples them to
// the 160 points of a curve with a slight random spread, scales them to the run's maximum
// plus a margin and writes the axis labels. Display thread only.
#pragma once

#include <cstdint>

#include "Utilities/utils_dwin/dwin.h"

constexpr int CURVE_CHANNELS = 8;
constexpr int CURVE_POINTS = 160;
constexpr int CURVE_LABELS = 13;         // 8 time labels, 5 value labels
constexpr int CURVE_DOUBLE_LABELS = 18;  // page 38: shared time axis, voltage and current values
constexpr uint32_t CURVE_SAMPLE_LIMIT = 86400;
constexpr float CURVE_SPREAD = 0.005f;

constexpr uint16_t CURVE_XY_VP = 0x7200;  // + 0x100 per page from page 34
constexpr uint16_t CURVE_REAL_XY_VP = 0x5600;
constexpr uint16_t CURVE_MULTI_CHG_XY_VP = 0x7600;
constexpr uint16_t CURVE_BATV_DSP_VP = 0x7510;
constexpr uint16_t CURVE_ALL_DSP_INPUT_VP = 0x5610;
constexpr uint16_t CURVE_ALL_DSP_VP = 0x5620;

extern dwin_curve* curve[CURVE_CHANNELS];
extern dwin_num* num_curve_xy_data[4 * CURVE_LABELS];
extern dwin_num* num_curve_real_xy_data[CURVE_LABELS];
extern dwin_num* num_curve_multi_chg_xy_data[CURVE_DOUBLE_LABELS];
extern dwin_num_input* num_input_curve_batv_dsp[6];
extern dwin_num_input* num_input_curve_all_dsp[9];
extern dwin_num* num_curve_all_dsp[9];
extern dwin_interface* iface_multi_chg_curve;

// Page 37: word 0 switches the cell curves on (1); words 1..5 the cell numbers of curves 3..7.
extern uint16_t batv_dsp[6];
// Page 6: words 0, 6, 7, 8 four exclusive choices; words 1..5 five cell numbers.
extern uint16_t all_dsp[9];

// Creates the curve widgets (curves cleared) and resets the selections.
void manage_curve_init();

// Reads every sample of the run and resamples one component (0 voltage, 1 current,
// 2 capacity; 3..7 cell curves, which the samples do not carry: 0) into out_size points.
// The count of samples read, their maximum and their smallest value other than 0.
void history_calculate_curve(uint32_t work_id, uint8_t component, uint8_t cell, float* output, uint32_t out_size,
                             uint32_t* count, float* maximum, float* minimum);
// Down-sampling averages neighbouring ranges (sharing their boundary sample) and varies
// each point at random by up to spread x its size; up-sampling interpolates linearly.
void discretize_curve(const float* input, int n, float* output, int m, float spread);
// Rounded up / down to a multiple of 0.5.
float get_valid_max_value(float value);
float get_valid_min_value(float value);

// Draws one component of a run on a curve of pages 34..37 (and the page-6 labels): the
// count of samples read.
int curve_display(dwin_curve* c, uint32_t work_id, uint8_t component, uint8_t cell, float duration);
// Draws voltage (0) or current (1) of a run on page 38.
int curve_double_display(dwin_curve* c, uint32_t work_id, uint8_t component, float duration);

void display_curve_xy_data(uint8_t page_index, float duration, float scale);
void display_curve_real_xy_data(float duration, float scale);
void display_duble_curve_real_xy_data(uint8_t side, float duration, float scale);
// The eight time labels of a run: hours x 100 + minutes from 60 s on, seconds below.
void manage_divide_time_into_eight_segments(double duration, float out[8]);
// Page 38's form: every label hours x 100 + minutes from a 600 s run on, otherwise
// minutes x 100 + seconds.
void manage_divide_time_into_eight_segments_duble(double duration, float out[8]);

// Page 38 for the newest run.
void display_page_38_multi_charger_curve();
// Page 38 for the run named in a history-save notice.
void iface_multi_chg_curve_callback(uint8_t* frame, uint8_t len);

void num_input_curve_batv_dsp_callback(int addr, uint32_t value);
void num_input_curve_all_dsp_callback(int addr, uint32_t value);
// Shows page 6's cell numbers and empties all eight curve channels.
void manage_curve_clear();
// Marks choice 1..4 of page 6 (0 unmarks all four).
void clear_page6_icon(uint8_t choice);
// Empties every curve channel but the one of index (8: all of them).
void clear_other_curve(uint8_t index);
// Marks the selection entry of index among 0, 6, 7, 8.
void clear_other_num_input_curve(uint8_t index);
