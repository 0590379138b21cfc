#include "app/app_kv_config.h"

#include <string>

#include "app/app_public_popup.h"
#include "app/app_setting.h"
#include "base/escaped_text.h"
#include "base/log.h"
#include "records/iface_settings.h"
#include "services/bee_buzzer.h"
#include "storage/sqlite_db.h"

namespace {

constexpr int kBeepCell = 13;
constexpr int kStartBeepOnMs = 1000;
constexpr int kStartBeepOffMs = 0;
constexpr int kStartBeepTotalMs = 2000;

enum class Kind { beep, number, flag };

// One setting: its key, field and cell, its default, and for a number the accepted range
// with the popup of a value above it and of one below it.
struct Setting {
    const char* key;
    uint16_t set_system_mchg_data::*field;
    int cell;
    const char* default_text;
    Kind kind;
    unsigned min, max;
    const char* above;
    const char* below;
};

const Setting kSettings[] = {
    {config_key::kBeepState, &set_system_mchg_data::beep_state, kBeepCell, "0", Kind::beep, 0, 0, nullptr, nullptr},
    {config_key::kChg1CurProt, &set_system_mchg_data::chg1_cur_prot, 16, "40", Kind::number, 0, 999,
     "通道1保护电流不能超过999A", nullptr},
    {config_key::kChg2CurProt, &set_system_mchg_data::chg2_cur_prot, 17, "40", Kind::number, 0, 999,
     "通道2保护电流不能超过999A", nullptr},
    {config_key::kChg3CurProt, &set_system_mchg_data::chg3_cur_prot, 18, "70", Kind::number, 0, 9999,
     "通道3保护电流不能超过9999A", nullptr},
    {config_key::kTempCompSwitch, &set_system_mchg_data::temp_comp_switch, 19, "0", Kind::flag, 0, 0, nullptr, nullptr},
    {config_key::kTempBatNum, &set_system_mchg_data::temp_bat_num, 20, "0", Kind::number, 1, 1000,
     "电池节数不能超过1000", "电池节数不能为0"},
    {config_key::kTempBatType, &set_system_mchg_data::temp_bat_type, 23, "0", Kind::number, 0, 3, "电池类型不能超过3",
     nullptr},
    {config_key::kScrollSwitch, &set_system_mchg_data::scroll_switch, 21, "0", Kind::flag, 0, 0, nullptr, nullptr},
    {config_key::kScrollTime, &set_system_mchg_data::scroll_time, 22, "5", Kind::number, 3, 300,
     "滚屏显示时间不能超过300秒", "滚屏显示时间不能小于3秒"},
};

const Setting* setting_of_cell(int cell) {
    for (const Setting& s : kSettings)
        if (s.cell == cell) return &s;
    return nullptr;
}

Sqlite_db& db() { return SqliteDbHolder::Instance(); }

void set_field(const Setting& s, uint16_t value) {
    set_system_mchg.edit([&](set_system_mchg_data& d) { d.*s.field = value; });
}

// An unsigned decimal text that starts with a digit; false for anything else.
bool decimal(const std::string& text, unsigned long& value) {
    return !text.empty() && text[0] >= '0' && text[0] <= '9' && config_number(text, value);
}

void set_buzzer(int state) {
    if (gBuzzer) gBuzzer->setBeepState(state == 1 ? 1 : 0);
}

void load(const Setting& s) {
    std::string text;
    if (!db().ConfigReadKey(s.key, text)) {
        // A database error is no missing value: the default serves until the next start,
        // and the stored value is not overwritten.
        klog::error("%s could not be read, %s taken", s.key, s.default_text);
        text = s.default_text;
    } else if (text.empty()) {
        klog::error("%s is empty", s.key);
        text = s.default_text;
        db().ConfigSetKey(s.key, text);
    }
    klog::info("%s:%s", s.key, escaped_text(text));

    if (s.kind == Kind::beep) {
        beep_state_icon(text == "1" ? 1 : 0);
        return;
    }
    unsigned long value = 0;
    if (!decimal(text, value)) {
        // A value that is no number is replaced like an empty one.
        klog::error("%s:%s is not a number, %s taken", s.key, escaped_text(text), s.default_text);
        db().ConfigSetKey(s.key, s.default_text);
        decimal(s.default_text, value);
    }
    const uint16_t v = static_cast<uint16_t>(value);  // stored numbers beyond 16 bits keep their low bits
    dwin_num_set_value_u16(num_sys_set[s.cell], v);
    set_field(s, v);
    if (s.kind == Kind::flag) dwin_num_input_write_char(num_input_sys_set[s.cell], v & 0xFF);
}

}  // namespace

void beep_state_icon(int state) {
    set_buzzer(state);
    const uint16_t shown = state == 1 ? 1 : 0;
    dwin_num_set_value_u16(num_sys_set[kBeepCell], shown);
    dwin_num_input_write(num_input_sys_set[kBeepCell], shown);
}

void kv_config_init() {
    for (const Setting& s : kSettings) load(s);
    if (gBuzzer) gBuzzer->start(kStartBeepOnMs, kStartBeepOffMs, kStartBeepTotalMs);
}

bool kv_config_cell(int cell) { return setting_of_cell(cell) != nullptr; }

void kv_config_input(int cell, uint16_t value) {
    const Setting* s = setting_of_cell(cell);
    if (!s) return;
    switch (s->kind) {
        case Kind::beep:
            klog::debug("input reg 0x%02X val %d...", cell, value);
            dwin_num_set_value_u16(num_sys_set[cell], value);
            dwin_num_input_write(num_input_sys_set[cell], value);
            set_buzzer(value);
            db().ConfigSetKey(s->key, value == 1 ? "1" : "0");
            set_field(*s, value);
            break;
        case Kind::flag:
            db().ConfigSetKey(s->key, value == 1 ? "1" : "0");
            dwin_num_set_value_u16(num_sys_set[cell], value);
            set_field(*s, value);
            break;
        case Kind::number:
            if (value > s->max) {
                windows_popup_info_print("%s", s->above);
                return;
            }
            if (value < s->min) {
                windows_popup_info_print("%s", s->below);
                return;
            }
            dwin_num_set_value_u16(num_sys_set[cell], value);
            db().ConfigSetKey(s->key, std::to_string(value));
            set_field(*s, value);
            break;
    }
}
