// The system settings pages 10 to 14 and 16: their start-up (the widgets of every settings
// page, the global status widgets and internal receivers, the stored settings and the
// calibration table, the replay of the stored network state), the one key callback of
// pages 10 to 14 and the system values of page 11. Display thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Utilities/utils_dwin/dwin.h"
#include "services/iface_process.h"

constexpr int SET_SYSTEM_KEYS = 5;              // pages 10..14
constexpr uint16_t KEY_SET_SYSTEM_VP = 0x5AFF;  // + 0x100 per page
constexpr uint16_t SYS_SET_INPUT_VP = 0x5B00;   // + cell
constexpr uint16_t SYS_SET_SHOW_VP = 0x5B20;    // + cell
constexpr int SYS_SET_CELLS = 24;
constexpr int SYS_SET_VALUE_CELLS = 13;         // cells 0..12 edit set_system fields 2..14
constexpr uint16_t SYS_SET_VALUE_LIMIT = 1000;  // a system value must stay below it
constexpr uint16_t GLOBAL_ICON_WIFI_VP = 0x5000;
constexpr uint16_t GLOBAL_ICON_4G_VP = 0x5001;
constexpr uint16_t GLOBAL_ICON_NET_VP = 0x5002;
constexpr uint16_t GLOBAL_ICON_USB_VP = 0x5003;
constexpr uint16_t GLOBAL_DATETIME_VP = 0x5010;
constexpr uint16_t GLOBAL_DATETIME_BYTES = 21;

// Key codes of the system settings keys (one code space on all five pages).
enum E_SET_SYSTEM_KEY : uint16_t {
    E_SET_SYSTEM_KEY_BACK = 0,
    E_SET_SYSTEM_KEY_TIME = 1,
    E_SET_SYSTEM_KEY_SYSTEM = 2,
    E_SET_SYSTEM_KEY_NETWORK = 3,
    E_SET_SYSTEM_KEY_CALIBRATE = 4,
    E_SET_SYSTEM_KEY_ABOUT = 5,
    E_SET_SYSTEM_KEY_MCC_READ_BAND = 6,
    E_SET_SYSTEM_KEY_MCC_POLL_ADDR = 7,
    E_SET_SYSTEM_KEY_MCC_SET_BAND = 8,
    E_SET_SYSTEM_KEY_MCC_SET_ADDR = 9,
    // 10..16: the network requests of services/iface_process.h
    E_SET_SYSTEM_KEY_CAL_CUR = 17,
    E_SET_SYSTEM_KEY_CAL_CUR_RESET = 18,
    E_SET_SYSTEM_KEY_CAL_VOL = 19,
    E_SET_SYSTEM_KEY_CAL_VOL_RESET = 20,
    E_SET_SYSTEM_KEY_BS_TOGGLE_0 = 32,
    E_SET_SYSTEM_KEY_BS_COUNT_1 = 33,
    E_SET_SYSTEM_KEY_BS_TOGGLE_2 = 34,
    E_SET_SYSTEM_KEY_BS_COUNT_3 = 35,
    E_SET_SYSTEM_KEY_SYSTEM_INFO = 36,
};

// The texts of the cell-monitoring module keys and of the clock setting (GBK, centred).
enum E_MCC_INFO_ROW { MCC_READING = 0, MCC_READ_OK, MCC_READ_FAIL, MCC_SETTING, MCC_SET_OK, MCC_SET_FAIL };
const char* font_mcc_info(E_MCC_INFO_ROW row);

extern dwin_icon* icon_global_wifi;
extern dwin_icon* icon_global_4g;
extern dwin_icon* icon_global_net;
extern dwin_icon* icon_global_usb;
extern dwin_gbk* gbk_global_datatime;
extern dwin_button* key_set_system[SET_SYSTEM_KEYS];
extern dwin_num_input* num_input_sys_set[SYS_SET_CELLS];
extern dwin_num* num_sys_set[SYS_SET_CELLS];

// The arming state of the backend access code: bytes 0 and 2 toggle, 1 and 3 count.
extern uint8_t key_bs_flag[4];
void key_bs_flag_clean();

// The network request record of the settings pages, zeroed by every settings key.
extern msg_process_data msg_proc;

// Creates the settings pages' widgets, loads the stored settings and the calibration table
// and replays the stored network state: 0.
int set_system_func();
void key_set_system_callback(uint16_t key);
void num_input_sys_set_callback(int addr, uint32_t value);

// Console result lines of the settings pages: the dwin prefix, the message and an OK or
// Fail mark.
void settings_console_ok(const char* format, ...) __attribute__((format(printf, 1, 2)));
void settings_console_fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The page a settings key was pressed on: the one the panel showed when the frame was
// dispatched (the page last opened before the first dispatch).
uint16_t settings_key_page();

// A UTF-8 text in GBK, padded with blanks on both sides to width bytes.
void gbk_centred(const char* utf8, char* out, unsigned width);

// A table of UTF-8 texts converted once to GBK, each centred in Width bytes.
template <size_t N, unsigned Width>
struct CentredGbkRows {
    explicit CentredGbkRows(const char* const (&utf8)[N]) {
        for (size_t i = 0; i < N; ++i) gbk_centred(utf8[i], text[i], Width);
    }
    // Row i, or row fallback for an i outside the table.
    const char* row(size_t i, size_t fallback) const { return text[i < N ? i : fallback]; }
    char text[N][Width + 1];
};
