/*
 * Shows, edits, checks and stores charge templates through one working copy, multi_chg_tmp.
 * Choosing a template loads the copy from the database by channel and template; the input
 * callbacks of page 66 then change it in memory and redraw the page from it. Nothing reaches the
 * database until multi_chg_template_save has passed the copy through the rule table. chl_id and
 * tmp_id hold the current choice counted from 0, whereas the database calls count from 1. Loading
 * again replaces the copy, and with it any unsaved edits.
 */
#include "app/app_multi_charger_template.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "app/app_multi_charger_main.h"
#include "app/app_page_table.h"
#include "app/app_public_popup.h"
#include "base/escaped_text.h"
#include "base/log.h"
#include "charging/charging_channel.h"
#include "records/iface_settings.h"
#include "storage/records.h"
#include "storage/sqlite_db.h"

int8_t chl_id = 0;
int8_t tmp_id = 0;
// The working copy. It is null until a load succeeds and again after a failed one, so each user
// tests it before access.
boost::shared_ptr<wmb_multi_chg> multi_chg_tmp;

dwin_icon* icon_model_chose[MULTI_CHG_TEMPLATES] = {};
dwin_num_input* num_input_model_chose[MULTI_CHG_TEMPLATES] = {};
dwin_num* num_model_data[MULTI_CHG_OVERVIEW_NUMBERS] = {};
dwin_gbk* gbk_model_name = nullptr;
dwin_gbk* gbk_model_chg_mode = nullptr;
dwin_num* num_model_set[MULTI_CHG_SET_FIELDS] = {};
dwin_num_input* num_input_model_set[MULTI_CHG_SET_FIELDS] = {};
dwin_gbk* gbk_model_set_id = nullptr;
dwin_gbk_input* gbk_input_model_set_id = nullptr;
dwin_gbk* gbk_model_set_time = nullptr;
dwin_gbk_input* gbk_input_model_set_time = nullptr;

