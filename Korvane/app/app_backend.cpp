#include "app/app_backend.h"

#include <chrono>
#include <cstring>

#include "app/app_page_table.h"
#include "app/app_public_popup.h"
#include "app/app_setting.h"
#include "app/app_setting_print.h"
#include "base/clock.h"
#include "base/log.h"
#include "records/app_device_model.h"
#include "records/iface_settings.h"
#include "storage/sqlite_db.h"

dwin_button* key_set_backend[BACKEND_KEYS] = {};
dwin_icon* icon_bkd_type[BACKEND_DEV_TYPES] = {};
protocol_param param[kProtocolPageRows] = {};
// Working copy of the row on page 24. The inputs change only this copy, so leaving the page with
// key 0 drops the edit without touching the database.
protocol_param tmp_param = {};
// Counts from 1: protocol_display subtracts 1 to get the list offset, so a value of 0 would ask
// for a negative one.
uint8_t protocol_now_page = 1;
uint8_t protocol_all_page = 1;
uint8_t proto_chose_flag = 0;

namespace {

constexpr int kRowNumbers = 5;  // id, addr, param1, param2, param3
constexpr uint16_t kPortBytes = 8;
constexpr uint16_t kTextBytes = 16;
constexpr int kEditFields = 6;
constexpr int kEditNumbers = 4;
constexpr int kLabels = 3;
constexpr int kLimitRowCells = 10;  // four values, four flags, two unused cells
constexpr unsigned kPortInputMax = 8;
constexpr unsigned kTypeInputMax = 14;

dwin_num_input* num_input_bkd_type[BACKEND_DEV_TYPES] = {};
// Flat table: number i of row r is entry kRowNumbers * r + i, so param1 (i = 2) of row 2 is entry
// 12.
dwin_num* num_proto_value[kProtocolPageRows * kRowNumbers] = {};
dwin_icon* icon_proto_chose[kProtocolPageRows] = {};
dwin_num_input* num_input_proto_chose[kProtocolPageRows] = {};
dwin_gbk* gbk_proto_port[kProtocolPageRows] = {};
dwin_gbk* gbk_proto_type[kProtocolPageRows] = {};
dwin_num* num_proto_now_page = nullptr;
// Shows protocol_all_page, the total of pages, not the number of the following page.
dwin_num* num_proto_next_page = nullptr;
dwin_num_input* num_input_add_proto[kEditFields] = {};
dwin_gbk* gbk_add_proto_port = nullptr;
dwin_gbk* gbk_add_proto_type = nullptr;
dwin_num* num_add_proto[kEditNumbers] = {};
dwin_gbk* gbk_add_proto_parm[kLabels] = {};
dwin_num_input* num_input_vol[CHANNEL_LIMIT_CELLS] = {};
dwin_num* num_vol[CHANNEL_LIMIT_CELLS] = {};
dwin_interface* iface_cal = nullptr;

// The index is the port value kept in a protocol row, so reordering the table would rename the
// ports of stored rows. Each text is padded by hand to kPortBytes.
constexpr const char* kPorts[] = {"  ----  ", "RS485-1 ", "RS485-2 ", "RS485-3 ", "RS485-4 ",
                                  "  NC    ", "  CAN   ", "  WIFI  ", "  RJ45  ", "  4G    "};
// The index is the type value kept in a protocol row, and labels_of tests the same numbers, so the
// order is fixed. The texts are UTF-8 and pass through font_be_proto_type before they are shown.
constexpr const char* kTypes[] = {
    "----",          "WMB-继电器板",  "WMB-电压电流板",   "WMB-单体无线",   "WMB-单体有线",
    "WMB-BMS采集",   "WMB-上行数据",  "WMB-放电板模块",   "FSB-新充放模块", "FSB-FBI充放模块",
    "YFY-高压DC-DC", "YFY-高压AC-AC", "YFR-逆变充放模块", "FSB-旧充放模块"};
constexpr unsigned kTypeRows = sizeof kTypes / sizeof *kTypes;

// The labels of param1..param3 by row type.
const char* const* labels_of(uint8_t type) {
    static const char* const kRatios[] = {"电压变比:", "电流变比:", "其他参数:"};
    static const char* const kChargers[] = {"电流 上限 :", "放电0充电1:", "电压组设置:"};
    static const char* const kLogic[] = {"逻辑参数 1:", "逻辑参数 2:", "逻辑参数 3:"};
    // Type 0 and types outside the table fall through to the logic labels, so callers always get
    // three texts and need no null check.
    if (type == 2) return kRatios;
    if (type == 8 || type == 9 || type == 13) return kChargers;
    return kLogic;
}

// A page-23 cell: limit row 1..6 and position 0..9 in it.
struct LimitCell {
    int row;
    int pos;
};
// Rows count from 1 and positions from 0: cell 27 gives row 27 / 10 + 1 = 3 and position 7, the
// last of that row's four flags.
LimitCell limit_cell(int cell) { return {cell / kLimitRowCells + 1, cell % kLimitRowCells}; }
// Takes positions 0 to 3 only; callers test for that first. The local array holds pointers into l,
// so the returned reference stays valid as long as l does, and writing through it changes l.
uint16_t& limit_value(backend_limits& l, int pos) {
    uint16_t* values[] = {&l.vol_max, &l.vol_min, &l.max_chg, &l.max_dis};
    return *values[pos];
}

// The access to the backend pages: none, granted by the code (the panel not yet seen on
// them), or in use (the panel seen on them since).
enum class Access { none, granted, inside };
Access g_access = Access::none;
constexpr std::chrono::seconds kIgnoredWarningPeriod{10};
kclock::time_point g_last_warning{};
bool g_warned = false;
unsigned g_ignored = 0;  // frames ignored since the last warning

bool is_backend_page(uint16_t id) { return id >= PAGE_21_BACKEND_DEV_TYPE && id <= PAGE_24_BACKEND_PROTOCOL_EDIT; }

// Stores the record and makes it the settings in use; a record that cannot be stored is
// refused with the popup, and the settings in use stay.
bool save_backend(const set_backend_data& b) {
    if (iface_save_backend(b)) return true;
    windows_popup_info_print("保存失败");
    return false;
}

// Refills page 23 from the stored record before it is shown. The two unused cells of each row are
// skipped.
void fill_channel_limits() {
    const set_backend_data b = set_backend.get();
    for (int n = 0; n < CHANNEL_LIMIT_CELLS; ++n) {
        const LimitCell c = limit_cell(n);
        backend_limits l = backend_channel(b, c.row);
        if (c.pos < 4) {
            const uint16_t v = limit_value(l, c.pos);
            klog::debug("ch1_vol_max[%d]:%d", n, v);
            dwin_num_set_value_u16(num_vol[n], v);
        } else if (c.pos < 8) {
            // The four flags share dis_ctl, one bit each: position 4 is bit 0 and position 7 is
            // bit 3. With dis_ctl = 5 the cells show 1, 0, 1, 0.
            dwin_num_set_value_u16(num_vol[n], (l.dis_ctl >> (c.pos - 4)) & 1u);
        }
    }
}

// Saves tmp_param, either over the chosen row or, with nothing chosen, as a new one. The update
// goes by the row's id, which a new row gets only from the database, so that row is added, read
// back and then updated like an existing one.
void save_row() {
    if (proto_chose_flag == 0) {
        protocol_add_info(tmp_param);
        protocol_display();
        // The new row is the last of the list, with the id the database gave it.
        const int n = SqliteDbHolder::Instance().ProtocolGetAllNum();
        // Starting at n - 1 leaves one row to read, with 12 rows the one at offset 11. The buffer
        // still has a full page of rows, the size protocol_display also hands to
        // protocol_get_info.
        protocol_param last[kProtocolPageRows] = {tmp_param};
        if (n > 0 && protocol_get_info(n - 1, last) > 0) tmp_param = last[0];
    }
    protocol_update_info(tmp_param);
    // Drops the choice, so that key 6 next opens a blank row instead of the one just saved.
    proto_chose_flag = 0;
    protocol_display();
    dwin_run(PAGE_22_BACKEND_PROTOCOL_LIST);
}

}  // namespace

