/*
 * Creates the widgets of the common pages once at start-up, then answers the keys and frames that
 * reach its callbacks. app_public_init must run after the page table is filled and before anything
 * here draws, because the drawing code writes through the widget pointers it sets. Keys on the
 * unit pages and the alert log move page numbers kept in globals, and helpers then write those
 * numbers to the panel. Alert rows are read from the database again each time a log page is drawn.
 * Nothing here takes a lock, so callers must stay on the display thread.
 */
#include "app/app_public.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/app_manage_curve.h"
#include "app/app_multi_charger_template.h"
#include "app/app_page_table.h"
#include "app/app_public_popup.h"
#include "base/board.h"
#include "base/bytes.h"
#include "base/escaped_text.h"
#include "base/log.h"
#include "records/app_device_model.h"
#include "records/iface_settings.h"
#include "services/util.h"
#include "storage/sqlite_db.h"

uint8_t dev_bat_type_num = 0;
uint8_t public_unit_page_index = 1;
uint32_t log_page_now = 1;
uint32_t log_page_count = 1;

dwin_button* key_bat_type = nullptr;
dwin_icon* icon_bat_type[PUBLIC_BAT_TYPES] = {};
// Held in pairs: entry 2 * i is the lower voltage limit of type i, entry 2 * i + 1 the upper one.
dwin_num* num_bat_type[2 * PUBLIC_BAT_TYPES] = {};
dwin_icon* icon_work_state = nullptr;
dwin_num* num_work_state[5] = {};
dwin_interface* interface_work_state = nullptr;
dwin_gbk* gbk_work_state = nullptr;
dwin_num* num_unit_data[PUBLIC_UNIT_DATA_NUMBERS] = {};
dwin_interface* interface_unit_data = nullptr;
dwin_button* key_public_button[PUBLIC_BUTTON_PAGES] = {};
dwin_num* num_unit_bar_x[PUBLIC_UNIT_BARS] = {};
dwin_num* num_unit_bar_y[PUBLIC_UNIT_BAR_Y] = {};
dwin_num* num_unit_bar_data[PUBLIC_UNIT_BARS] = {};
dwin_num* num_unit_bar_data_min[PUBLIC_UNIT_BARS] = {};
dwin_num* num_unit_bar_data_max[PUBLIC_UNIT_BARS] = {};
dwin_num* num_unit_bar_now_page = nullptr;
dwin_num* num_unit_bar_all_page = nullptr;
dwin_num* num_log_id[PUBLIC_LOG_ROWS] = {};
dwin_gbk* gbk_log_head[PUBLIC_LOG_ROWS] = {};
dwin_gbk* gbk_log_info[PUBLIC_LOG_ROWS] = {};
dwin_gbk* gbk_log_time[PUBLIC_LOG_ROWS] = {};
dwin_num* num_log_page_all = nullptr;
dwin_num* num_log_page_now = nullptr;
dwin_button* key_log_info = nullptr;
dwin_interface* interface_unit_column_chart = nullptr;

