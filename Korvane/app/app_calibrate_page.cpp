// The calibration page: the operator's points, the gains computed from them and stored
// with the table, and the reset to the identity.
#include "app/app_calibrate_page.h"

#include <cstring>

#include "Utilities/utils_dwin/dwin.h"
#include "app/app_multi_charger_main.h"
#include "app/app_page_table.h"
#include "app/app_public_popup.h"
#include "app/app_setting.h"
#include "base/log.h"
#include "records/iface_settings.h"

// Both entries start zeroed, so channel 0 means that no channel has been chosen yet;
// set_calibrate_key relies on that.
cal_data cal_cur = {};
cal_data cal_vol = {};
dwin_num_input* num_input_sys_cal[SYS_CAL_CELLS] = {};

namespace {

constexpr uint8_t kLastCellByte = 0x27;
constexpr int kPointCells = 8;          // per entry: disp and act of four points
// The offset keeps both kinds apart in one table: with channels 1 to 8, voltage takes rows 1 to 8
// and current rows 9 to 16, so current channel 3 is row 11.
constexpr uint8_t kCurrentRowBase = 8;  // current channel n is row n + 8, voltage n row n
constexpr unsigned kCalInfoBytes = 16;

// The entry of a point cell (0..7 current, 8..15 voltage) and the point it sets.
cal_data& entry_of_cell(int cell) { return cell < kPointCells ? cal_cur : cal_vol; }
// Even cells set disp and odd cells act of the same point. Cell 11 gives (11 % 8) / 2 = 1 and is
// odd, so it is act[1] of cal_vol.
float& point_of_cell(int cell) {
    cal_data& e = entry_of_cell(cell);
    const int i = (cell % kPointCells) / 2;
    return cell % 2 == 0 ? e.disp[i] : e.act[i];
}

void log_entry(const char* channel_line, const char* point_line, const cal_data& e) {
    klog::info(channel_line, e.channel);
    for (float v : e.disp) klog::info(point_line, v);
    for (float v : e.act) klog::info(point_line, v);
}

void popup(E_CAL_INFO_ROW row) { public_info_windows(1, 1, font_data_cal_info(row)); }

// The calibration keys: the entry each works on, where its record is stored (row = channel
// + row_base), its point cells and its log lines.
struct CalKey {
    uint16_t key;
    cal_data* entry;
    uint8_t row_base;
    int first_cell;
    bool reset;
    const char* no_channel;
    const char* done_line;
};
// The calibrate and reset rows of one kind must name the same entry and row base, or a reset would
// overwrite a row other than the one calibrated.
const CalKey kCalKeys[] = {
    {E_SET_SYSTEM_KEY_CAL_CUR, &cal_cur, kCurrentRowBase, 0, false, "输入通道错误应为:0-8",
     "System calibrate CUR ok\r\n"},
    {E_SET_SYSTEM_KEY_CAL_CUR_RESET, &cal_cur, kCurrentRowBase, 0, true, "输入通道错误应为:0-8",
     "System calibrate CUR rst\r\n"},
    {E_SET_SYSTEM_KEY_CAL_VOL, &cal_vol, 0, kPointCells, false, "输入通道错误应为:1-8", "System calibrate VOL ok\r\n"},
    {E_SET_SYSTEM_KEY_CAL_VOL_RESET, &cal_vol, 0, kPointCells, true, "输入通道错误应为:0-8",
     "System calibrate VOL rst\r\n"},
};

void calibrate(const CalKey& k) {
    cal_kb_data record{};
    if (calculate_gain(k.entry, &record)) {
        // CAL_OK needs both a computed gain and a stored record; when calculate_gain returns
        // false, the table is not written.
        if (iface_db_update_calibrate_param(static_cast<uint8_t>(k.entry->channel + k.row_base), record) == 0)
            popup(CAL_OK);
        else
            windows_popup_info_print("保存失败");  // the calibration in use stays
    } else {
        klog::warn("输入校准数据错误\n");
        popup(CAL_FAIL);
    }
    klog::info("%s", k.done_line);
}

void reset(const CalKey& k) {
    const cal_kb_data identity = cal_identity();
    for (int s = 0; s < 3; ++s) klog::info("Segment %d: k = %.3f, b = %.3f\n", s, identity.k[s], identity.b[s]);
    // Only the eight point cells of this key's kind are set to 0, not channel cells 18 and 19.
    // This precedes the store, so it happens even when saving fails.
    for (int c = k.first_cell; c < k.first_cell + kPointCells; ++c) dwin_num_input_write(num_input_sys_cal[c], 0);
    if (k.entry == &cal_vol)
        klog::debug("-------------------------------------------------------------- RST VOL CH:%d", k.entry->channel);
    if (iface_db_update_calibrate_param(static_cast<uint8_t>(k.entry->channel + k.row_base), identity) == 0)
        popup(CAL_RESET_OK);
    else
        windows_popup_info_print("保存失败");
    klog::info("%s", k.done_line);
}

}  // namespace