void backend_access_grant() { g_access = Access::granted; }

void backend_access_revoke() {
    g_access = Access::none;
    g_warned = false;
    g_ignored = 0;
}

void backend_access_watch(uint16_t panel_page) {
    if (is_backend_page(panel_page)) {
        if (g_access == Access::granted) g_access = Access::inside;
        return;
    }
    // Right after the code the panel may still report the about page, where it was entered.
    if (g_access == Access::inside || (g_access == Access::granted && panel_page != PAGE_14_ABOUT))
        g_access = Access::none;
}

bool backend_access_allowed() {
    backend_access_watch(settings_key_page());
    if (g_access == Access::inside) return true;
    ++g_ignored;
    const kclock::time_point now = kclock::steady_now();
    if (!g_warned || now - g_last_warning >= kIgnoredWarningPeriod) {
        klog::warn("backend frame ignored: the access code was not entered (%u ignored)", g_ignored);
        g_warned = true;
        g_last_warning = now;
        g_ignored = 0;
    }
    return false;
}

// Only switches an icon on. It relies on the others being off, which num_input_bkd_type_callback
// sees to whenever a type is entered.
void show_dev_type_icon() {
    const uint16_t type = set_backend.get().dev_type;
    if (type < BACKEND_DEV_TYPES) dwin_icon_set_index(icon_bkd_type[type], 1);
}