namespace {

constexpr uint16_t kUnitDataPageSize = 16;
// One chart page fills the PUBLIC_UNIT_BARS bars, so the two values have to change together.
constexpr uint16_t kUnitBarPageSize = 24;
constexpr int kUnitDataIndex = 48;  // num_unit_data[48] page index, [49] page count
// Matched against bytes 7 and 8 of a work-state frame; the same address as WORK_STATE_ICON_VP.
constexpr uint16_t kWorkStateTarget = 0x5200;
// Must stay kChartMaxId + 4, since the last four words are read by their offset from kChartMaxId.
constexpr size_t kChartWords = 63;
constexpr size_t kChartMaxId = 59;  // payload words 59..62: highest id and voltage, lowest id and voltage

// The work-state texts, each padded with blanks to 8 GBK bytes.
constexpr const char* kWorkStateTexts[] = {"待机    ", "放电中  ", "放电暂停", "充电中  ", "充电暂停"};

Sqlite_db& db() { return SqliteDbHolder::Instance(); }

// Rounds up, so a partly filled page counts: 10 entries at 9 a page give (10 + 8) / 9 = 2. A total
// of 0 gives 0 pages, and per_page must not be 0.
uint32_t pages_of(uint32_t total, uint32_t per_page) { return (total + per_page - 1) / per_page; }

// An alert time as "yy.mm.dd-hh:mm:ss", or "NULL" without one.
std::string alert_time(const nullable_ptime& t) {
    // A special ptime such as not_a_date_time has no calendar fields to print, so it is treated
    // like a missing one.
    if (!t || t->is_special()) return "NULL";
    const auto d = t->date();
    const auto tod = t->time_of_day();
    char text[64];
    // 5 March 2024, 07:08:09 becomes "24.03.05-07:08:09", 17 characters, which fits the
    // LOG_TIME_BYTES field.
    std::snprintf(text, sizeof text, "%02d.%02d.%02d-%02d:%02d:%02d", static_cast<int>(d.year()) % 2000,
                  static_cast<int>(d.month()), static_cast<int>(d.day()), static_cast<int>(tod.hours()),
                  static_cast<int>(tod.minutes()), static_cast<int>(tod.seconds()));
    return text;
}

// A UTF-8 text of the host's alarm table shown in a field of max_bytes GBK bytes, cut after
// the last whole character that fits.
void show_gbk_cut(dwin_gbk* field, const std::string& utf8, unsigned short max_bytes) {
    // Sized for the longest field, so max_bytes may not exceed LOG_INFO_BYTES; a longer field
    // needs a larger buffer here. The extra byte holds the terminator.
    char gbk[LOG_INFO_BYTES + 1] = {};
    util_utf8_to_gbk_size(utf8.c_str(), gbk, static_cast<unsigned>(max_bytes) + 1, max_bytes);
    dwin_gbk_show_string(field, gbk);
}

void create_bat_type_page() {
    key_bat_type = dwin_button_create(page[PAGE_55_BAT_TYPE], BAT_TYPE_KEY_VP, key_bat_type_callback);
    for (int i = 0; i < PUBLIC_BAT_TYPES; ++i)
        icon_bat_type[i] = dwin_icon_create(page[PAGE_55_BAT_TYPE], static_cast<uint16_t>(BAT_TYPE_ICON_VP + i), 0);
    for (int i = 0; i < 2 * PUBLIC_BAT_TYPES; ++i)
        num_bat_type[i] =
            dwin_num_create(page[PAGE_55_BAT_TYPE], static_cast<uint16_t>(BAT_TYPE_NUM_VP + i), DWIN_NUM_TYPE_U16);
}

// The battery types are the backend's limit sets from the first on, up to the first whose
// vol_max is 0.
void fill_bat_types() {
    // One local copy serves the whole loop, so all types come from the same state of the settings.
    const set_backend_data backend = set_backend.get();
    uint8_t found = 0;
    for (int i = 0; i < PUBLIC_BAT_TYPES; ++i) {
        const backend_limits limits = backend_channel(backend, i + 1);
        // An empty set ends the list even if later ones are filled: with sets 1, 2 and 4 in use,
        // only two types are found. This keeps the valid keys an unbroken range from 1 to
        // dev_bat_type_num.
        if (limits.vol_max == 0) break;
        klog::debug("i :%d vol_max:%d vol_min:%d", i, limits.vol_max, limits.vol_min);
        dwin_icon_set_index(icon_bat_type[i], 1);
        dwin_num_set_value_u16(num_bat_type[2 * i], limits.vol_min);
        dwin_num_set_value_u16(num_bat_type[2 * i + 1], limits.vol_max);
        ++found;
    }
    dev_bat_type_num = found;
    klog::info("....... GET BAT TYPE is %d .......\r\n", dev_bat_type_num);
}

// Writes the unit page index and count to the page now shown.
void show_unit_paging(uint16_t shown, uint16_t count) {
    if (shown == PAGE_3_UNIT_DATA) {
        dwin_num_set_value_u16(num_unit_data[kUnitDataIndex], public_unit_page_index);
        dwin_num_set_value_u16(num_unit_data[kUnitDataIndex + 1], count);
    } else if (shown == PAGE_5_UNIT_COLUMN_CHART) {
        dwin_num_set_value_u16(num_unit_bar_now_page, public_unit_page_index);
        dwin_num_set_value_u16(num_unit_bar_all_page, count);
    }
}

void open_work_log() {
    // A negative result counts as no alerts; without the clamp the cast to unsigned would turn it
    // into a huge page count.
    const int n = db().AlertGetAllNum();
    log_page_count = pages_of(static_cast<uint32_t>(std::max(n, 0)), PUBLIC_LOG_ROWS);
    // Draws the rows before the jump, starting from the page number left in log_page_now by the
    // last visit.
    display_log_list(log_page_now, log_page_count);
    dwin_run(PAGE_17_WORK_LOG);
    klog::debug("key_public_button_callback JUMP to WORK_LOG");
}

void back_to_test_page() {
    // The device model alone decides the target, not the page the operator came from. A model
    // without its own case goes to page 1.
    switch (device_model.load()) {
        case E_DEVICE_MODEL_CHG_DSG:
            klog::debug("key_public_button_callback JUMP to PAGE_70_DSG_CHG_MAIN");
            dwin_run(PAGE_70_DSG_CHG_MAIN);
            break;
        case E_DEVICE_MODEL_UPS:
            dwin_run(PAGE_77_UPS_MAIN);
            break;
        case E_DEVICE_MODEL_ONLINE_DSG:
            dwin_run(PAGE_80_ONLINE_DSG_MAIN);
            break;
        default:
            dwin_run(PAGE_1_MAIN);
            break;
    }
}

}  // namespace

