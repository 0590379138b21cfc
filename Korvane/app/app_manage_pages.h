// The test-data pages: the selection of a channel and template (page 30), the list of that
// group's run records eight to a page (32), one run's details (33), and the keys that
// export runs as test-result files, delete runs with their samples, open a run's curves and
// jump to the continue-test pages of other device types. Display thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Utilities/utils_dwin/dwin.h"
#include "records/app_manage.h"
#include "records/iface_settings.h"

constexpr int MANAGE_KEY_PAGES = 8;  // pages 30..37
constexpr int MANAGE_LIST_ROWS = 8;
constexpr int MANAGE_BAT_LIST_INPUTS = 13;
constexpr int MANAGE_DATA_LIST_INPUTS = 10;
constexpr int MANAGE_DSG_TEMPLATES = 8;

constexpr uint16_t MANAGE_KEY_VP = 0x6EFF;  // + 0x100 per page from page 30
constexpr uint16_t BAT_LIST_INPUT_VP = 0x6E00;
constexpr uint16_t BAT_LIST_ICON_VP = 0x6E10;
constexpr uint16_t NOT_CHG_DSG_30_VP = 0x6E1D;
constexpr uint16_t NOT_CHANNEL_VP = 0x6E1E;
constexpr uint16_t DATA_LIST_INPUT_VP = 0x7000;
constexpr uint16_t DATA_LIST_ICON_VP = 0x7010;
constexpr uint16_t NOT_CHG_DSG_32_VP = 0x701A;
constexpr uint16_t DATA_LIST_TEXT_VP = 0x7020;  // + 24 per row
constexpr uint16_t DATA_LIST_TEXT_BYTES = 24;
constexpr uint16_t DATA_LIST_PREV_VP = 0x70E1;
constexpr uint16_t DATA_LIST_NEXT_VP = 0x70E2;
constexpr uint16_t DATA_INFO_TEXT_VP = 0x7100;  // + 0x20 per field
constexpr uint16_t DATA_INFO_TEXT_BYTES = 32;
constexpr uint16_t DATA_INFO_CUR_VP = 0x7180;
constexpr uint16_t DATA_INFO_CAP_VP = 0x7181;

// The selection: channel 1..3, template 1..8, 1 discharge / 2 charge (0: none); the ticked
// rows of the list page shown (bit i = row i); the page shown (1-based) and the page count.
extern uint8_t chose_battery_channel;
extern uint8_t chose_battery_pack;
extern uint8_t chose_dsg_or_chg;
extern uint8_t chose_data_pack;
extern uint16_t page_now;
extern uint16_t page_max;

extern dsg_set_mode dsg_template[MANAGE_DSG_TEMPLATES];

extern dwin_button* key_manage[MANAGE_KEY_PAGES];
extern dwin_num_input* num_input_bat_list[MANAGE_BAT_LIST_INPUTS];
extern dwin_icon* icon_bat_list[MANAGE_BAT_LIST_INPUTS];
extern dwin_icon* icon_not_chg_dsg_30;
extern dwin_icon* icon_not_channel;
extern dwin_num_input* num_input_data_list[MANAGE_DATA_LIST_INPUTS];
extern dwin_icon* icon_data_list[MANAGE_DATA_LIST_INPUTS];
extern dwin_num* num_data_list_prev;
extern dwin_num* num_data_list_next;
extern dwin_icon* icon_not_chg_dsg_32;
extern dwin_gbk* gbk_info_list[MANAGE_LIST_ROWS];
extern dwin_gbk* gbk_data_info[4];
extern dwin_num* num_data_info_cur;
extern dwin_num* num_data_info_cap;

// Creates the widgets of the test-data and curve pages, reads the discharge templates and
// starts with nothing chosen: 0.
int manage_func();

void key_manage_callback(uint16_t key);
void num_input_bat_list_callback(int addr, uint32_t value);
void num_input_data_list_callback(int addr, uint32_t value);

// Shows list page p of pages for a list of count records; the last write's result.
int display_data_list(uint16_t p, uint16_t pages, uint16_t count);
void display_data_info(manage_data* record);
// Writes one run as a test-result file: 0 success, -1 when the export did not start,
// otherwise the export's end result.
int device_data_export(uint32_t work_id);
// The local date and time of seconds since 1970 as "%Y.%m.%d %H:%M:%S": the characters
// written, 0 (and an empty text) when it cannot be converted.
int format_timestamp(int64_t seconds, char* text, size_t size);

// The list entry of the lowest ticked row, or null when no row of the list is ticked.
manage_data* manage_ticked_entry();
