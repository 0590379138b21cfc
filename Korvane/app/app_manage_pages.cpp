#include "app/app_manage_pages.h"

#include <bitset>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>

#include "app/app_manage_curve.h"
#include "app/app_manage_export.h"
#include "app/app_page_table.h"
#include "app/app_public_popup.h"
#include "base/bytes.h"
#include "base/log.h"
#include "base/saturate.h"
#include "export/export_data.h"
#include "records/app_device_model.h"
#include "services/util.h"
#include "storage/sqlite_db.h"

// 1 to 3 from inputs 10 to 12 of the selection page; 0 means no channel.
uint8_t chose_battery_channel = 0;
// Template number, 1 to 8 from inputs 0 to 7; 0 means none.
uint8_t chose_battery_pack = 0;
// 1 for discharge, 2 for charge, 0 for none; the stored data type is this value minus 1.
uint8_t chose_dsg_or_chg = 0;
// One bit per row of the list page shown, so 0x05 ticks rows 1 and 3. The bits lose their meaning
// once another page is drawn, which is why display_data_list clears them.
uint8_t chose_data_pack = 0;
// Counted from 1; repaginate sets it to 0 when the list is empty.
uint16_t page_now = 1;
uint16_t page_max = 1;

dsg_set_mode dsg_template[MANAGE_DSG_TEMPLATES] = {};

dwin_button* key_manage[MANAGE_KEY_PAGES] = {};
// The index decides the meaning, here and in icon_bat_list: 0 to 7 templates, 8 and 9 discharge
// and charge, 10 to 12 channels.
dwin_num_input* num_input_bat_list[MANAGE_BAT_LIST_INPUTS] = {};
dwin_icon* icon_bat_list[MANAGE_BAT_LIST_INPUTS] = {};
dwin_icon* icon_not_chg_dsg_30 = nullptr;
dwin_icon* icon_not_channel = nullptr;
dwin_num_input* num_input_data_list[MANAGE_DATA_LIST_INPUTS] = {};
dwin_icon* icon_data_list[MANAGE_DATA_LIST_INPUTS] = {};
dwin_num* num_data_list_prev = nullptr;
dwin_num* num_data_list_next = nullptr;
dwin_icon* icon_not_chg_dsg_32 = nullptr;
dwin_gbk* gbk_info_list[MANAGE_LIST_ROWS] = {};
dwin_gbk* gbk_data_info[4] = {};
dwin_num* num_data_info_cur = nullptr;
dwin_num* num_data_info_cap = nullptr;