const char* font_be_proto_port(unsigned port) { return kPorts[port < sizeof kPorts / sizeof *kPorts ? port : 0]; }

const char* font_be_proto_type(unsigned type) {
    // Built on the first call and kept, so the texts are converted once and the returned pointers
    // stay valid.
    static const CentredGbkRows<kTypeRows, kTextBytes> rows(kTypes);
    return rows.row(type, 0);
}

int set_backend_func() {
    // The load comes before everything else because the device type taken below is read from
    // set_backend.
    iface_db_load_backend();
    const set_backend_data b = set_backend.get();
    set_backend_print(&b);
    device_model = b.dev_type;
    g_public_page_from_flag = static_cast<uint8_t>(b.dev_type);
    klog::info(
        "+++++++++++++++++++++++++++++++++++++++++++= 当前设备为:%d "
        "+++++++++++++++++++++++++++++++++++++++++++",
        b.dev_type);

    // Each page has its own key address, 0x65FF, 0x66FF, 0x67FF and 0x68FF, but all share one
    // callback. A key value must therefore mean the same on every page, or the callback must ask
    // for the page as key 0 does.
    for (int k = 0; k < BACKEND_KEYS; ++k)
        key_set_backend[k] =
            dwin_button_create(page[PAGE_21_BACKEND_DEV_TYPE + k],
                               static_cast<uint16_t>(KEY_SET_BACKEND_VP + 0x100 * k), key_set_backend_callback);

    dwin_page* types = page[PAGE_21_BACKEND_DEV_TYPE];
    for (int n = 0; n < BACKEND_DEV_TYPES; ++n) {
        icon_bkd_type[n] = dwin_icon_create(types, static_cast<uint16_t>(BKD_TYPE_ICON_VP + n), 0);
        num_input_bkd_type[n] =
            dwin_num_input_create(types, static_cast<uint16_t>(BKD_TYPE_INPUT_VP + n), num_input_bkd_type_callback);
    }

    dwin_page* list = page[PAGE_22_BACKEND_PROTOCOL_LIST];
    // A row takes eight addresses: five numbers, the choice icon at + 5 and the choice input at +
    // 6. Row 3 starts at 0x6618, so its choice input is 0x661E.
    for (int r = 0; r < kProtocolPageRows; ++r) {
        const uint16_t row = static_cast<uint16_t>(PROTO_ROW_VP + 8 * r);
        for (int i = 0; i < kRowNumbers; ++i)
            num_proto_value[kRowNumbers * r + i] =
                dwin_num_create(list, static_cast<uint16_t>(row + i), DWIN_NUM_TYPE_U16);
        icon_proto_chose[r] = dwin_icon_create(list, static_cast<uint16_t>(row + 5), 0);
        num_input_proto_chose[r] =
            dwin_num_input_create(list, static_cast<uint16_t>(row + 6), num_input_proto_chose_callback);
        gbk_proto_port[r] = dwin_gbk_create(list, static_cast<uint16_t>(PROTO_PORT_VP + 8 * r), kPortBytes);
        gbk_proto_type[r] = dwin_gbk_create(list, static_cast<uint16_t>(PROTO_TYPE_VP + 16 * r), kTextBytes);
    }
    // The page numbers use the free eighth address of rows 6 and 7, 0x6637 and 0x663F, so the row
    // layout cannot grow into it.
    num_proto_now_page = dwin_num_create(list, PROTO_NOW_PAGE_VP, DWIN_NUM_TYPE_U16);
    num_proto_next_page = dwin_num_create(list, PROTO_ALL_PAGE_VP, DWIN_NUM_TYPE_U16);

    dwin_page* edit = page[PAGE_24_BACKEND_PROTOCOL_EDIT];
    for (int n = 0; n < kEditFields; ++n)
        num_input_add_proto[n] =
            dwin_num_input_create(edit, static_cast<uint16_t>(ADD_PROTO_INPUT_VP + n), num_input_add_proto_callback);
    gbk_add_proto_port = dwin_gbk_create(edit, ADD_PROTO_PORT_VP, kTextBytes);
    gbk_add_proto_type = dwin_gbk_create(edit, ADD_PROTO_TYPE_VP, kTextBytes);
    for (int n = 0; n < kEditNumbers; ++n)
        num_add_proto[n] = dwin_num_create(edit, static_cast<uint16_t>(ADD_PROTO_SHOW_VP + n), DWIN_NUM_TYPE_U16);
    for (int n = 0; n < kLabels; ++n)
        gbk_add_proto_parm[n] = dwin_gbk_create(edit, static_cast<uint16_t>(ADD_PROTO_LABEL_VP + 0x10 * n), kTextBytes);

    dwin_page* limits = page[PAGE_23_BACKEND_CHANNEL_LIMIT];
    for (int n = 0; n < CHANNEL_LIMIT_CELLS; ++n) {
        num_input_vol[n] =
            dwin_num_input_create(limits, static_cast<uint16_t>(CHANNEL_LIMIT_INPUT_VP + n), num_input_vol_callback);
        num_vol[n] = dwin_num_create(limits, static_cast<uint16_t>(CHANNEL_LIMIT_SHOW_VP + n), DWIN_NUM_TYPE_U16);
    }

    iface_cal = dwin_interface_create(page[PAGE_13_SET_CALIBRATE], IFACE_CAL_VP, iface_cal_callback);
    return 0;
}