namespace {

// Counted in bytes, so a character that takes several bytes uses up more than one of the 16.
constexpr size_t kGroupIdMaxBytes = 16;
constexpr int kBatteryTypes = 6;

Sqlite_db& db() { return SqliteDbHolder::Instance(); }

// The widget takes 16 bits, so the cast keeps the low half of a wider field; the template's own
// value is not changed.
void show_u16(dwin_num* num, uint32_t value) { dwin_num_set_value_u16(num, static_cast<uint16_t>(value)); }

// The bounds of the voltage rules: the group limits in tenths of a volt.
float tenths(uint32_t volts) { return static_cast<float>(volts * 10.0); }

// One validation rule: when it fails, its warning (if any) is logged and its popup (if any)
// shown, and the template is refused.
struct TemplateRule {
    // True when the template passes the rule.
    bool (*holds)(const wmb_multi_chg&);
    // May be null, as in the rule for the first charge rate in mode 2, which shows its popup
    // without a log line.
    void (*warn)(const wmb_multi_chg&);
    const char* popup;
};

// Checked from top to bottom, and the first failure ends the check, so the order decides which
// popup appears. A first charge rate of 0 in mode 2 meets its own message before the general
// minimum of 5, which applies in every mode.
const TemplateRule kTemplateRules[] = {
    {[](const wmb_multi_chg& t) { return t.bat_size != 0; },
     [](const wmb_multi_chg&) { klog::warn("check_template failed: bat_size is 0"); }, "标称容量不能为空"},
    {[](const wmb_multi_chg& t) { return t.chg_cur != 0; },
     [](const wmb_multi_chg&) { klog::warn("check_template failed: chg_cur is 0"); }, "充电电流不能为空"},
    {[](const wmb_multi_chg& t) { return t.chg_time != 0; },
     [](const wmb_multi_chg&) { klog::warn("check_template failed: chg_time is 0"); }, "充电时间不能为空"},
    {[](const wmb_multi_chg& t) { return t.chg_size != 0; },
     [](const wmb_multi_chg&) { klog::warn("check_template failed: chg_size is 0"); }, "充电容量不能为空"},
    {[](const wmb_multi_chg& t) { return !(t.chg_mode == 2 && t.first_chg_rate == 0); }, nullptr,
     "初充电模式下：初充电率不能为空"},
    {[](const wmb_multi_chg& t) {
         // The field is already in tenths, so the limits are scaled up to it: a group of 40 V to
         // 58 V accepts 400 to 580, both ends included.
         const float v = static_cast<float>(t.equ_cha_val);
         return tenths(t.bat_group_min_vol) <= v && v <= tenths(t.bat_group_max_vol);
     },
     [](const wmb_multi_chg& t) {
         klog::warn("check_template failed: equ_cha_val[%f] out of range [%f ~ %f]", t.equ_cha_val / 10.0,
                    static_cast<double>(t.bat_group_min_vol), static_cast<double>(t.bat_group_max_vol));
     },
     "均衡充电电压必须在标称电压范围内"},
    {[](const wmb_multi_chg& t) {
         const float v = static_cast<float>(t.float_chg_val);
         return tenths(t.bat_group_min_vol) <= v && v <= tenths(t.bat_group_max_vol);
     },
     [](const wmb_multi_chg& t) {
         klog::warn("check_template failed: float_chg_val[%f] out of range [%f ~ %f]", t.float_chg_val / 10.0,
                    static_cast<double>(t.bat_group_min_vol), static_cast<double>(t.bat_group_max_vol));
     },
     "浮动充电电压必须在标称电压范围内"},
    {[](const wmb_multi_chg& t) { return t.first_chg_rate >= 5; },
     [](const wmb_multi_chg& t) {
         klog::warn("check_template failed: first_chg_rate[%u] < 5, too low", t.first_chg_rate);
     },
     "初充电率不能低于5"},
};

// A voltage field (tenths of a volt) within the group limits.
bool voltage_in_group(const wmb_multi_chg& t, uint16_t v) {
    // Here the entry is scaled down to volts: 565 becomes 56.5 and fits a group of 40 V to 58 V,
    // while 585 becomes 58.5 and does not.
    const float volts = static_cast<float>(v) / 10.0f;
    return static_cast<float>(t.bat_group_min_vol) <= volts && volts <= static_cast<float>(t.bat_group_max_vol);
}

// The rule of one field of page 66 for the entered value v.
void edit_field(wmb_multi_chg& t, unsigned field, uint16_t v) {
    // The case numbers are the positions in the fields array of multi_chg_template_set_display, so
    // the two must be changed together. A refused value leaves the template as it was, and the
    // caller's redraw puts the old number back on the page.
    switch (field) {
        case 0:
        case 1:
            break;  // the battery type sets the group limits
        case 2:
            t.bat_size = v;
            break;
        case 3:
            // Only the four modes that charge_mode_text can name are taken; a higher number is
            // dropped without a popup.
            if (v <= 3) t.chg_mode = v;
            break;
        case 4:
            if (voltage_in_group(t, v))
                t.equ_cha_val = v;
            else
                windows_popup_info_print("均充电压%.1f,超出范围:%dV~%dV", static_cast<double>(v / 10.0f),
                                         t.bat_group_min_vol, t.bat_group_max_vol);
            break;
        case 5:
            if (voltage_in_group(t, v))
                t.float_chg_val = v;
            else
                windows_popup_info_print("浮充电压%.1f,超出范围:%dV~%dV", static_cast<double>(v / 10.0f),
                                         t.bat_group_min_vol, t.bat_group_max_vol);
            break;
        case 6:
            // The popup is only a hint: the current entered in mode 2 is still stored.
            if (t.chg_mode == 2) windows_popup_info_print("初充电模式下,只需设置标称容量和初充电率");
            t.chg_cur = v;
            break;
        case 7:
            t.chg_size = v;
            break;
        case 8:
            if (v == 0) break;
            t.chg_rate = v;
            // The rate is kept even when there is no capacity to work with; only the current stays
            // unchanged, and it is not recalculated when the capacity is entered later.
            if (t.bat_size == 0) {
                windows_popup_info_print("电池容量为0,无法设置充电率");
            } else {
                // The entered current is overwritten: a capacity of 200 and a rate of 2 give 400.
                t.chg_cur = t.bat_size * v;
                klog::debug("bat_size = %d,chg_rate = %d,chg_cur = %d", t.bat_size, t.chg_rate, t.chg_cur);
            }
            break;
        case 9:
            t.chg_cut_rate = v;
            break;
        case 10:
            if (v == 0 || v > 95)
                windows_popup_info_print("均浮充转化比%d%%,应取0%%~95%%", v);
            else
                t.eqf_chg_ratio = v;
            break;
        case 11:
            if (v >= 5 && v <= 10) {
                t.first_chg_rate = v;
                // The rate is entered in hundredths of the capacity and the current is kept in
                // tenths: 200 at rate 5 is 200 x 0.05 x 10 = 100, that is 10.0 A.
                const float rate = static_cast<float>(v / 100.0);
                const double current = static_cast<double>(static_cast<float>(t.bat_size) * rate) * 10.0;
                // The range is tested before the cast, because converting a double too large for
                // the integer type is undefined; such a result becomes the type's maximum.
                t.chg_cur = current < static_cast<double>(std::numeric_limits<uint32_t>::max())
                                ? static_cast<uint32_t>(current)
                                : std::numeric_limits<uint32_t>::max();
            } else if (v >= 1 && v <= 4) {
                windows_popup_info_print("初充电率%.2f%%,应取0.05C~0.1C", v / 100.0);
            } else {
                klog::warn("first_chg_rate error:%d", v);
            }
            break;
        default:
            break;
    }
}

// Reads "hours;minutes" the way "%d;%d" reads it (leading blanks and a sign allowed, the
// rest after the minutes ignored); the minutes of the whole, or false when the text is not
// such an entry or the total does not fit the template's field.
bool parse_charge_time(const std::string& text, uint32_t& minutes_out) {
    const char* s = text.c_str();
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would make
    // a good entry fail.
    errno = 0;
    const long long hours = std::strtoll(s, &end, 10);
    // An unmoved end pointer means no digits were found. The semicolon must follow the hours
    // directly, so "2;30" is read as 150 minutes and "2:30" is refused.
    if (end == s || *end != ';' || errno == ERANGE) return false;
    const char* m = end + 1;
    const long long minutes = std::strtoll(m, &end, 10);
    if (end == m || errno == ERANGE) return false;
    // Signs are parsed but negative values end here, as does a minute part of 60 or more: "1;60"
    // is not taken as two hours.
    if (hours < 0 || minutes < 0 || minutes > 59) return false;
    const long long limit = std::numeric_limits<uint32_t>::max();
    // Compared by division before anything is multiplied, so that huge hours cannot overflow the
    // product. "71582788;15" gives exactly 4294967295 and passes; with 16 minutes the bound drops
    // to 71582787 and the entry is refused.
    if (hours > (limit - minutes) / 60) return false;
    minutes_out = static_cast<uint32_t>(hours * 60 + minutes);
    return true;
}

}  // namespace