// Each widget pointer is set here once and used by the callbacks without a null check, so a new
// widget must be created here before a callback can write to it.
dwin_interface* app_public_init() {
    app_public_popup_init();
    create_bat_type_page();
    // Has to follow create_bat_type_page, because it writes to the icons and numbers created
    // there.
    fill_bat_types();

    dwin_page* const work = page[PAGE_2_WORK_STATE];
    icon_work_state = dwin_icon_create(work, WORK_STATE_ICON_VP, 0);
    for (int i = 0; i < 5; ++i)
        num_work_state[i] = dwin_num_create(work, static_cast<uint16_t>(WORK_STATE_NUM_VP + i), DWIN_NUM_TYPE_U16);
    interface_work_state = dwin_interface_create(work, INTERFACE_WORK_STATE_VP, interface_work_state_callback);
    gbk_work_state = dwin_gbk_create(work, WORK_STATE_TEXT_VP, WORK_STATE_TEXT_BYTES);

    dwin_page* const unit = page[PAGE_3_UNIT_DATA];
    for (int i = 0; i < PUBLIC_UNIT_DATA_NUMBERS; ++i)
        num_unit_data[i] = dwin_num_create(unit, static_cast<uint16_t>(UNIT_DATA_VP + i), DWIN_NUM_TYPE_U16);
    interface_unit_data = dwin_interface_create(unit, INTERFACE_UNIT_DATA_VP, interface_unit_data_callback);

    // All these keys share one callback, which cannot tell from the key value which page was
    // touched. Index i belongs to page 2 + i: for i = 3 that is page 5 at 0x52FF + 0x300 = 0x55FF.
    for (int i = 0; i < PUBLIC_BUTTON_PAGES; ++i)
        key_public_button[i] =
            dwin_button_create(page[PAGE_2_WORK_STATE + i], static_cast<uint16_t>(PUBLIC_BUTTON_VP + 0x100 * i),
                               key_public_button_callback);

    dwin_page* const chart = page[PAGE_5_UNIT_COLUMN_CHART];
    // The address blocks lie close together: 24 words from 0x5500 end at 0x5517, and the y values
    // start at 0x5518. More bars would run into them.
    for (int i = 0; i < PUBLIC_UNIT_BARS; ++i)
        num_unit_bar_x[i] = dwin_num_create(chart, static_cast<uint16_t>(UNIT_BAR_X_VP + i), DWIN_NUM_TYPE_U16);
    for (int i = 0; i < PUBLIC_UNIT_BAR_Y; ++i)
        num_unit_bar_y[i] = dwin_num_create(chart, static_cast<uint16_t>(UNIT_BAR_Y_VP + i), DWIN_NUM_TYPE_U16);
    for (int i = 0; i < PUBLIC_UNIT_BARS; ++i) {
        num_unit_bar_data[i] = dwin_num_create(chart, static_cast<uint16_t>(UNIT_BAR_DATA_VP + i), DWIN_NUM_TYPE_U16);
        num_unit_bar_data_min[i] =
            dwin_num_create(chart, static_cast<uint16_t>(UNIT_BAR_MIN_VP + i), DWIN_NUM_TYPE_U16);
        num_unit_bar_data_max[i] =
            dwin_num_create(chart, static_cast<uint16_t>(UNIT_BAR_MAX_VP + i), DWIN_NUM_TYPE_U16);
    }
    num_unit_bar_now_page = dwin_num_create(chart, UNIT_BAR_NOW_PAGE_VP, DWIN_NUM_TYPE_U16);
    num_unit_bar_all_page = dwin_num_create(chart, UNIT_BAR_ALL_PAGE_VP, DWIN_NUM_TYPE_U16);

    dwin_page* const log_page = page[PAGE_17_WORK_LOG];
    for (int i = 0; i < PUBLIC_LOG_ROWS; ++i) {
        num_log_id[i] = dwin_num_create(log_page, static_cast<uint16_t>(LOG_ID_VP + i), DWIN_NUM_TYPE_U16);
        // Each stride equals the field's size in bytes, 0x20 being 32. The ninth head row starts
        // at 0x6210 and its block ends where the info rows begin, at 0x6230, so another row would
        // collide.
        gbk_log_head[i] = dwin_gbk_create(log_page, static_cast<uint16_t>(LOG_HEAD_VP + 0x20 * i), LOG_HEAD_BYTES);
        gbk_log_info[i] = dwin_gbk_create(log_page, static_cast<uint16_t>(LOG_INFO_VP + 0x30 * i), LOG_INFO_BYTES);
        gbk_log_time[i] = dwin_gbk_create(log_page, static_cast<uint16_t>(LOG_TIME_VP + 0x14 * i), LOG_TIME_BYTES);
    }
    num_log_page_all = dwin_num_create(log_page, LOG_PAGE_ALL_VP, DWIN_NUM_TYPE_U16);
    num_log_page_now = dwin_num_create(log_page, LOG_PAGE_NOW_VP, DWIN_NUM_TYPE_U16);
    key_log_info = dwin_button_create(log_page, LOG_KEY_VP, key_log_info_callback);

    // Created last because this is the widget the function returns.
    interface_unit_column_chart =
        dwin_interface_create(chart, INTERFACE_UNIT_COLUMN_CHART_VP, interface_column_chart_callback);

    // The page state starts over with the pages.
    public_unit_page_index = 1;
    log_page_now = 1;
    log_page_count = 1;
    return interface_unit_column_chart;
}