namespace {

constexpr const char* kSourcePath = "app/app_manage";
constexpr uint8_t kDischarge = 1;
constexpr uint8_t kCharge = 2;
constexpr size_t kStopTextBytes = 16;
constexpr float kSmallCapacityAh = 0.5f;
constexpr uint64_t kSmallCapacityAfterS = 60;

// Indexed by data type + 1.
constexpr const char* kDataTypeTexts[] = {"未知数据", "放电数据", "充电数据"};
// Indexed by stop-reason code; codes 0..12 are padded to 16 GBK bytes.
constexpr const char* kStopReasonTexts[] = {
    "手动退出",   "手动停止",   "整组电压低",   "容量到终止", "时间到终止",       "功率高终止",       "单体电压低",
    "电芯压差高", "机内温度高", "在线模式终止", "充电条件到", "触发系统电压保护", "触发系统电流保护", "内部通讯异常",
};
constexpr size_t kPaddedStopReasons = 13;
// The code of a run found open at start-up, and the stop reason of a run under way; both
// padded like the first thirteen.
constexpr const char* kInterruptedStopReason = "中断终止";
constexpr const char* kOpenStopReason = "运行中";
// A code the table does not know.
constexpr const char* kUnknownStopReason = "未知原因";

Sqlite_db& db() { return SqliteDbHolder::Instance(); }

std::string to_gbk(const char* utf8) {
    char gbk[128] = {};
    util_utf8_to_gbk(utf8, gbk, sizeof gbk);
    return gbk;
}

std::string padded(const char* utf8, size_t width) {
    std::string s = to_gbk(utf8);
    // Only fills up and never cuts: the 8 bytes of a four-character text get 8 spaces at width 16,
    // while a longer text comes back whole.
    if (s.size() < width) s.append(width - s.size(), ' ');
    return s;
}

std::string stop_reason_text(uint8_t code) {
    if (code < kPaddedStopReasons) return padded(kStopReasonTexts[code], kStopTextBytes);
    if (code < sizeof kStopReasonTexts / sizeof kStopReasonTexts[0]) return to_gbk(kStopReasonTexts[code]);
    if (code == kStopCodeInterrupted) return padded(kInterruptedStopReason, kStopTextBytes);
    if (code == kStopCodeOpen) return padded(kOpenStopReason, kStopTextBytes);
    return padded(kUnknownStopReason, kStopTextBytes);
}

// Writes a log line and returns; execution goes on, so a caller still has to test the condition
// itself.
void assertion(const char* expression, int line) {
    klog::error("Assertion failed: %s (%s:%d)", expression, kSourcePath, line);
}

// The number of ticked rows of the list page shown.
int ticked_rows() { return static_cast<int>(std::bitset<MANAGE_LIST_ROWS>(chose_data_pack).count()); }

// Rounds up: with 8 rows a page, 17 entries need (17 + 7) / 8 = 3 pages, and an empty list has 0
// pages.
uint16_t pages_of(uint16_t count) { return static_cast<uint16_t>((count + MANAGE_LIST_ROWS - 1) / MANAGE_LIST_ROWS); }

// The record group of the selection: its run-record key and data type.
uint8_t group_temp_id() { return manage_temp_id(static_cast<uint8_t>(chose_battery_channel - 1), chose_battery_pack); }
// Valid only once a choice is made, as 0 - 1 wraps to 255.
uint8_t group_data_type() { return static_cast<uint8_t>(chose_dsg_or_chg - 1); }

// Overwrites the shared list, so a manage_data pointer taken earlier may then point at another
// run, and ticks may refer to other rows. Page numbers are left alone; a caller that shows the
// list runs repaginate first.
void read_group() { len_max = manage_db_read_tempid_datatype(group_temp_id(), group_data_type(), m_data); }

// The list entry of row b of the page shown, or null when it lies outside the list.
manage_data* entry_of_row(int b) {
    if (page_now == 0) return nullptr;
    // Page 3, row index 2 gives (3 - 1) * 8 + 2 = 18, which exists only if the list has at least
    // 19 entries. Page 0 would give a negative index and has been turned away above.
    const int e = (page_now - 1) * MANAGE_LIST_ROWS + b;
    return e < len_max ? &m_data[e] : nullptr;
}

// The page count of the list, with the page shown kept on the list.
void repaginate() {
    page_max = pages_of(len_max);
    // Deleting the only run of page 3 leaves 16 entries and 2 pages, so the page shown drops to 2;
    // an empty list brings it to 0, from which the next line recovers once there are entries
    // again.
    if (page_max < page_now) page_now = page_max;
    if (page_now == 0 && page_max > 0) page_now = 1;
}

void show_list() { display_data_list(page_now, page_max, len_max); }

// A whole group needs a channel, a template and the discharge or charge choice.
bool group_chosen() {
    if (chose_battery_channel == 0) {
        windows_popup_info_print("请先选择通道...");
        return false;
    }
    if (chose_battery_pack == 0 || chose_dsg_or_chg == 0 || chose_dsg_or_chg > kCharge) {
        klog::warn("PLACE CHOSE BATTERY PACK OR DISCHARGE MODE.");
        windows_popup_info_print("请选择数据...");
        return false;
    }
    return true;
}

// Back keys by the page shown.
void go_back(uint16_t shown) {
    // Steps one level up the page tree; all four curve pages return to the run's details, and on a
    // page not named here the key does nothing.
    if (shown == PAGE_30_DATA_BAT_LIST)
        dwin_run(PAGE_1_MAIN);
    else if (shown == PAGE_32_DATA_LIST)
        dwin_run(PAGE_30_DATA_BAT_LIST);
    else if (shown == PAGE_33_DATA_INFO)
        dwin_run(PAGE_32_DATA_LIST);
    else if (shown >= PAGE_34_DATA_CURVE_VOL && shown <= PAGE_37_DATA_CURVE_BATV)
        dwin_run(PAGE_33_DATA_INFO);
}

void query_or_details(uint16_t shown) {
    if (chose_battery_channel == 0) {
        windows_popup_info_print("请先选择通道...");
        return;
    }
    if (shown == PAGE_30_DATA_BAT_LIST) {
        if (chose_battery_pack == 0) assertion("chose_battery_pack", __LINE__);
        if (chose_dsg_or_chg == 0) assertion("chose_dsg_or_chg", __LINE__);
        if (chose_battery_pack == 0 || chose_dsg_or_chg == 0) {
            klog::warn("PLACE CHOSE BATTERY PACK OR DISCHARGE MODE.");
            return;
        }
        // The order matters: repaginate needs the new len_max, show_list needs the corrected page,
        // and the rows are written before the page is opened.
        read_group();
        klog::info("当前选择的总模版：%d 通道:%d 模版：%d 共有 :%d 次测试 ......", group_temp_id(),
                   chose_battery_channel, chose_battery_pack, len_max);
        repaginate();
        show_list();
        dwin_run(PAGE_32_DATA_LIST);
    } else if (shown == PAGE_32_DATA_LIST) {
        const int ticks = ticked_rows();
        manage_data* entry = manage_ticked_entry();
        if (ticks == 0 || !entry) {
            windows_popup_info_print("未勾选任何数据...");
            klog::warn("PLACE CHOSE BATTERY PACK OR DISCHARGE MODE.");
        } else if (ticks > 1) {
            windows_popup_info_print("请勾选一条数据，当前勾选了:%d条", ticks);
        } else {
            for (int b = 0; b < MANAGE_LIST_ROWS; ++b)
                if (chose_data_pack & (1u << b)) klog::info("选择的是第 %d 条数据 chose_num", b + 1);
            display_data_info(entry);
            dwin_run(PAGE_33_DATA_INFO);
        }
    }
}

// The exports go to the export worker; their progress and results come back as popups.
void export_group() {
    if (!group_chosen()) return;
    klog::warn("Now export BAT_ID:%d DSG OR CHG:%d", chose_battery_pack - 1, chose_dsg_or_chg - 1);
    // Reads the group afresh, as m_data may still hold the list of an earlier selection.
    read_group();
    windows_popup_info_print_no_ok("正在导出通道:%d 模板号:%d 共计 %d 条数据", chose_battery_channel,
                                   chose_battery_pack, len_max);
    // The job gets copies of the work ids and the choice, because m_data and the selection can
    // change while it waits in the queue.
    ManageExportJob job;
    job.kind = ManageExportJob::Kind::group;
    job.channel = chose_battery_channel;
    job.template_no = chose_battery_pack;
    job.choice = chose_dsg_or_chg;
    for (int e = 0; e < len_max; ++e) job.runs.push_back({m_data[e].work_id, e + 1});
    manage_export_submit(std::move(job));
}

void export_ticked_rows() {
    manage_usb_popup(ManageUsbInfo::saving, false);
    const int ticks = ticked_rows();
    if (ticks == 0) {
        windows_popup_info_print("未勾选任何数据...");
        return;
    }
    klog::info("当前共选择了 %d 条数据,导出...", ticks);
    ManageExportJob job;
    job.kind = ManageExportJob::Kind::ticked;
    for (int b = 0; b < MANAGE_LIST_ROWS; ++b) {
        if (!(chose_data_pack & (1u << b))) continue;
        if (const manage_data* entry = entry_of_row(b)) job.runs.push_back({entry->work_id, b + 1});
    }
    manage_export_submit(std::move(job));
}

void export_shown_run() {
    manage_usb_popup(ManageUsbInfo::saving, false);
    // The details page has no selection of its own: the tick that opened it is still set and names
    // the run.
    const manage_data* entry = manage_ticked_entry();
    if (!entry) {
        windows_popup_info_print("未勾选任何数据...");
        return;
    }
    ManageExportJob job;
    job.kind = ManageExportJob::Kind::shown;
    job.runs.push_back({entry->work_id, 0});
    manage_export_submit(std::move(job));
}

void delete_group() {
    // The selection is tested first, so a missing choice is reported even while an export runs.
    // Past this line the deletion runs to its end before the key callback returns.
    if (!group_chosen() || manage_export_refused()) return;
    windows_popup_info_print("正在删除模板号:%d 共计 %d 条数据", chose_battery_pack, len_max);
    klog::warn("Now delete BAT_ID:%d DSG OR CHG:%d", chose_battery_pack - 1, chose_dsg_or_chg - 1);
    read_group();
    for (int e = 0; e < len_max; ++e) {
        db().HistoryVectorRemoveWorkId(m_data[e].work_id);
        klog::warn("DELETE WORK_ID:%d LEN_MAX:%d", m_data[e].work_id, len_max);
        windows_popup_info_print("正在删除模板:%d 进度:%d / %d ", chose_battery_pack, e + 1, len_max);
    }
    // The entries go last because they hold the work ids: if the loop stops halfway, the remaining
    // histories can still be found through them.
    db().ManageRemoveTempIdAndDataTyoe(group_temp_id(), group_data_type());
    if (chose_dsg_or_chg == kDischarge)
        windows_popup_info_print("删除完成 放电模板:%d 共计 %d 条数据", chose_battery_pack, len_max);
    else
        windows_popup_info_print("删除完成 充电模板:%d 共计 %d 条数据", chose_battery_pack, len_max);
}

void delete_ticked_rows(uint16_t shown) {
    if (chose_data_pack == 0) {
        klog::warn("PLACE CHOSE DATA PACK");
        windows_popup_info_print("请选择数据...");
        return;
    }
    if (manage_export_refused()) return;
    const int ticks = ticked_rows();
    klog::info("当前共选择了 %d 条数据,删除", ticks);
    int last_index = -1;
    manage_data last{};
    // m_data isn't changed inside this loop, so the row positions stay right while records
    // disappear from the database; the list is read again only afterwards.
    for (int b = 0; b < MANAGE_LIST_ROWS; ++b) {
        if (!(chose_data_pack & (1u << b))) continue;
        const manage_data* entry = entry_of_row(b);
        if (!entry) continue;
        windows_popup_info_print("正在删除第 %d 行数据 ID=%d", b + 1, entry->work_id);
        db().ManageRemoveID(static_cast<int>(entry->id));
        db().HistoryVectorRemoveWorkId(entry->work_id);
        last_index = static_cast<int>(entry - m_data);
        last = *entry;
    }
    klog::warn("Now delete DATA_PACK:%d INDEX:%d DATA_ID:%lld WORK_ID:%d", chose_data_pack - 1, last_index,
               static_cast<long long>(last.id), last.work_id);
    windows_popup_info_print("删除完成:%d 条数据", ticks);
    if (chose_battery_pack == 0 || chose_dsg_or_chg == 0) {
        klog::warn("PLACE CHOSE BATTERY PACK OR DISCHARGE MODE.");
        return;
    }
    read_group();
    klog::info("当前选择的模版号：%d 共有 :%d 次测试 ......", chose_battery_pack, len_max);
    repaginate();
    // Redrawing also clears the ticks, so a second press can't delete the rows that moved up into
    // the freed places.
    show_list();
    if (shown == PAGE_33_DATA_INFO) dwin_run(PAGE_32_DATA_LIST);
}

void continue_test() {
    klog::info("......CONTIUNE TEST......");
    const manage_data* entry = manage_ticked_entry();
    if (!entry) {
        windows_popup_info_print("未勾选任何数据...");
        return;
    }
    // Set before the page change, so the id is in place when the test page opens. With a model not
    // listed below the id is kept but the page stays.
    manage_set_continue_test_id(entry->work_id);
    switch (device_model.load()) {
        case E_DEVICE_MODEL_DSG:
            dwin_run(PAGE_54_DSG_MAIN);
            break;
        case E_DEVICE_MODEL_CHG:
            dwin_run(PAGE_63_CHG_MAIN);
            break;
        case E_DEVICE_MODEL_UPS:
            dwin_run(PAGE_77_UPS_MAIN);
            break;
        case E_DEVICE_MODEL_ONLINE_DSG:
            dwin_run(PAGE_80_ONLINE_DSG_MAIN);
            break;
        case E_DEVICE_MODEL_CHG_DSG:
            dwin_run(PAGE_70_DSG_CHG_MAIN);
            break;
        default:
            klog::error("NOT SUPPORT THIS DEVICE MODEL");
            break;
    }
}

// Keys 9..12: one component of the ticked run on its curve page.
void show_curve(uint16_t key) {
    if (key == 9 || key == 10) klog::info("......DATA CURVE......");
    // Keys 9 and 10 give component 0, 11 gives 1 and 12 gives 2; the same number picks the curve
    // and the page, counted from page 34.
    const uint8_t component = key <= 10 ? 0 : static_cast<uint8_t>(key - 10);
    const manage_data* entry = manage_ticked_entry();
    if (!entry) {
        windows_popup_info_print("未勾选任何数据...");
        return;
    }
    dwin_run(static_cast<uint16_t>(PAGE_34_DATA_CURVE_VOL + component));
    if (key == 12) {
        if (entry->data_type == 0) klog::debug("dsg_pre_size:%d", entry->dsg_summary[2]);
        if (entry->data_type == 1) klog::debug("chg_pre_size:%d", entry->chg_summary[2]);
    }
    windows_popup_info_print("读取数据库中......ID:%d", entry->work_id);
    const int read =
        curve_display(curve[component], entry->work_id, component, 0, static_cast<float>(entry->test_time));
    windows_popup_info_print("读取数据库完成 共有：%d 条数据", read);
}

}  // namespace

