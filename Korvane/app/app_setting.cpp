#include "app/app_setting.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "app/app_about.h"
#include "app/app_calibrate_page.h"
#include "app/app_kv_config.h"
#include "app/app_page_table.h"
#include "app/app_public_popup.h"
#include "app/app_setting_net.h"
#include "app/app_setting_print.h"
#include "app/app_setting_time.h"
#include "base/log.h"
#include "charging/protocol_mcc.h"
#include "records/app_device_model.h"
#include "records/iface_settings.h"
#include "services/util.h"

dwin_icon* icon_global_wifi = nullptr;
dwin_icon* icon_global_4g = nullptr;
dwin_icon* icon_global_net = nullptr;
dwin_icon* icon_global_usb = nullptr;
dwin_gbk* gbk_global_datatime = nullptr;
dwin_button* key_set_system[SET_SYSTEM_KEYS] = {};
dwin_num_input* num_input_sys_set[SYS_SET_CELLS] = {};
dwin_num* num_sys_set[SYS_SET_CELLS] = {};
uint8_t key_bs_flag[4] = {};
msg_process_data msg_proc = {};

namespace {

constexpr unsigned kMccInfoBytes = 16;
constexpr int kMccBandOffset = 80;  // a band read answers band + 80
constexpr int kBandCell = 3;
constexpr int kAddrCell = 4;

// The set_system fields 2..14 that the value cells 0..12 edit: signed fields, and the two
// protection values kept unsigned.
struct ValueField {
    int32_t set_system_data::*s;
    uint32_t set_system_data::*u;
};
// The row index is the cell number and so part of the panel's addressing: moving a row makes an
// entry change another field. kBandCell and kAddrCell name the rows of single_band and
// module_addr, and the cases of after_system_value count on this order as well.
constexpr ValueField kValueFields[SYS_SET_VALUE_CELLS] = {
    {&set_system_data::data_save_time, nullptr},   {&set_system_data::single_type_from, nullptr},
    {&set_system_data::single_num_seq, nullptr},   {&set_system_data::single_band, nullptr},
    {&set_system_data::module_addr, nullptr},      {&set_system_data::env_temp_protect, nullptr},
    {nullptr, &set_system_data::vol_protect},      {nullptr, &set_system_data::cur_protect},
    {&set_system_data::bat_num, nullptr},          {&set_system_data::bat_unit_num, nullptr},
    {&set_system_data::set_band, nullptr},         {&set_system_data::set_addr, nullptr},
    {&set_system_data::storage_location, nullptr},
};

uint32_t value_of(const set_system_data& s, int cell) {
    const ValueField& f = kValueFields[cell];
    return f.s ? static_cast<uint32_t>(s.*f.s) : s.*f.u;
}
void set_value(set_system_data& s, int cell, uint16_t v) {
    const ValueField& f = kValueFields[cell];
    if (f.s)
        s.*f.s = v;
    else
        s.*f.u = v;
}

void console_line(const char* mark, const char* format, va_list args) {
    char text[256] = {};
    std::vsnprintf(text, sizeof text, format, args);
    // The finished text goes in as an argument, not as the format, so a percent sign in it is
    // printed as it is.
    dwin_print("%s\t\t[\33[32m%s\33[0m]", text, mark);
}

void popup_mcc(E_MCC_INFO_ROW row, bool ok) { public_info_windows(1, ok ? 1 : 0, font_mcc_info(row)); }

// Shows the reading popup, asks the module, then replaces the popup with the result. An answer of
// 83 gives band 3 and 83 * 0.1 + 425 = 433.3 MHz. The band goes to the display cell only; the
// stored settings stay unchanged.
void mcc_read_band() {
    popup_mcc(MCC_READING, false);
    const int result = protocol_mcc_get_info(iface_get_battery_data_id(), E_MCC_CMD_READ_BAND, 0);
    if (result < 1) {
        popup_mcc(MCC_READ_FAIL, true);
        klog::info("System Setup read freq:%d\r\n", result);
        return;
    }
    const int band = result - kMccBandOffset;
    dwin_num_set_value_u16(num_sys_set[kBandCell], static_cast<uint16_t>(band));
    windows_popup_info_print("当前频段:%d 频率:%.1fMHz", band, (band + kMccBandOffset) * 0.1 + 425);
    klog::info("System Setup read freq:%d\r\n", band);
}

// Tries the addresses from 0 up to module_addr - 1 and stops at the first that answers; with
// module_addr 3 these are 0, 1 and 2. With 0 the loop does not run and no popup appears. The calls
// follow one another in the key callback, so the popup is the operator's only sign of progress.
void mcc_poll_addresses() {
    const int count = set_system.get().module_addr;
    int result = 0;
    for (int i = 0; i < count; ++i) {
        windows_popup_info_print("共召测%d个地址,当前第 %d 个地址", count, i);
        result = protocol_mcc_get_info(iface_get_battery_data_id(), E_MCC_CMD_POLL_ADDR, static_cast<uint16_t>(i));
        // Zero is a valid answer here, unlike in the band read, where anything below 1 is a
        // failure.
        if (result >= 0) {
            windows_popup_info_print("召测地址:%d 成功，退出召测", i);
            dwin_num_set_value_u16(num_sys_set[kAddrCell], static_cast<uint16_t>(result));
            break;
        }
        if (i + 1 == count)
            windows_popup_info_print("召测地址 %d 失败，已到最大召测数", i);
        else
            windows_popup_info_print("召测地址 %d 失败，继续召测", i);
    }
    klog::debug("System Setup read addr:%d\r\n", result);
}

void mcc_send(int code, int value) {
    popup_mcc(MCC_SETTING, false);
    const int result = protocol_mcc_set_info(iface_get_battery_data_id(), code, static_cast<uint16_t>(value), 0, 0);
    // For a set command 0 means success, the reverse of the read commands, whose positive result
    // carries the value.
    popup_mcc(result != 0 ? MCC_SET_FAIL : MCC_SET_OK, true);
}

void show_system_values() {
    const set_system_data s = set_system.get();
    for (int cell = 0; cell < SYS_SET_VALUE_CELLS; ++cell)
        dwin_num_set_value_u16(num_sys_set[cell], static_cast<uint16_t>(value_of(s, cell)));
}

void open_about() {
    about_product_display();
    dwin_run(PAGE_14_ABOUT);
}

// The action that follows an accepted system value.
void after_system_value(int cell, uint16_t value, const set_system_data& s) {
    // The case numbers are rows of kValueFields: 2 is single_num_seq, 7 cur_protect, 8 bat_num and
    // 9 bat_unit_num. Other cells need no more than being saved.
    switch (cell) {
        case 2:
            protocol_mcc_set_info(iface_get_battery_data_id(), E_MCC_CMD_SET_NUM_SEQ, value, 0, 0);
            break;
        case 7:
            windows_popup_info_print("不支持此设置，请设置分路电流");
            break;
        case 8:
        case 9:
            // Either count restarts the module with both, taken from the record that already holds
            // the new value, so the order in which the operator enters them does not matter.
            protocol_mcc_init(iface_get_battery_data_id(), static_cast<uint16_t>(iface_get_battery_number()),
                              static_cast<uint16_t>(s.bat_num), static_cast<uint16_t>(s.bat_unit_num),
                              static_cast<uint16_t>(s.single_num_seq));
            break;
        default:
            break;
    }
}

void system_value_input(int cell, uint16_t value) {
    settings_console_ok("input reg 0x%02X val %d...", cell, value);
    if (value >= SYS_SET_VALUE_LIMIT) return;
    set_system_data s = set_system.get();
    set_value(s, cell, value);
    set_system_print(&s);
    if (!iface_save_system(s)) {
        // Not stored: the setting in use stays, and the cell shows it again.
        dwin_num_set_value_u16(num_sys_set[cell], static_cast<uint16_t>(value_of(set_system.get(), cell)));
        windows_popup_info_print("保存失败");
        settings_console_fail("... save failed ...");
        return;
    }
    dwin_num_set_value_u16(num_sys_set[cell], value);
    settings_console_ok("... save success ...");
    after_system_value(cell, value, s);
}

void create_global_widgets() {
    icon_global_wifi = dwin_icon_create(DWIN_ALL_PAGE, GLOBAL_ICON_WIFI_VP, 0);
    icon_global_4g = dwin_icon_create(DWIN_ALL_PAGE, GLOBAL_ICON_4G_VP, 0);
    icon_global_net = dwin_icon_create(DWIN_ALL_PAGE, GLOBAL_ICON_NET_VP, 0);
    icon_global_usb = dwin_icon_create(DWIN_ALL_PAGE, GLOBAL_ICON_USB_VP, 0);
    gbk_global_datatime = dwin_gbk_create(DWIN_ALL_PAGE, GLOBAL_DATETIME_VP, GLOBAL_DATETIME_BYTES);
}

// An entry cell and its display cell share the number n but lie 0x20 apart, which leaves room for
// 32 cells; the 24 here end at 0x5B17 and 0x5B37. num_input_sys_set_callback takes the cell
// straight from the low byte, so the entry addresses must start at a low byte of 0.
void create_system_value_cells() {
    dwin_page* p = page[PAGE_11_SET_SYSTEM];
    for (int n = 0; n < SYS_SET_CELLS; ++n) {
        num_input_sys_set[n] =
            dwin_num_input_create(p, static_cast<uint16_t>(SYS_SET_INPUT_VP + n), num_input_sys_set_callback);
        num_sys_set[n] = dwin_num_create(p, static_cast<uint16_t>(SYS_SET_SHOW_VP + n), DWIN_NUM_TYPE_U16);
    }
}

}  // namespace