// Turns a touched battery type into limits for the template in memory, then opens the template
// editing page. Key values count from 1 and types from 0, so key 2 selects type 1.
void key_bat_type_callback(uint16_t key) {
    klog::debug("key_bat_type_callback 1 val:%d dev_bat_type_num:%d g_public_page_from_flag:%d\r\n", key,
                dev_bat_type_num, g_public_page_from_flag);
    // The first test keeps the key within the widget arrays, the second within the types found at
    // start-up: with two types, key 3 is refused and the template stays unchanged.
    if (key > PUBLIC_BAT_TYPES || key > dev_bat_type_num) {
        klog::warn("touch size out val:%d dev_bat_type_num:%d\r\n", key, dev_bat_type_num);
        return;
    }
    // Only the multi-charger flow has a page to return to from this choice; for another flag value
    // nothing changes and the page stays open.
    if (g_public_page_from_flag != E_DEVICE_MODEL_MULTI_CHG) {
        klog::error("Unkown device g_public_page_from_flag:%d", g_public_page_from_flag);
        return;
    }
    // Key 0 arrives as type 255, which the template page refuses; the page opens all the same.
    const uint8_t type = static_cast<uint8_t>(key - 1);
    klog::debug("MULTI_CHG:key_bat_type_callback: VAL:%d", static_cast<int>(key) - 1);
    // Comes before the jump, so the template already has its new type when page 66 opens.
    app_multi_charger_set_page_flash(type);
    dwin_run(PAGE_66_MULTI_CHARGER_TEMPLATE_SET);
}