int manage_func() {
    // The pages share one callback and their addresses lie 0x100 apart; the callback keeps only
    // the low four bits of the key, so it tells the pages apart by dwin_page_id.
    for (int i = 0; i < MANAGE_KEY_PAGES; ++i)
        key_manage[i] = dwin_button_create(page[PAGE_30_DATA_BAT_LIST + i],
                                           static_cast<uint16_t>(MANAGE_KEY_VP + 0x100 * i), key_manage_callback);
    dwin_page* const select = page[PAGE_30_DATA_BAT_LIST];
    for (int i = 0; i < MANAGE_BAT_LIST_INPUTS; ++i)
        num_input_bat_list[i] =
            dwin_num_input_create(select, static_cast<uint16_t>(BAT_LIST_INPUT_VP + i), num_input_bat_list_callback);
    for (int i = 0; i < MANAGE_BAT_LIST_INPUTS; ++i)
        icon_bat_list[i] = dwin_icon_create(select, static_cast<uint16_t>(BAT_LIST_ICON_VP + i), 0);
    icon_not_chg_dsg_30 = dwin_icon_create(select, NOT_CHG_DSG_30_VP, 1);
    icon_not_channel = dwin_icon_create(select, NOT_CHANNEL_VP, 1);

    dwin_page* const list = page[PAGE_32_DATA_LIST];
    for (int i = 0; i < MANAGE_DATA_LIST_INPUTS; ++i)
        num_input_data_list[i] =
            dwin_num_input_create(list, static_cast<uint16_t>(DATA_LIST_INPUT_VP + i), num_input_data_list_callback);
    for (int i = 0; i < MANAGE_DATA_LIST_INPUTS; ++i)
        icon_data_list[i] = dwin_icon_create(list, static_cast<uint16_t>(DATA_LIST_ICON_VP + i), 0);
    num_data_list_prev = dwin_num_create(list, DATA_LIST_PREV_VP, DWIN_NUM_TYPE_U16);
    num_data_list_next = dwin_num_create(list, DATA_LIST_NEXT_VP, DWIN_NUM_TYPE_U16);
    icon_not_chg_dsg_32 = dwin_icon_create(list, NOT_CHG_DSG_32_VP, 1);
    for (int i = 0; i < MANAGE_LIST_ROWS; ++i)
        gbk_info_list[i] = dwin_gbk_create(list, static_cast<uint16_t>(DATA_LIST_TEXT_VP + DATA_LIST_TEXT_BYTES * i),
                                           DATA_LIST_TEXT_BYTES);

    dwin_page* const info = page[PAGE_33_DATA_INFO];
    for (int i = 0; i < 4; ++i)
        gbk_data_info[i] =
            dwin_gbk_create(info, static_cast<uint16_t>(DATA_INFO_TEXT_VP + 0x20 * i), DATA_INFO_TEXT_BYTES);
    num_data_info_cur = dwin_num_create(info, DATA_INFO_CUR_VP, DWIN_NUM_TYPE_U16);
    num_data_info_cap = dwin_num_create(info, DATA_INFO_CAP_VP, DWIN_NUM_TYPE_U32);

    manage_curve_init();
    manage_export_init();
    for (int i = 0; i < MANAGE_DSG_TEMPLATES; ++i) iface_db_read_dsg_temp(i + 1, dsg_template[i]);

    // Nothing is chosen when the pages start.
    chose_battery_channel = chose_battery_pack = chose_dsg_or_chg = chose_data_pack = 0;
    page_now = page_max = 1;
    len_max = 0;
    return 0;
}