bool multi_chg_template_load(int channel_no, int template_no) {
    // The old copy is given up before the result is known. After a failed load the pointer is
    // null, so later edits change nothing and a save is refused.
    multi_chg_tmp = db().MultiChgGetEvent(channel_no, template_no);
    if (multi_chg_tmp) return true;
    klog::warn("mlti_chg_template_overview_display multi_chg error:%d,%d", channel_no, template_no);
    return false;
}

void multi_chg_template_overview_display(uint8_t channel, uint8_t template_index) {
    if (template_index >= MULTI_CHG_TEMPLATES) {
        klog::warn("mlti_chg_template_overview_display tmp error:%d", template_index);
        return;
    }
    if (channel >= MULTI_CHARGER_CHANNELS) {
        klog::warn("mlti_chg_template_overview_display chl error:%d", channel);
        return;
    }
    // All marks are cleared first, so exactly one template is marked. This happens before the
    // load: if that fails, the mark has moved but the name and numbers are still those shown
    // before.
    for (auto* icon : icon_model_chose) dwin_icon_set_index(icon, 0);
    dwin_icon_set_index(icon_model_chose[template_index], 1);

    if (!multi_chg_template_load(channel + 1, template_index + 1)) return;
    // Viewing a template also makes its channel the one page 67 shows and renews the scroll
    // settings.
    update_refresh_page(channel, template_index);

    const wmb_multi_chg& t = *multi_chg_tmp;
    if (t.bat_group_id.empty()) {
        klog::debug("bat_group_id is empty");
        dwin_gbk_show_utf8(gbk_model_name, "未设置");
    } else {
        klog::debug("bat_group_id = %s", escaped_text(t.bat_group_id));
        dwin_gbk_show_utf8(gbk_model_name, t.bat_group_id.c_str());
    }
    // The order must match the widgets in num_model_data. The charge time is held in minutes and
    // split over two of them: 200 shows as 3 and 20.
    const uint32_t values[MULTI_CHG_OVERVIEW_NUMBERS] = {t.bat_size,      t.equ_cha_val,   t.float_chg_val, t.chg_cur,
                                                         t.chg_time / 60, t.chg_time % 60, t.chg_size};
    for (int i = 0; i < MULTI_CHG_OVERVIEW_NUMBERS; ++i) show_u16(num_model_data[i], values[i]);
    dwin_gbk_show_utf8(gbk_model_chg_mode, charge_mode_text(t.chg_mode, "未知充电模式"));
}