// Works in two steps: the switch handles navigation, then the code after it sets the unit page
// index for every key. Keys 6 and 7 have no case in the switch because they only turn pages.
void key_public_button_callback(uint16_t key) {
    const int total = public_getTotalBatteryNumber();
    klog::info("1VAL:%d page_now:%d page_index:%d page_size:%d TOTAL_SIZE:%d\r\n", key, 0, public_unit_page_index, 0,
               total);
    switch (key) {
        case 0:
            back_to_test_page();
            break;
        case 2:
            dwin_run(PAGE_2_WORK_STATE);
            break;
        case 3:
            dwin_run(PAGE_3_UNIT_DATA);
            public_unit_data_page_index();
            break;
        case 4:
            dwin_run(PAGE_5_UNIT_COLUMN_CHART);
            public_columu_chart_page_index();
            break;
        case 5:
            manage_curve_clear();
            dwin_run(PAGE_6_CURVE_ALL);
            break;
        case 11:
            open_work_log();
            break;
        default:
            break;
    }

    // Read after the switch, so it reflects whatever page a jump above has left current.
    const uint16_t shown = dwin_page_id;
    // The same total gives different counts per page: 40 cells make 2 pages on the chart and 3
    // elsewhere.
    const uint16_t page_size = shown == PAGE_5_UNIT_COLUMN_CHART ? kUnitBarPageSize : kUnitDataPageSize;
    const uint16_t count = static_cast<uint16_t>(pages_of(static_cast<uint32_t>(total), page_size));
    // Turning wraps at both ends: with 3 pages, key 6 on page 1 goes to 3 and key 7 on page 3 goes
    // to 1. Any other key, navigation included, starts again at page 1.
    if (key == 6) {
        public_unit_page_index = public_unit_page_index > 1 ? public_unit_page_index - 1 : static_cast<uint8_t>(count);
    } else if (key == 7) {
        ++public_unit_page_index;
        if (public_unit_page_index > count) public_unit_page_index = 1;
    } else {
        public_unit_page_index = 1;
    }
    klog::info("2VAL:%d page_now:%d page_index:%d page_size:%d\r\n", key, shown, public_unit_page_index, count);
    show_unit_paging(shown, count);
}