void num_input_bat_list_callback(int addr, uint32_t value) {
    const int i = addr & 0xF;
    const uint32_t v = value & 0xF;
    klog::debug("num_input_bat_list_callbackid:%d kv:%d", i, v);
    // Each group is a set of radio buttons that can also be cleared.
    auto pick = [&](int first, int last, uint8_t& chosen, int base) {
        if (i < first || i > last || v > 1) return;
        // Clears the whole set first, then marks one: input 3 with value 1 selects template 3 + 1
        // = 4, and value 0 on any input of the set leaves nothing chosen.
        chosen = 0;
        for (int j = first; j <= last; ++j) {
            dwin_icon_set_index(icon_bat_list[j], 0);
            dwin_num_input_write_char(num_input_bat_list[j], 0);
        }
        if (v == 1) {
            dwin_icon_set_index(icon_bat_list[i], 1);
            chosen = static_cast<uint8_t>(i - base);
        }
    };
    pick(0, 7, chose_battery_pack, -1);
    // This model is fixed to charge: inputs 8 and 9 are ignored, and any input sets the choice.
    if (device_model.load() == E_DEVICE_MODEL_MULTI_CHG)
        chose_dsg_or_chg = kCharge;
    else
        pick(8, 9, chose_dsg_or_chg, 7);
    pick(10, 12, chose_battery_channel, 9);
    klog::debug("ID =%d KV =%d chose_battery_pack:%d chose_dsg_or_chg:%d chose_battery_channel:%d", i, v,
                chose_battery_pack, chose_dsg_or_chg, chose_battery_channel);
}