void multi_chg_template_set_display(const boost::shared_ptr<wmb_multi_chg>& tp) {
    if (!tp) {
        klog::warn("multi_chg_template_set_display tmp error");
        return;
    }
    const wmb_multi_chg& t = *tp;
    dwin_gbk_show_string(gbk_model_set_id, t.bat_group_id.c_str());
    // Position i here is both widget i of page 66 and field i of edit_field.
    const uint32_t fields[MULTI_CHG_SET_FIELDS] = {
        t.bat_group_min_vol, t.bat_group_max_vol, t.bat_size, t.chg_mode,     t.equ_cha_val,   t.float_chg_val,
        t.chg_cur,           t.chg_size,          t.chg_rate, t.chg_cut_rate, t.eqf_chg_ratio, t.first_chg_rate};
    for (int i = 0; i < MULTI_CHG_SET_FIELDS; ++i) show_u16(num_model_set[i], fields[i]);
    // The longest text comes from the largest 32-bit time, "71582788H 15M", whose 13 characters
    // and terminator fit the buffer.
    char time_text[16] = {};
    std::snprintf(time_text, sizeof time_text, "%02uH %02uM", t.chg_time / 60, t.chg_time % 60);
    dwin_gbk_show_string(gbk_model_set_time, time_text);
}

// The battery type is the only edit on page 66 that moves the group limits; entries for the limit
// fields themselves are ignored.
void app_multi_charger_set_page_flash(uint8_t bat_type) {
    if (bat_type >= kBatteryTypes) {
        klog::warn("app_multi_charger_set_page_flash bat_type error:%d", bat_type);
        return;
    }
    if (multi_chg_tmp) {
        // Types count from 0 here and from 1 in the backend settings, so type 0 takes the limits
        // of entry 1.
        const backend_limits limits = backend_channel(set_backend.get(), bat_type + 1);
        multi_chg_tmp->bat_group_type = bat_type;
        // The charge voltages already in the template are not adjusted to the new limits. If they
        // now lie outside, check_template refuses the save until they are entered again.
        multi_chg_tmp->bat_group_min_vol = limits.vol_min;
        multi_chg_tmp->bat_group_max_vol = limits.vol_max;
        klog::debug("bat_type = %d,bat_voltage_min = %d,bat_voltage_max = %d", bat_type, limits.vol_min,
                    limits.vol_max);
    }
    multi_chg_template_set_display(multi_chg_tmp);
}

bool check_template(const boost::shared_ptr<wmb_multi_chg>& t) {
    if (!t) {
        klog::warn("check_template tmpl is null, error");
        return false;
    }
    for (const auto& rule : kTemplateRules) {
        if (rule.holds(*t)) continue;
        if (rule.warn) rule.warn(*t);
        // Passed through "%s" so that a percent sign in a rule's text would not be read as a
        // format. This line does not test for null, so each rule needs a popup text.
        windows_popup_info_print("%s", rule.popup);
        return false;
    }
    return true;
}