// out must have room for width + 1 bytes. An 8-byte text in a width of 16 gets 4 blanks on each
// side; with 7 bytes the odd blank goes to the right, 4 before and 5 after.
void gbk_centred(const char* utf8, char* out, unsigned width) {
    char gbk[64] = {};
    util_utf8_to_gbk_size(utf8, gbk, sizeof gbk, static_cast<unsigned short>(width < sizeof gbk ? width : 63));
    const size_t len = std::strlen(gbk);
    const size_t left = (width - len) / 2;
    std::memset(out, ' ', width);
    std::memcpy(out + left, gbk, len);
    out[width] = '\0';
}

const char* font_mcc_info(E_MCC_INFO_ROW row) {
    static const char* const kUtf8[] = {"读取中..", "读取成功", "读取失败", "设置中..", "设置成功", "设置失败"};
    // Converted on the first call and kept for the life of the program, so the returned pointers
    // stay valid after the popup has been sent.
    static const CentredGbkRows<6, kMccInfoBytes> rows(kUtf8);
    return rows.row(row, MCC_SET_FAIL);
}

void settings_console_ok(const char* format, ...) {
    va_list args;
    va_start(args, format);
    console_line("OK", format, args);
    va_end(args);
}

void settings_console_fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    console_line("Fail", format, args);
    va_end(args);
}

