// The common pages shared by every device type: the popup window's widgets, the battery-type
// choice (page 55), the work-state, unit-data and unit column-chart pages (2, 3, 5), their
// navigation key, and the alert log (page 17) that lists and clears the host's alarm table.
// Display thread only.
#pragma once

#include <cstdint>

#include "Utilities/utils_dwin/dwin.h"

constexpr int PUBLIC_BAT_TYPES = 6;
constexpr int PUBLIC_LOG_ROWS = 9;
constexpr int PUBLIC_UNIT_DATA_NUMBERS = 50;
constexpr int PUBLIC_UNIT_BARS = 24;
constexpr int PUBLIC_UNIT_BAR_Y = 7;
constexpr int PUBLIC_BUTTON_PAGES = 5;  // pages 2..6

constexpr uint16_t BAT_TYPE_KEY_VP = 0x87FF;
constexpr uint16_t BAT_TYPE_ICON_VP = 0x8700;
constexpr uint16_t BAT_TYPE_NUM_VP = 0x8710;
constexpr uint16_t WORK_STATE_ICON_VP = 0x5200;
constexpr uint16_t WORK_STATE_NUM_VP = 0x5201;
constexpr uint16_t WORK_STATE_TEXT_VP = 0x5220;
constexpr uint16_t WORK_STATE_TEXT_BYTES = 16;
constexpr uint16_t UNIT_DATA_VP = 0x5300;
constexpr uint16_t PUBLIC_BUTTON_VP = 0x52FF;  // + 0x100 per page from page 2
constexpr uint16_t UNIT_BAR_X_VP = 0x5500;
constexpr uint16_t UNIT_BAR_Y_VP = 0x5518;
constexpr uint16_t UNIT_BAR_DATA_VP = 0x5520;
constexpr uint16_t UNIT_BAR_MIN_VP = 0x5540;
constexpr uint16_t UNIT_BAR_MAX_VP = 0x5560;
constexpr uint16_t UNIT_BAR_NOW_PAGE_VP = 0x5539;
constexpr uint16_t UNIT_BAR_ALL_PAGE_VP = 0x553A;
constexpr uint16_t LOG_ID_VP = 0x6100;
constexpr uint16_t LOG_HEAD_VP = 0x6110;  // + 0x20 per row
constexpr uint16_t LOG_INFO_VP = 0x6230;  // + 0x30 per row
constexpr uint16_t LOG_TIME_VP = 0x6400;  // + 0x14 per row
constexpr uint16_t LOG_HEAD_BYTES = 32;
constexpr uint16_t LOG_INFO_BYTES = 48;
constexpr uint16_t LOG_TIME_BYTES = 20;
constexpr uint16_t LOG_PAGE_NOW_VP = 0x6109;
constexpr uint16_t LOG_PAGE_ALL_VP = 0x610A;
constexpr uint16_t LOG_KEY_VP = 0x610F;
// The internal addresses of the three pages' Interface widgets are the link's
// INTERFACE_WORK_STATE_VP, INTERFACE_UNIT_DATA_VP and INTERFACE_UNIT_COLUMN_CHART_VP.

// Battery types found at start-up (0..6); the unit pages' page index; the alert log's page
// shown (1-based) and its page count when it was opened.
extern uint8_t dev_bat_type_num;
extern uint8_t public_unit_page_index;
extern uint32_t log_page_now;
extern uint32_t log_page_count;

extern dwin_button* key_bat_type;
extern dwin_icon* icon_bat_type[PUBLIC_BAT_TYPES];
extern dwin_num* num_bat_type[2 * PUBLIC_BAT_TYPES];
extern dwin_icon* icon_work_state;
extern dwin_num* num_work_state[5];
extern dwin_interface* interface_work_state;
extern dwin_gbk* gbk_work_state;
extern dwin_num* num_unit_data[PUBLIC_UNIT_DATA_NUMBERS];
extern dwin_interface* interface_unit_data;
extern dwin_button* key_public_button[PUBLIC_BUTTON_PAGES];
extern dwin_num* num_unit_bar_x[PUBLIC_UNIT_BARS];
extern dwin_num* num_unit_bar_y[PUBLIC_UNIT_BAR_Y];
extern dwin_num* num_unit_bar_data[PUBLIC_UNIT_BARS];
extern dwin_num* num_unit_bar_data_min[PUBLIC_UNIT_BARS];
extern dwin_num* num_unit_bar_data_max[PUBLIC_UNIT_BARS];
extern dwin_num* num_unit_bar_now_page;
extern dwin_num* num_unit_bar_all_page;
extern dwin_num* num_log_id[PUBLIC_LOG_ROWS];
extern dwin_gbk* gbk_log_head[PUBLIC_LOG_ROWS];
extern dwin_gbk* gbk_log_info[PUBLIC_LOG_ROWS];
extern dwin_gbk* gbk_log_time[PUBLIC_LOG_ROWS];
extern dwin_num* num_log_page_all;
extern dwin_num* num_log_page_now;
extern dwin_button* key_log_info;
extern dwin_interface* interface_unit_column_chart;

// Creates the popup's and the common pages' widgets and fills the battery-type page from
// the backend record; the last widget created.
dwin_interface* app_public_init();

void key_public_button_callback(uint16_t key);
void key_bat_type_callback(uint16_t key);
void key_log_info_callback(uint16_t key);
void interface_work_state_callback(uint8_t* frame, uint8_t len);
void interface_unit_data_callback(uint8_t* frame, uint8_t len);
void interface_column_chart_callback(uint8_t* frame, uint8_t len);

// One page (1-based) of the alert log, newest first, nine rows a page.
void display_log_list(uint32_t page_now, uint32_t page_count);
// The total cell count the unit pages page through (none on this cabinet: 0).
int public_getTotalBatteryNumber();
void public_unit_data_page_index();
void public_columu_chart_page_index();
// The panel buzzer's LED trigger: a 500 ms blink when on, silent when off.
void public_beep_ctrl(bool on);