void num_input_data_list_callback(int addr, uint32_t value) {
    const int i = addr & 0xF;
    const uint32_t v = value & 0xF;
    klog::info("num_input_data_list_callback id:%d kv:%d len_max:%d", i, v, len_max);
    // The rows the page shown holds.
    int rows = MANAGE_LIST_ROWS;
    // Up to 8 entries fit one page. With 19 entries, page 3 finds 19 / 8 = 2 below 3 and holds 19
    // % 8 = 3 rows, while page 2 is full; with 16 entries, page 2 keeps its 8 rows.
    if (len_max < 9)
        rows = len_max;
    else if (len_max / MANAGE_LIST_ROWS < page_now)
        rows = len_max % MANAGE_LIST_ROWS;
    if (i < rows && v <= 1) {
        dwin_icon_set_index(icon_data_list[i], static_cast<uint16_t>(v));
        if (v == 1)
            chose_data_pack = static_cast<uint8_t>(chose_data_pack | (1u << i));
        else
            chose_data_pack = static_cast<uint8_t>(chose_data_pack & ~(1u << i));
    }
    if ((i == 8 || i == 9) && v <= 1) {
        for (int j = 8; j <= 9; ++j) {
            dwin_icon_set_index(icon_data_list[j], 0);
            dwin_num_input_write_char(num_input_data_list[j], 0);
        }
        dwin_icon_set_index(icon_data_list[i], static_cast<uint16_t>(v));
    }
    klog::debug("ID =%d KV =%d chose_battery_pack:%d", i, v, chose_data_pack);
}