void key_set_backend_callback(uint16_t key) {
    if (!backend_access_allowed()) return;
    switch (key) {
        case 0:
            if (settings_key_page() == PAGE_24_BACKEND_PROTOCOL_EDIT) {
                protocol_display();
                proto_chose_flag = 0;
                dwin_run(PAGE_22_BACKEND_PROTOCOL_LIST);
            } else {
                dwin_run(PAGE_14_ABOUT);
                backend_access_revoke();  // the next visit needs the code again
            }
            break;
        case 1:
            show_dev_type_icon();
            dwin_run(PAGE_21_BACKEND_DEV_TYPE);
            break;
        case 2: {
            const set_backend_data b = set_backend.get();
            set_backend_print(&b);
            protocol_now_page = 1;
            protocol_display();
            dwin_run(PAGE_22_BACKEND_PROTOCOL_LIST);
            break;
        }
        case 3: {
            const set_backend_data b = set_backend.get();
            set_backend_print(&b);
            fill_channel_limits();
            dwin_run(PAGE_23_BACKEND_CHANNEL_LIMIT);
            break;
        }
        case 4:
            if (protocol_now_page > 1) --protocol_now_page;
            protocol_display();
            break;
        case 5:
            if (protocol_now_page < protocol_all_page) ++protocol_now_page;
            protocol_display();
            break;
        case 6:
            klog::debug("...proto_chose_flag:%d ...", proto_chose_flag);
            tmp_param = proto_chose_flag ? param[proto_chose_flag - 1] : protocol_param{};
            protocol_add_display(tmp_param);
            protocol_display();
            dwin_run(PAGE_24_BACKEND_PROTOCOL_EDIT);
            break;
        case 7:
            if (proto_chose_flag) {
                const protocol_param& row = param[proto_chose_flag - 1];
                SqliteDbHolder::Instance().ProtocolRemoveEvent(row.id);
                klog::info("del protocol id:%d,line%d\r\n", row.id, proto_chose_flag - 1);
                protocol_display();
            }
            break;
        case 8:
            save_row();
            break;
        default:
            klog::warn("Input key backend error...0x%04X\r\n", key);
            break;
    }
}

