// The keys of the charger pages (channels, template choice and editing, main page, live
// curve): channel choice, template apply and save, start and stop; and the set-up of every
// widget of these pages. Display thread only.
#pragma once

#include <cstdint>

#include "Utilities/utils_dwin/dwin.h"

enum E_MULTI_CHARGER_KEY : uint16_t {
    E_MULTI_CHARGER_KEY_HOME = 0,
    E_MULTI_CHARGER_KEY_CHANNEL_1 = 1,
    E_MULTI_CHARGER_KEY_CHANNEL_2 = 2,
    E_MULTI_CHARGER_KEY_CHANNEL_3 = 3,
    E_MULTI_CHARGER_KEY_CHANNEL_STOP_ALL = 4,
    E_MULTI_CHARGER_KEY_CHANNELS = 16,
    E_MULTI_CHARGER_KEY_TEMPLATE_EDIT = 17,
    E_MULTI_CHARGER_KEY_TEMPLATE_APPLY = 18,
    E_MULTI_CHARGER_KEY_TEMPLATE_BACK = 32,
    E_MULTI_CHARGER_KEY_TEMPLATE_SAVE = 33,
    E_MULTI_CHARGER_KEY_BAT_TYPE = 34,
    E_MULTI_CHARGER_KEY_START_STOP = 49,
    E_MULTI_CHARGER_KEY_MAIN = 50,
    E_MULTI_CHARGER_KEY_CURVE = 51,
    E_MULTI_CHARGER_KEY_CHANNEL_TEMPLATE = 52,
    E_MULTI_CHARGER_KEY_SET_CURRENT = 53,
    E_MULTI_CHARGER_KEY_SET_VOLTAGE = 54,
    E_MULTI_CHARGER_KEY_BACK = 55,
};

constexpr int MULTI_CHARGER_KEY_PAGES = 4;         // pages 64..67
constexpr uint16_t MULTI_CHARGER_KEY_VP = 0x90FF;  // + 0x100 per page
constexpr uint16_t MULTI_CHARGER_CURVE_KEY_VP = 0x76FF;
constexpr uint16_t MULTI_CHARGER_MAIN_DATA_VP = 0x9300;

extern dwin_button* key_multi_charger[MULTI_CHARGER_KEY_PAGES];
extern dwin_button* key_multi_charger_curve;

// Creates the widgets of pages 64 to 67 and 38 and shows template 1 of channel 1: 0.
int app_multi_charger_init();
void key_multi_charger_callback(uint16_t key);
void key_multi_charger_curve_callback(uint16_t key);