uint16_t settings_key_page() { return dwin.page_shown ? dwin.page_shown : dwin_page_id; }

void key_bs_flag_clean() { std::memset(key_bs_flag, 0, sizeof key_bs_flag); }

int set_system_func() {
    klog::debug("set_system_func BEGIN1");
    create_global_widgets();
    klog::debug("set_system_func BEGIN2");
    for (int k = 0; k < SET_SYSTEM_KEYS; ++k)
        key_set_system[k] = dwin_button_create(
            page[PAGE_10_SET_TIME + k], static_cast<uint16_t>(KEY_SET_SYSTEM_VP + 0x100 * k), key_set_system_callback);
    set_time_widgets_create();
    klog::debug("set_system_func BEGIN4");

    // The settings were loaded by the plug-in's start; the pages show that snapshot.
    const set_system_data s = set_system.get();
    set_system_print(&s);
    iface_db_load_calibration();

    create_system_value_cells();
    set_network_widgets_create();
    set_network_interfaces_create();
    set_calibrate_widgets_create();
    set_about_widgets_create();
    set_sys_info_widgets_create();

    set_network_replay();
    set_service_code_create();
    return 0;
}

void key_set_system_callback(uint16_t key) {
    std::memset(&msg_proc, 0, sizeof msg_proc);
    if (key <= E_SET_SYSTEM_KEY_ABOUT) key_bs_flag_clean();
    switch (key) {
        case E_SET_SYSTEM_KEY_BACK:
            if (settings_key_page() != PAGE_13_SET_CALIBRATE)
                dwin_run(PAGE_1_MAIN);
            else if (device_model.load() == E_DEVICE_MODEL_MULTI_CHG)
                dwin_run(PAGE_67_MULTI_CHARGER_MAIN);
            else
                klog::error("Unknwon Device:%d", device_model.load());
            break;
        case E_SET_SYSTEM_KEY_TIME:
            get_system_time(&rtc);
            dwin_system_set_rtc(rtc);
            dwin_run(PAGE_10_SET_TIME);
            break;
        case E_SET_SYSTEM_KEY_SYSTEM:
            show_system_values();
            dwin_run(PAGE_11_SET_SYSTEM);
            break;
        case E_SET_SYSTEM_KEY_NETWORK:
            // The network page opens only through the service code.
            windows_popup_info_print("当前不支持此功能...");
            dwin_run(PAGE_14_ABOUT);
            about_product_display();
            break;
        case E_SET_SYSTEM_KEY_CALIBRATE:
            dwin_run(PAGE_13_SET_CALIBRATE);
            break;
        case E_SET_SYSTEM_KEY_ABOUT:
            open_about();
            break;
        case E_SET_SYSTEM_KEY_MCC_READ_BAND:
            mcc_read_band();
            break;
        case E_SET_SYSTEM_KEY_MCC_POLL_ADDR:
            mcc_poll_addresses();
            break;
        case E_SET_SYSTEM_KEY_MCC_SET_BAND:
            mcc_send(E_MCC_CMD_SET_BAND, set_system.get().set_band);
            klog::debug("System Setup set freq\r\n");
            break;
        case E_SET_SYSTEM_KEY_MCC_SET_ADDR:
            mcc_send(E_MCC_CMD_SET_ADDR, set_system.get().set_addr);
            klog::info("System Setup set addr\r\n");
            break;
        case E_SET_SYSTEM_KEY_WIFI_CONNECT:
        case E_SET_SYSTEM_KEY_WIFI_DISCONNECT:
        case E_SET_SYSTEM_KEY_ETH_STATIC:
        case E_SET_SYSTEM_KEY_ETH_DHCP:
        case E_SET_SYSTEM_KEY_ETH_DISABLE:
        case E_SET_SYSTEM_KEY_LTE_OPEN:
        case E_SET_SYSTEM_KEY_LTE_CLOSE:
            set_network_request(key);
            break;
        case E_SET_SYSTEM_KEY_CAL_CUR:
        case E_SET_SYSTEM_KEY_CAL_CUR_RESET:
        case E_SET_SYSTEM_KEY_CAL_VOL:
        case E_SET_SYSTEM_KEY_CAL_VOL_RESET:
            set_calibrate_key(key);
            break;
        case E_SET_SYSTEM_KEY_BS_TOGGLE_0:
            key_bs_flag[0] = key_bs_flag[0] ? 0 : 1;
            break;
        case E_SET_SYSTEM_KEY_BS_COUNT_1:
            ++key_bs_flag[1];
            break;
        case E_SET_SYSTEM_KEY_BS_TOGGLE_2:
            key_bs_flag[2] = key_bs_flag[2] ? 0 : 1;
            break;
        case E_SET_SYSTEM_KEY_BS_COUNT_3:
            ++key_bs_flag[3];
            break;
        case E_SET_SYSTEM_KEY_SYSTEM_INFO:
            display_about_info();
            dwin_run(PAGE_16_SYSTEM_INFO);
            break;
        default:
            klog::warn("Input key system error...0x%04X\r\n", key);
            break;
    }
}

void num_input_sys_set_callback(int addr, uint32_t value) {
    klog::info("num input val %X,from:0x%04X\r\n", value, addr);
    // Address 0x5B0D passes this test and gives cell 13, the first one past the system values,
    // which goes on to kv_config_cell; 0x5B0C is still cell 12, storage_location.
    if (((addr >> 8) & 0xFF) != (SYS_SET_INPUT_VP >> 8)) return;
    const int cell = addr & 0xFF;
    const uint16_t v = static_cast<uint16_t>(value);
    if (cell < SYS_SET_VALUE_CELLS)
        system_value_input(cell, v);
    else if (kv_config_cell(cell))
        kv_config_input(cell, v);
    else
        settings_console_fail("input val ERROR...");
}