// Reloads param from the database and redraws the whole list page. Call it after each change to
// the rows or to protocol_now_page, since the edit and delete keys work on what it loaded.
void protocol_display() {
    // On a partly filled last page the rows beyond the list stay zero and show as 0 with the
    // "----" texts, not as leftovers of the previous page.
    std::memset(param, 0, sizeof param);
    const int n = SqliteDbHolder::Instance().ProtocolGetAllNum();
    // Rounds up: 17 rows give 17 / 8 = 2 full pages plus 1, so 3 pages, and 16 rows give 2. An
    // empty list gives 0.
    protocol_all_page = static_cast<uint8_t>(n / kProtocolPageRows + (n % kProtocolPageRows != 0 ? 1 : 0));
    klog::debug("DATA ALL:%d NOW PAGE:%d ALL PAGE:%d", n, protocol_now_page, protocol_all_page);
    protocol_get_info((protocol_now_page - 1) * kProtocolPageRows, param);
    for (int r = 0; r < kProtocolPageRows; ++r) {
        const protocol_param& p = param[r];
        // The id is cut to 16 bits for the display cell only; param keeps it as read, and deleting
        // uses that one.
        const uint16_t values[kRowNumbers] = {static_cast<uint16_t>(p.id), p.addr, p.param1, p.param2, p.param3};
        for (int i = 0; i < kRowNumbers; ++i) dwin_num_set_value_u16(num_proto_value[kRowNumbers * r + i], values[i]);
        dwin_gbk_show_string(gbk_proto_port[r], font_be_proto_port(p.port));
        dwin_gbk_show_string(gbk_proto_type[r], font_be_proto_type(p.type));
        klog::debug("LEN:%d ID:%d addr:%d param1:%d pararm2:%d pararm3:%d port:%d prot_name:%d\r\n", n, p.id, p.addr,
                    p.param1, p.param2, p.param3, p.port, p.type);
    }
    dwin_num_set_value_u16(num_proto_now_page, protocol_now_page);
    dwin_num_set_value_u16(num_proto_next_page, protocol_all_page);
}

// Fills page 24 from a row. The parameter labels depend on the row's type, so the same param1 can
// appear as a voltage ratio or as a current limit.
void protocol_add_display(const protocol_param& row) {
    const uint16_t values[kEditNumbers] = {row.addr, row.param1, row.param2, row.param3};
    for (int i = 0; i < kEditNumbers; ++i) dwin_num_set_value_u16(num_add_proto[i], values[i]);
    dwin_gbk_show_string(gbk_add_proto_port, font_be_proto_port(row.port));
    dwin_gbk_show_string(gbk_add_proto_type, font_be_proto_type(row.type));
    const char* const* labels = labels_of(row.type);
    for (int i = 0; i < kLabels; ++i) dwin_gbk_show_utf8(gbk_add_proto_parm[i], labels[i]);
}

void num_input_bkd_type_callback(int addr, uint32_t value) {
    if (!backend_access_allowed()) return;
    const int n = addr & 0xF;
    const unsigned v = value & 0xF;
    klog::info("val %d,from:0x%04X\r\n", v, addr);
    if (v > 1 || n >= BACKEND_DEV_TYPES) return;
    for (int i = 0; i < BACKEND_DEV_TYPES; ++i)
        if (i != n) dwin_icon_set_index(icon_bkd_type[i], 0);
    dwin_icon_set_index(icon_bkd_type[n], static_cast<uint16_t>(v));
    if (v != 1) return;
    set_backend_data b = set_backend.get();
    b.dev_type = static_cast<uint16_t>(n);
    klog::info("Backend TYPE :%d\r\n", n);
    if (save_backend(b)) return;
    const uint16_t stored = set_backend.get().dev_type;  // the icons show the type in use again
    for (int i = 0; i < BACKEND_DEV_TYPES; ++i) dwin_icon_set_index(icon_bkd_type[i], i == stored ? 1 : 0);
}

