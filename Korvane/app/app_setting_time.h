// The date and time page (page 10): the current date and time from the status record, and
// the operator's date and time entries, which set the system clock, the hardware clock and
// the panel's clock in turn. Display thread only.
#pragma once

#include <cstdint>

#include "Utilities/utils_dwin/dwin.h"
#include "base/dwin_rtc.h"

constexpr uint16_t SET_DATE_INPUT_VP = 0x5A00;
constexpr uint16_t SET_TIME_INPUT_VP = 0x5A10;
constexpr uint16_t DATE_SHOW_VP = 0x5A20;
constexpr uint16_t TIME_SHOW_VP = 0x5A30;
constexpr uint16_t DATE_TIME_SHOW_BYTES = 16;

// The settings pages' date and time: filled by the clock read of the settings key and by
// the date and time entries; all zero until then.
extern dwin_rtc rtc;

extern dwin_gbk_input* gbk_input_set_date;
extern dwin_gbk_input* gbk_input_set_time;
extern dwin_gbk* gbk_date_show;
extern dwin_gbk* gbk_time_show;

// Creates the page's widgets.
void set_time_widgets_create();

// The local system time into the record: 0.
int get_system_time(dwin_rtc* out);
// Sets the system clock and then the hardware clock "/dev/rtc0" to the record's local
// time: 0 when both were set, 1 otherwise (later steps are then not done).
int set_system_time(const dwin_rtc& time);

// Callback of the date entry (YYYY.MM.DD) and the time entry (HH;MM;SS).
void gbk_input_set_date_time_callback(int addr, char* text, uint8_t len);
// Shows "YYYY-MM-DD HH:MM:SS" on the page as its date and its time.
void display_page_set_time(const char* date_time);
