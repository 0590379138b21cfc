// The display application's page ids and its page table: every page file creates its
// widgets on the page object of its id.
//
// Panel layout: page p owns the variables 0x5000 + 0x100 x p .. 0x50FF + 0x100 x p and
// its key sits at the last of them; the block of page 0 holds the widgets of every page;
// 0x7D00 .. 0x7DFF is the popup window; addresses from 0xF000 up are internal.
#pragma once

#include <cstdint>

#include "Utilities/utils_dwin/dwin.h"

constexpr uint16_t PAGE_1_MAIN = 1;
constexpr uint16_t PAGE_2_WORK_STATE = 2;
constexpr uint16_t PAGE_3_UNIT_DATA = 3;
constexpr uint16_t PAGE_5_UNIT_COLUMN_CHART = 5;
constexpr uint16_t PAGE_6_CURVE_ALL = 6;
constexpr uint16_t PAGE_10_SET_TIME = 10;
constexpr uint16_t PAGE_11_SET_SYSTEM = 11;
constexpr uint16_t PAGE_12_SET_NETWORK = 12;
constexpr uint16_t PAGE_13_SET_CALIBRATE = 13;
constexpr uint16_t PAGE_14_ABOUT = 14;
constexpr uint16_t PAGE_16_SYSTEM_INFO = 16;
constexpr uint16_t PAGE_17_WORK_LOG = 17;
constexpr uint16_t PAGE_21_BACKEND_DEV_TYPE = 21;
constexpr uint16_t PAGE_22_BACKEND_PROTOCOL_LIST = 22;
constexpr uint16_t PAGE_23_BACKEND_CHANNEL_LIMIT = 23;
constexpr uint16_t PAGE_24_BACKEND_PROTOCOL_EDIT = 24;
constexpr uint16_t PAGE_30_DATA_BAT_LIST = 30;
constexpr uint16_t PAGE_32_DATA_LIST = 32;
constexpr uint16_t PAGE_33_DATA_INFO = 33;
constexpr uint16_t PAGE_34_DATA_CURVE_VOL = 34;
constexpr uint16_t PAGE_35_DATA_CURVE_CUR = 35;
constexpr uint16_t PAGE_36_DATA_CURVE_CAP = 36;
constexpr uint16_t PAGE_37_DATA_CURVE_BATV = 37;
constexpr uint16_t PAGE_38_MULTI_CHARGER_CURVE = 38;
constexpr uint16_t PAGE_45_INFO_WINDOW = 45;
constexpr uint16_t PAGE_54_DSG_MAIN = 54;
constexpr uint16_t PAGE_55_BAT_TYPE = 55;
constexpr uint16_t PAGE_63_CHG_MAIN = 63;
constexpr uint16_t PAGE_64_MULTI_CHARGER_CHANNELS = 64;
constexpr uint16_t PAGE_65_MULTI_CHARGER_TEMPLATE_CHOOSE = 65;
constexpr uint16_t PAGE_66_MULTI_CHARGER_TEMPLATE_SET = 66;
constexpr uint16_t PAGE_67_MULTI_CHARGER_MAIN = 67;
constexpr uint16_t PAGE_70_DSG_CHG_MAIN = 70;
constexpr uint16_t PAGE_77_UPS_MAIN = 77;
constexpr uint16_t PAGE_80_ONLINE_DSG_MAIN = 80;

constexpr int PAGE_COUNT = 255;  // page ids 0..254

// The page objects by page id, filled once by dwin_app_main.
extern dwin_page* page[PAGE_COUNT];
