// The keys of the charger pages (channels, template choice and editing, main page, live
// curve): channel choice, template apply and save, start and stop; and the set-up of every
// widget of these pages. Display thread only (the command results' notices are posted from
// the channels' workers).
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
// The internal address of the channels' command results (received on every page).
constexpr uint16_t IFACE_CHARGER_COMMAND_VP = 0xF400;

extern dwin_button* key_multi_charger[MULTI_CHARGER_KEY_PAGES];
extern dwin_button* key_multi_charger_curve;

// Creates the widgets of pages 64 to 67 and 38 and shows template 1 of channel 1: 0.
int app_multi_charger_init();
// The start and stop key, the template's apply key: each command goes to the channel's
// worker (the key never waits for a relay or a module) and its result comes back to the
// display thread through IFACE_CHARGER_COMMAND_VP, where its popup is shown. A key on a
// channel whose switch-off is unconfirmed, or that has a command under way, is answered at
// once and queues nothing.
void key_multi_charger_callback(uint16_t key);
void key_multi_charger_curve_callback(uint16_t key);
// The display-thread side: the popup of a command's result.
void iface_charger_command_callback(uint8_t* frame, uint8_t len);
