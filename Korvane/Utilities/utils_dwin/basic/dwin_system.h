// The panel's system variables: shown page, page switch, clock, backlight, key tone and the
// trend-curve buffer. Every function returns 0 on success and 1 on a failed exchange.
#pragma once

#include <cstdint>

#include "base/dwin_rtc.h"

constexpr uint16_t DWIN_SYS_VERSION = 0x000F;
constexpr uint16_t DWIN_SYS_RTC = 0x0010;
constexpr uint16_t DWIN_SYS_PAGE_NOW = 0x0014;
constexpr uint16_t DWIN_SYS_BACKLIGHT_NOW = 0x0031;
constexpr uint16_t DWIN_SYS_CONFIG = 0x0080;
constexpr uint16_t DWIN_SYS_BACKLIGHT_SET = 0x0082;
constexpr uint16_t DWIN_SYS_PAGE_SWITCH = 0x0084;
constexpr uint16_t DWIN_SYS_RTC_SET = 0x009C;
constexpr uint16_t DWIN_SYS_KEY_TONE = 0x00A0;
constexpr uint16_t DWIN_SYS_POPUP = 0x00E8;
constexpr uint16_t DWIN_SYS_CURVE_CLEAR = 0x0301;  // + 2 x channel: data length of a curve channel
constexpr uint16_t DWIN_SYS_CURVE_WRITE = 0x0310;

// The page a panel shows when it starts; no page of the application is shown there, so a
// panel that reports it after another page has started again.
constexpr uint16_t DWIN_BOOT_PAGE = 0;

int dwin_system_page(uint16_t* id);
int dwin_system_jump(uint16_t id);
int dwin_system_set_rtc(dwin_rtc rtc);
int dwin_system_get_rtc(dwin_rtc* rtc);
int dwin_system_version(uint32_t* ver_sn);
int dwin_system_get_backlight(uint8_t* level);
int dwin_system_set_backlight(uint8_t level);
int dwin_system_backlight_ctrl_get(uint8_t* flag);
int dwin_system_backlight_ctrl_set_switch(uint8_t flag);
int dwin_system_backlight_ctrl_set_param(uint16_t time, uint8_t level);
int dwin_system_buzz(uint32_t ms);
int dwin_system_touch(uint8_t enable);
int dwin_system_key(uint8_t code);
int dwin_system_dir();
int dwin_system_var_from_l22_upload(uint8_t* flag);
int dwin_system_crc(uint8_t* flag);