int display_data_list(uint16_t p, uint16_t pages, uint16_t count) {
    int rows = MANAGE_LIST_ROWS;
    // Only the last page can be short: 19 entries leave 3 rows there, 16 leave a full 8, and 0
    // leave none.
    if (p == pages) rows = count == 0 ? 0 : count % MANAGE_LIST_ROWS == 0 ? MANAGE_LIST_ROWS : count % MANAGE_LIST_ROWS;
    if (chose_dsg_or_chg == kDischarge) {
        dwin_icon_set_index(icon_data_list[8], 1);
        dwin_icon_set_index(icon_data_list[9], 0);
    } else if (chose_dsg_or_chg == kCharge) {
        dwin_icon_set_index(icon_data_list[8], 0);
        dwin_icon_set_index(icon_data_list[9], 1);
    }
    chose_data_pack = 0;
    klog::debug("PAGE_NOW:%d PAGE_MAX:%d LEN_MAX:%d PAGE_NUM:%d", p, pages, count, rows);
    // Rows without an entry are written as spaces, which removes the text of the page shown
    // before.
    const std::string blank(DATA_LIST_TEXT_BYTES, ' ');
    for (int i = 0; i < MANAGE_LIST_ROWS; ++i) {
        dwin_icon_set_index(icon_data_list[i], 0);
        dwin_num_input_write_char(num_input_data_list[i], 0);
        // Only entries of the list fill a row, whatever page was asked for.
        const int e = i + (p - 1) * MANAGE_LIST_ROWS;
        std::string text = blank;
        // An empty list can arrive as page 0, for which e is negative; p >= 1 keeps that away from
        // m_data.
        if (i < rows && count != 0 && p >= 1 && e < count) {
            const manage_data& r = m_data[e];
            char time[20] = {};
            format_timestamp(r.begin_time, time, sizeof time);
            char row[DATA_LIST_TEXT_BYTES] = {};
            const char letter = r.data_type == 0 ? 'F' : 'C';
            std::snprintf(row, sizeof row, "%c%s%cDY", letter, time, letter);
            klog::debug("ID:%d Begin TIME:%lld %s", static_cast<int>(r.id), static_cast<long long>(r.begin_time), row);
            text = row;
        }
        dwin_gbk_show_string(gbk_info_list[i], text.c_str());
    }
    dwin_num_set_value_u16(num_data_list_prev, p);
    return dwin_num_set_value_u16(num_data_list_next, pages);
}