void multi_chg_template_save() {
    if (!check_template(multi_chg_tmp)) return;
    // A true result means that the update failed. The working copy and the page are left alone, so
    // the operator can save again without retyping.
    if (db().MultiChgUpdateEvent(*multi_chg_tmp)) {
        windows_popup_info_print("保存失败");
        return;
    }
    // Fault and stopped also count as not idle. In this branch the overview is not reloaded, and
    // the operator is told that the template takes effect at the next start.
    if (app_multi_get_current_channel_state(static_cast<uint8_t>(chl_id)) != CHANNEL_IDLE) {
        multi_main_alert_icon_clean();
        dwin_run(PAGE_67_MULTI_CHARGER_MAIN);
        windows_popup_info_print("保存成功,下次启动时生效");
    } else {
        // Loads the template again from the database, so the working copy and the overview hold
        // what was stored; it also makes this channel the one page 67 shows.
        multi_chg_template_overview_display(static_cast<uint8_t>(chl_id), static_cast<uint8_t>(tmp_id));
        dwin_run(PAGE_66_MULTI_CHARGER_TEMPLATE_SET);
        windows_popup_info_print("保存成功");
    }
}

void num_input_model_chose_callback(int addr, uint32_t value) {
    // The addresses run from 0x30, so 0x31 selects the second template. An address just below the
    // base wraps to a high number (0x2F gives 255) and fails the same bound as one that is too
    // high.
    const uint8_t index = static_cast<uint8_t>(addr - 0x30);
    klog::debug("key = %d,val = %d", index, value & 0xF);
    if (index >= MULTI_CHG_TEMPLATES) return;
    // Stored only after the range check, since a later save uses it to choose the template to show
    // again.
    tmp_id = static_cast<int8_t>(index);
    multi_chg_template_overview_display(static_cast<uint8_t>(chl_id), index);
}

void num_input_model_set_callback(int addr, uint32_t value) {
    // The low four bits of the address are the field number, so an address ending in 4 edits field
    // 4. The mask can give up to 15, hence the bound below.
    const unsigned field = static_cast<unsigned>(addr) & 0xF;
    const uint16_t v = static_cast<uint16_t>(value);
    klog::debug("num_input_model_set_callback key = %d,val = %d", field, v);
    if (field >= MULTI_CHG_SET_FIELDS) {
        klog::warn("num_input_model_set_callback key error:%d", field);
        return;
    }
    if (multi_chg_tmp) edit_field(*multi_chg_tmp, field, v);
    // Redrawn whether or not the value was accepted, so the page shows what the template holds and
    // not what was typed.
    multi_chg_template_set_display(multi_chg_tmp);
}

void gbk_input_model_set_id_callback(int addr, char* text, uint8_t len) {
    // Built from pointer and length, so the text need not end in a zero byte; a null pointer gives
    // an empty entry.
    const std::string entered(text ? text : "", text ? len : 0);
    klog::info("gbk_input_set_id len:%d data:%s from:0x%04X\r\n", len, escaped_text(entered), addr);
    if (addr != MODEL_SET_ID_INPUT_VP) {
        klog::warn("gbk_input_set_id error:0x%04X", addr);
        return;
    }
    // An entry that is too long is dropped whole rather than cut, which could split a character;
    // the stored name stays as it was.
    if (len > kGroupIdMaxBytes) {
        klog::warn("gbk_input_set_id len error:%d", len);
        return;
    }
    if (multi_chg_tmp) {
        multi_chg_tmp->bat_group_id = entered;
        klog::debug("gbk_input_set_id id:%s", escaped_text(entered));
    }
    multi_chg_template_set_display(multi_chg_tmp);
}

void gbk_input_model_set_time_callback(int addr, char* text, uint8_t len) {
    const std::string entered(text ? text : "", text ? len : 0);
    klog::info("gbk_input_set_time len:%d data:%s from:0x%04X\r\n", len, escaped_text(entered), addr);
    if (addr != MODEL_SET_TIME_INPUT_VP) {
        klog::warn("gbk_input_set_time error:0x%04X", addr);
        return;
    }
    if (multi_chg_tmp) {
        uint32_t minutes = 0;
        // A malformed entry sets the time to 0 rather than keeping the old one. The rule table
        // refuses a charge time of 0, so the template cannot be saved until a valid time has been
        // entered.
        if (!parse_charge_time(entered, minutes)) {
            windows_popup_info_print("格式错误,应该为HH;MM");
            minutes = 0;
        }
        multi_chg_tmp->chg_time = minutes;
    }
    multi_chg_template_set_display(multi_chg_tmp);
}
