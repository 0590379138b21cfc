// The popup window, the system's one message box: opening and closing it through the
// panel's popup variable, its message in one GBK field, the operator's texts for the
// results of starting and stopping a channel, and the prompt key that acknowledges alerts.
// Display thread only.
#pragma once

#include <cstdint>

#include "Utilities/utils_dwin/dwin.h"

constexpr uint16_t POPUP_TEXT_VP = 0x7DA0;
constexpr uint16_t POPUP_TEXT_BYTES = 64;
constexpr uint16_t POPUP_ICON_WINDOW_VP = 0x7D00;
constexpr uint16_t POPUP_ICON_OK_LEFT_VP = 0x7D01;
constexpr uint16_t POPUP_ICON_OK_MIDD_VP = 0x7D02;
constexpr uint16_t POPUP_ICON_RET_RIGHT_VP = 0x7D03;
constexpr uint16_t POPUP_KEY_VP = 0x7DFF;

extern dwin_gbk* gbk_info_display;
extern dwin_icon* icon_info_window;
extern dwin_icon* icon_info_ok_left;
extern dwin_icon* icon_info_ok_midd;  // 1 shows the popup's OK key
extern dwin_icon* icon_info_ret_right;
extern dwin_button* key_info_prompt;

// Creates the popup's widgets on every page, in the order of the common pages' set-up.
void app_public_popup_init();

// show 0 closes the popup (the count of bytes sent); otherwise opens it with a GBK text.
// The OK icon follows ok either way, and is set before the popup frame goes out.
int public_info_windows(uint8_t show, uint8_t ok, const char* gbk_text);
// Opens the popup with the OK key and a UTF-8 text of at most 31 GBK bytes.
int windows_popup_info(const char* utf8_text);
// Opens the popup with the OK key and a formatted UTF-8 text of at most 63 GBK bytes; a
// text that does not fit shows its first whole characters. A null format does nothing.
void windows_popup_info_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same for progress messages: the OK icon stays as it is.
void windows_popup_info_print_no_ok(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Closes the popup; the count of bytes sent.
int windows_popup_info_close();

// The operator's text of a start or stop result (E_START_REASON) for a channel number.
void public_info_window_message(int reason, uint8_t channel);
// Key value 1 clears every channel's alert and closes the popup; other values do nothing.
void key_info_prompt_callback(uint16_t key);