// Not const because the capacity may be replaced in the entry itself, which stays in m_data until
// the next read_group.
void display_data_info(manage_data* r) {
    if (!r) return;
    // Type 0 reads row 1 and type 1 row 2; any other type falls back to row 0, the unknown text.
    const size_t type_row = r->data_type <= 1 ? r->data_type + 1u : 0u;
    dwin_gbk_show_utf8(gbk_data_info[0], kDataTypeTexts[type_row]);

    char begin[DATA_INFO_TEXT_BYTES] = {};
    format_timestamp(r->begin_time, begin, sizeof begin);
    dwin_gbk_show_string(gbk_data_info[1], begin);

    // 3725 seconds become 01:02:05. A test time of 0 is shown as 00:01:00.
    const uint64_t t = r->test_time;
    unsigned hours = static_cast<unsigned>(t / 3600), minutes = static_cast<unsigned>(t % 3600 / 60),
             seconds = static_cast<unsigned>(t % 60);
    if (hours == 0 && minutes == 0 && seconds == 0) minutes = 1;
    char duration[DATA_INFO_TEXT_BYTES] = {};
    std::snprintf(duration, sizeof duration, "%02u:%02u:%02u", hours, minutes, seconds);
    dwin_gbk_show_string(gbk_data_info[2], duration);

    const std::string reason = stop_reason_text(r->stop_reason);
    dwin_gbk_show_string(gbk_data_info[3], reason.c_str());

    // The number widget takes integers, so the current goes out in tenths: 25 is sent as 250.
    const uint16_t current = static_cast<uint16_t>(r->current * 10);
    dwin_num_set_value_u16(num_data_info_cur, current);
    klog::debug("-------------------CAP:%f ------------------", r->capacity);
    // A run whose record holds almost nothing after its first minute shows the capacity of
    // its newest sample.
    if (r->capacity <= kSmallCapacityAh && r->test_time > kSmallCapacityAfterS) {
        klog::debug("WORK_ID:%d", r->work_id);
        const auto newest = db().HistoryVectorGetLastWordIdCount(r->work_id);
        // The size test comes first because four bytes are read at offset 8, and a short or absent
        // sample must leave the recorded capacity as it is.
        if (newest && newest->original_data.size() >= sizeof(history_sample)) {
            r->capacity = read_f32_le(newest->original_data.data() + 8);
            klog::debug("CAP:%f", r->capacity);
        }
    }
    // Sent in hundredths: 2.5 becomes 250. A plain cast of an out-of-range float is undefined, so
    // the value is saturated.
    dwin_num_set_value_u32(num_data_info_cap, saturate_cast<uint32_t>(r->capacity * 100.0f));
    klog::debug("STOP_REASON:%d STR:%s CUR:%d  CAP:%f mAH", r->stop_reason, reason.c_str(), current, r->capacity);
}