// Redraws every row of the log page. The caller supplies the page count, and the total read here
// serves only the debug output.
void display_log_list(uint32_t page_now, uint32_t page_count) {
    const int total = db().AlertGetAllNum();
    klog::debug("DATA ALL:%d NOW PAGE:%d ALL PAGE:%d", total, page_now, page_count);
    // Page 3 starts at row 18. Page 0 is read as page 1, since the unsigned subtraction would
    // otherwise wrap round.
    const uint32_t offset = (page_now > 0 ? page_now - 1 : 0) * PUBLIC_LOG_ROWS;
    const auto rows = db().AlertGetList(static_cast<int>(offset), PUBLIC_LOG_ROWS);
    // The widget arrays hold PUBLIC_LOG_ROWS entries, so a longer result must not drive the loop
    // beyond them.
    const size_t shown = std::min<size_t>(rows.size(), PUBLIC_LOG_ROWS);
    klog::debug("TEST now_page:%d all_page:%d data_len:%d start_index:%d end_index:%d", page_now, page_count,
                static_cast<int>(shown), offset,
                static_cast<int>(std::min<int64_t>(static_cast<int64_t>(page_now) * PUBLIC_LOG_ROWS, total)));
    for (size_t i = 0; i < shown; ++i) {
        const qtxdevice_alert& a = *rows[i];
        const std::string added = alert_time(a.added_datetime);
        klog::info("id:%d data_id:%d level:%d signal_name:%s added_datetime:%s restore_datetime:%s", a.id, a.data_id,
                   a.level, escaped_text(a.signal_name), added.c_str(), alert_time(a.restore_datetime).c_str());
        // The field is 16 bits wide, so larger ids show only their low part: 65541 appears as 5.
        dwin_num_set_value_u16(num_log_id[i], static_cast<uint16_t>(a.id));
        show_gbk_cut(gbk_log_head[i], a.signal_name, LOG_HEAD_BYTES);
        show_gbk_cut(gbk_log_info[i], a.subject, LOG_INFO_BYTES);
        // The time text is plain ASCII, the same bytes in GBK, so it needs no conversion, unlike
        // the two texts above.
        dwin_gbk_show_string(gbk_log_time[i], added.c_str());
    }
    // Clears the rows the result did not fill; otherwise a short last page would keep entries of
    // the page drawn before.
    for (size_t i = shown; i < PUBLIC_LOG_ROWS; ++i) {
        dwin_num_set_value_u16(num_log_id[i], 0);
        dwin_gbk_show_string(gbk_log_head[i], " ");
        dwin_gbk_show_string(gbk_log_info[i], " ");
        dwin_gbk_show_string(gbk_log_time[i], " ");
    }
    dwin_num_set_value_u16(num_log_page_now, static_cast<uint16_t>(page_now));
    dwin_num_set_value_u16(num_log_page_all, static_cast<uint16_t>(page_count));
}

void key_log_info_callback(uint16_t key) {
    klog::debug("key_alert_show_callback,val:%d", key);
    switch (key) {
        case 0:
            dwin_run(PAGE_2_WORK_STATE);
            break;
        case 1:
            // Stops at the first page, and key 2 at the last, instead of wrapping as the unit
            // pages do. The list is redrawn even at the end, which picks up changed rows.
            if (log_page_now > 1) --log_page_now;
            display_log_list(log_page_now, log_page_count);
            break;
        case 2:
            if (log_page_now < log_page_count) ++log_page_now;
            display_log_list(log_page_now, log_page_count);
            break;
        case 3:
            windows_popup_info_print("开始清除日志中...");
            // The deletion runs while this argument is evaluated, after the progress message has
            // gone out and before the result replaces it.
            windows_popup_info_print(db().AlertDeleteAll() ? "日志清除成功" : "日志清除失败");
            klog::info("log clean.");
            // Reads the table again, so deleted rows leave the screen and a failed deletion leaves
            // them visible.
            display_log_list(log_page_now, log_page_count);
            break;
        default:
            break;
    }
}

void interface_work_state_callback(uint8_t* frame, uint8_t len) {
    // The highest byte used is frame[12], the second byte of the state value, hence at least 13
    // bytes.
    if (!frame || len < 13) return;
    if (dwin_be16(&frame[7]) != kWorkStateTarget) return;
    // The value is little-endian although the address just tested is big-endian; do not read both
    // the same way.
    const uint16_t state = read_u16_le(&frame[11]);
    // The state indexes the text table directly, so valid values are 0 to 4; others leave the
    // shown text as it was.
    if (state >= sizeof kWorkStateTexts / sizeof kWorkStateTexts[0]) return;
    dwin_gbk_show_utf8(gbk_work_state, kWorkStateTexts[state]);
}