// The texts stand in E_CAL_INFO_ROW order because the row number picks the text. The table is
// built on the first call and kept.
const char* font_data_cal_info(E_CAL_INFO_ROW row) {
    static const char* const kUtf8[] = {"校准成功", "校准失败", "通道错误", "复位成功"};
    static const CentredGbkRows<4, kCalInfoBytes> rows(kUtf8);
    return rows.row(row, CAL_FAIL);
}

// The page table entry must be filled before this runs. Cells are two addresses apart, so cell 18
// is at 0x5D24.
void set_calibrate_widgets_create() {
    dwin_page* p = page[PAGE_13_SET_CALIBRATE];
    for (int n = 0; n < SYS_CAL_CELLS; ++n)
        num_input_sys_cal[n] =
            dwin_num_input_create(p, static_cast<uint16_t>(SYS_CAL_INPUT_VP + 2 * n), num_input_sys_cal_callback);
    num_cal_sys_current = dwin_num_create(p, CAL_SYS_CURRENT_VP, DWIN_NUM_TYPE_U32);
    num_cal_sys_voltage = dwin_num_create(p, CAL_SYS_VOLTAGE_VP, DWIN_NUM_TYPE_U32);
}

void num_input_sys_cal_callback(int addr, uint32_t value) {
    klog::info("num sys cal val %d,from:0x%04X\r\n", value, addr);
    const uint8_t low = static_cast<uint8_t>(addr & 0xFF);
    if (((addr >> 8) & 0xFF) != (SYS_CAL_INPUT_VP >> 8) || low > kLastCellByte) {
        settings_console_fail("input val ERROR...");
        return;
    }
    float as_float = 0.0f;
    // A point cell sends the bits of a float, so 0x3F800000 means 1.0; a plain cast would convert
    // the integer instead. The channel cells use the integer in value.
    std::memcpy(&as_float, &value, sizeof as_float);
    settings_console_ok("input reg 0x%02X val %f...", low, as_float);

    const int cell = low / 2;
    if (low % 2 != 0 || cell == 16 || cell == 17) {
        // The two read-outs share these addresses; odd addresses hold no cell.
        settings_console_fail("INPUT REG ERROR...");
    } else if (cell < 2 * kPointCells) {
        point_of_cell(cell) = as_float;
    } else {
        const bool current = cell == SYS_CAL_CUR_CHANNEL_CELL;
        // A refused entry leaves the channel chosen before in place.
        if (value >= 1 && value <= 8)
            (current ? cal_cur : cal_vol).channel = value;
        else
            windows_popup_info_print("%s", current ? "电流通道错误应为:1-8" : "电压通道错误应为:1-8");
    }
    log_entry("CUR:%d\r\n", "CUR:%f \r\n", cal_cur);
    log_entry("VOL:%d\r\n", "VOL:%f \r\n", cal_vol);
}

void set_calibrate_key(uint16_t key) {
    for (const CalKey& k : kCalKeys) {
        if (k.key != key) continue;
        // With channel 0 a current key would address row 0 + 8, which belongs to voltage channel
        // 8, so calibrate and reset are both refused.
        if (k.entry->channel == 0) {
            klog::warn("%s", k.no_channel);
            popup(CAL_CHANNEL_ERROR);
        } else if (k.reset) {
            reset(k);
        } else {
            calibrate(k);
        }
        return;
    }
}