int device_data_export(uint32_t work_id) {
    // Only a start that returns -1 ends the export early; otherwise the result is what the tail
    // step returns, and 0 counts as success for the callers. This runs on the worker thread, so
    // popups belong in the caller's notices, not here.
    if (Export_data.export_data_start(work_id) == -1) return -1;
    Export_data.export_data_history(work_id);
    return Export_data.export_data_tail();
}

int format_timestamp(int64_t seconds, char* text, size_t size) {
    if (!text || size == 0) return 0;
    // Emptied before the checks, so each early return leaves a usable empty string.
    text[0] = '\0';
    // A 32-bit board's time_t cannot hold every stored count; a cut one would be another date.
    if (seconds < std::numeric_limits<std::time_t>::min() || seconds > std::numeric_limits<std::time_t>::max())
        return 0;
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    // Fills the local struct; localtime would share a static one between the threads.
    if (!localtime_r(&t, &local)) return 0;
    // A text that does not fit leaves strftime's partial, unterminated output behind.
    const size_t written = std::strftime(text, size, "%Y.%m.%d %H:%M:%S", &local);
    if (written == 0) text[0] = '\0';
    return static_cast<int>(written);
}

manage_data* manage_ticked_entry() {
    // The lowest ticked row decides: if it lies outside the list the result is null, even with
    // further rows ticked.
    for (int b = 0; b < MANAGE_LIST_ROWS; ++b)
        if (chose_data_pack & (1u << b)) return entry_of_row(b);
    return nullptr;
}

void key_manage_callback(uint16_t key) {
    const uint16_t k = key & 0xF;
    klog::debug("key_manage_callback KV:%d PACK:%d ", k, chose_battery_pack);
    // Read once, since the actions below can change the page.
    const uint16_t shown = dwin_page_id;
    switch (k) {
        case 0:
            go_back(shown);
            break;
        case 1:
            dwin_run(PAGE_30_DATA_BAT_LIST);
            break;
        case 2:
            // Goes back to the list as last loaded; unlike key 3 on the selection page it reads
            // nothing.
            if (chose_battery_channel != 0)
                dwin_run(PAGE_32_DATA_LIST);
            else
                windows_popup_info_print("请先选择通道...");
            break;
        case 3:
            query_or_details(shown);
            break;
        case 4:
            if (shown == PAGE_30_DATA_BAT_LIST)
                export_group();
            else if (shown == PAGE_32_DATA_LIST)
                export_ticked_rows();
            else if (shown == PAGE_33_DATA_INFO)
                export_shown_run();
            klog::info("......UDISK SAVE......");
            break;
        case 5:
            if (shown == PAGE_30_DATA_BAT_LIST)
                delete_group();
            else if (shown == PAGE_32_DATA_LIST || shown == PAGE_33_DATA_INFO)
                delete_ticked_rows(shown);
            klog::info("......DELAY DATA......");
            break;
        case 6:
            // Wraps from page 1 to the last; with 3 pages, repeated presses run 1, 3, 2, 1.
            page_now = page_now < 2 ? page_max : static_cast<uint16_t>(page_now - 1);
            show_list();
            klog::info("......PREV PAGE......");
            break;
        case 7:
            // Wraps to page 1 after the last. An empty list also ends up at page 1, where
            // display_data_list finds no entries and blanks the rows.
            page_now = page_now < page_max ? static_cast<uint16_t>(page_now + 1) : 1;
            show_list();
            klog::info("......NEXT PAGE......");
            break;
        case 8:
            continue_test();
            break;
        case 9:
        case 10:
        case 11:
        case 12:
            show_curve(k);
            break;
        case 13:
            if (device_model.load() == E_DEVICE_MODEL_MULTI_CHG)
                windows_popup_info_print("当前设备不支持此功能");
            else
                dwin_run(PAGE_37_DATA_CURVE_BATV);
            break;
        default:
            break;
    }
}
