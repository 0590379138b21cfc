// The calibration page over the calibration table of records/app_calibrate.h.
#pragma once

#include <cstdint>

#include "records/app_calibrate.h"

// The calibration page (page 13): the point and channel cells, the live current and voltage
// read-outs, and its keys. Display thread only.
constexpr uint16_t SYS_CAL_INPUT_VP = 0x5D00;  // + 2 x cell
constexpr int SYS_CAL_CELLS = 20;
constexpr uint16_t SYS_CAL_CUR_CHANNEL_CELL = 18;
constexpr uint16_t SYS_CAL_VOL_CHANNEL_CELL = 19;

// The points being entered: current and voltage.
extern cal_data cal_cur;
extern cal_data cal_vol;

struct dwin_num_input;
extern dwin_num_input* num_input_sys_cal[SYS_CAL_CELLS];

// The result texts of the page (GBK, centred).
enum E_CAL_INFO_ROW { CAL_OK = 0, CAL_FAIL, CAL_CHANNEL_ERROR, CAL_RESET_OK };
const char* font_data_cal_info(E_CAL_INFO_ROW row);

// Creates the page's cells and its two read-outs.
void set_calibrate_widgets_create();
void num_input_sys_cal_callback(int addr, uint32_t value);
// Keys 17 to 20 of the settings key: calibrate or reset the current (17, 18) or the
// voltage (19, 20) of the chosen channel.
void set_calibrate_key(uint16_t key);