// Gives the unit-data interface a handler that drops its frames.
void interface_unit_data_callback(uint8_t*, uint8_t) {}

// Marks the highest and lowest cell on the chart from the four words at the end of the payload.
void interface_column_chart_callback(uint8_t* frame, uint8_t len) {
    if (!frame || len < 9) return;
    // The payload's words in host order; words the message does not carry read as 0.
    uint16_t words[kChartWords] = {};
    // Takes the smallest of the count the frame declares, the array size and what really arrived,
    // so a wrong count byte cannot cause reads past the frame. A 20-byte frame holds at most (20 -
    // 9) / 2 = 5 words; the odd byte is ignored.
    const size_t carried = std::min<size_t>({frame[6], kChartWords, static_cast<size_t>(len - 9) / 2});
    for (size_t i = 0; i < carried; ++i) words[i] = read_u16_le(&frame[9 + 2 * i]);
    const uint16_t max_id = words[kChartMaxId], max_vol = words[kChartMaxId + 1];
    const uint16_t min_id = words[kChartMaxId + 2], min_vol = words[kChartMaxId + 3];
    klog::info("max_batv_id:%d max_batv_vol:%d min_batv_id:%d min_batv_vol:%d", max_id, max_vol, min_id, min_vol);
    // Ids count from 0. One id of 24 or more blanks both series, not just its own.
    const bool out_of_chart = max_id >= PUBLIC_UNIT_BARS || min_id >= PUBLIC_UNIT_BARS;
    for (int i = 0; i < PUBLIC_UNIT_BARS; ++i) {
        // Each bar is written every time, with 0 for the others, so the previous marker disappears
        // when the extreme moves to another cell.
        dwin_num_set_value_u16(num_unit_bar_data_max[i], !out_of_chart && i == max_id ? max_vol : 0);
        dwin_num_set_value_u16(num_unit_bar_data_min[i], !out_of_chart && i == min_id ? min_vol : 0);
    }
}

int public_getTotalBatteryNumber() {
    klog::debug("g_public_page_from_flag:%d", g_public_page_from_flag);
    return 0;
}

// Shows page 1 on the panel without touching public_unit_page_index; key_public_button_callback
// sets that to 1 itself after the call.
void public_unit_data_page_index() {
    const int total = public_getTotalBatteryNumber();
    const uint16_t count = static_cast<uint16_t>(pages_of(static_cast<uint32_t>(total), kUnitDataPageSize));
    dwin_num_set_value_u16(num_unit_data[kUnitDataIndex], 1);
    dwin_num_set_value_u16(num_unit_data[kUnitDataIndex + 1], count);
    klog::info("total_bat_num:%d page_index:%d page_size:%d page_now:%d", total, 1, count, 1);
}

void public_columu_chart_page_index() {
    const int total = public_getTotalBatteryNumber();
    dwin_num_set_value_u16(num_unit_bar_now_page, 1);
    dwin_num_set_value_u16(num_unit_bar_all_page,
                           static_cast<uint16_t>(pages_of(static_cast<uint32_t>(total), kUnitBarPageSize)));
}

void public_beep_ctrl(bool on) {
    if (on) {
        // The timer trigger must be selected first, because the LED driver offers delay_on and
        // delay_off only while it is active.
        board::run_shell("echo timer > /sys/class/leds/buzzer/trigger");
        board::run_shell("echo 500 > /sys/class/leds/buzzer/delay_on");
        board::run_shell("echo 500 > /sys/class/leds/buzzer/delay_off");
    } else {
        // Detaching the trigger ends the blinking, and brightness 0 then makes sure the buzzer
        // does not stay on.
        board::run_shell("echo none > /sys/class/leds/buzzer/trigger");
        board::run_shell("echo 0 > /sys/class/leds/buzzer/brightness");
    }
}