void num_input_proto_chose_callback(int addr, uint32_t value) {
    if (!backend_access_allowed()) return;
    const int row = ((addr & 0xFF) - 6) / 8;
    if (row < 0 || row >= kProtocolPageRows) return;
    for (int r = 0; r < kProtocolPageRows; ++r)
        dwin_icon_set_index(icon_proto_chose[r], r == row ? static_cast<uint16_t>(value) : 0);
    proto_chose_flag = value == 1 ? static_cast<uint8_t>(row + 1) : 0;
}

void num_input_vol_callback(int addr, uint32_t value) {
    if (!backend_access_allowed()) return;
    const int cell = addr & 0xFF;
    const LimitCell c = limit_cell(cell);
    if (cell >= CHANNEL_LIMIT_CELLS) {
        klog::warn("num_input_vol_callback tmp:%d,loc:%d,val:%d", cell, c.pos, value);
        return;
    }
    set_backend_data b = set_backend.get();
    backend_limits l = backend_channel(b, c.row);
    unsigned mask = 0;
    unsigned flags = 0;
    if (c.pos < 4) {
        limit_value(l, c.pos) = static_cast<uint16_t>(value);
        dwin_num_set_value_u16(num_vol[cell], static_cast<uint16_t>(value));
    } else if (c.pos < 8) {
        mask = 1u << (c.pos - 4);
        flags = (value == 1 ? (l.dis_ctl | mask) : (l.dis_ctl & ~mask)) & 0xFu;
        l.dis_ctl = static_cast<uint16_t>(flags);
        const uint16_t shown = value == 1 ? 1 : 0;
        dwin_num_set_value_u16(num_vol[cell], shown);
        dwin_num_input_write(num_input_vol[cell], shown);
    }
    set_backend_channel(b, c.row, l);
    klog::info("tmp:%d,value:%02X,mask:%x,val:%X\r\n", cell, flags, mask, value);
    set_backend_print(&b);
    if (save_backend(b)) return;
    // Not stored: the cell shows the limit in use again.
    backend_limits in_use = backend_channel(set_backend.get(), c.row);
    if (c.pos < 4) {
        dwin_num_set_value_u16(num_vol[cell], limit_value(in_use, c.pos));
    } else if (c.pos < 8) {
        const uint16_t shown = (in_use.dis_ctl >> (c.pos - 4)) & 1u;
        dwin_num_set_value_u16(num_vol[cell], shown);
        dwin_num_input_write(num_input_vol[cell], shown);
    }
}

void num_input_add_proto_callback(int addr, uint32_t value) {
    if (!backend_access_allowed()) return;
    switch (addr & 0xF) {
        case 0:
            if (value > kPortInputMax) {
                klog::warn("port:%d input error .", value);
                return;
            }
            tmp_param.port = value >= 5 ? value + 1 : value;  // the "NC" port cannot be chosen
            dwin_gbk_show_string(gbk_add_proto_port, font_be_proto_port(tmp_param.port));
            break;
        case 1:
            if (value > kTypeInputMax) {
                klog::warn("port:%d input error .", value);
                return;
            }
            tmp_param.type = static_cast<uint8_t>(value);
            dwin_gbk_show_string(gbk_add_proto_type, font_be_proto_type(tmp_param.type));
            break;
        case 2:
            tmp_param.addr = static_cast<uint8_t>(value);
            dwin_num_set_value_u16(num_add_proto[0], tmp_param.addr);
            break;
        case 3:
            tmp_param.param1 = static_cast<uint16_t>(value);
            dwin_num_set_value_u16(num_add_proto[1], tmp_param.param1);
            break;
        case 4:
            tmp_param.param2 = static_cast<uint16_t>(value);
            dwin_num_set_value_u16(num_add_proto[2], tmp_param.param2);
            break;
        case 5:
            tmp_param.param3 = static_cast<uint16_t>(value);
            dwin_num_set_value_u16(num_add_proto[3], tmp_param.param3);
            break;
        default:
            break;
    }
}

void iface_cal_callback(uint8_t*, uint8_t) {}
