/*
 * Puts the key/value settings on their page-11 cells and takes the operator's edits of them. A
 * table ties each settings key to its cell and popup texts, while kv_setting_of supplies the kind,
 * the range and the field in the shared settings. An edit is looked up by cell, checked against
 * its range and stored, and only then shown as accepted. The start-up display and the recovery
 * from a failed store both go through show, so the cell widgets must exist before either runs.
 */
#include "app/app_kv_config.h"

#include "app/app_public_popup.h"
#include "app/app_setting.h"
#include "base/log.h"
#include "records/iface_settings.h"
#include "services/bee_buzzer.h"
#include "storage/sqlite_db.h"

namespace {

constexpr int kBeepCell = 13;
constexpr int kStartBeepOnMs = 1000;
constexpr int kStartBeepOffMs = 0;
constexpr int kStartBeepTotalMs = 2000;
constexpr const char* kNotSaved = "保存失败";

// The page-11 cell of a setting, with the popup of an entry above its range and of one below.
struct Cell {
    const char* key;
    int cell;
    const char* above;
    const char* below;
};
// The popup texts are read only for settings of kind number, so a null text fits only a side that
// an entry cannot exceed.
const Cell kCells[] = {
    {config_key::kBeepState, kBeepCell, nullptr, nullptr},
    {config_key::kChg1CurProt, 16, "通道1保护电流不能超过999A", nullptr},
    {config_key::kChg2CurProt, 17, "通道2保护电流不能超过999A", nullptr},
    {config_key::kChg3CurProt, 18, "通道3保护电流不能超过9999A", nullptr},
    {config_key::kTempCompSwitch, 19, nullptr, nullptr},
    {config_key::kTempBatNum, 20, "电池节数不能超过1000", "电池节数不能为0"},
    {config_key::kTempBatType, 23, "电池类型不能超过3", nullptr},
    {config_key::kScrollSwitch, 21, nullptr, nullptr},
    {config_key::kScrollTime, 22, "滚屏显示时间不能超过300秒", "滚屏显示时间不能小于3秒"},
};

const Cell* cell_of(int cell) {
    for (const Cell& c : kCells)
        if (c.cell == cell) return &c;
    return nullptr;
}

void set_buzzer(int state) {
    if (gBuzzer) gBuzzer->setBeepState(state == 1 ? 1 : 0);
}

// A setting as the snapshot holds it, onto its cell.
void show(const Cell& c, const kv_setting& s, uint16_t value) {
    // The buzzer's cell goes through beep_state_icon, which also applies the state to the buzzer;
    // showing it again after a failed store therefore restores both.
    if (s.kind == KvKind::buzzer) {
        beep_state_icon(value == 1 ? 1 : 0);
        return;
    }
    dwin_num_set_value_u16(num_sys_set[c.cell], value);
    if (s.kind == KvKind::toggle) dwin_num_input_write_char(num_input_sys_set[c.cell], value & 0xFF);
}

}  // namespace

void beep_state_icon(int state) {
    set_buzzer(state);
    const uint16_t shown = state == 1 ? 1 : 0;
    dwin_num_set_value_u16(num_sys_set[kBeepCell], shown);
    dwin_num_input_write(num_input_sys_set[kBeepCell], shown);
}

void kv_config_init() {
    // The settings were loaded by the plug-in's start; the page shows what charging reads.
    const set_system_mchg_data values = set_system_mchg.get();
    for (const Cell& c : kCells)
        if (const kv_setting* s = kv_setting_of(c.key)) show(c, *s, values.*s->field);
    // The loop above has already applied the stored buzzer state, so the start-up beep comes after
    // it.
    if (gBuzzer) gBuzzer->start(kStartBeepOnMs, kStartBeepOffMs, kStartBeepTotalMs);
}

bool kv_config_cell(int cell) { return cell_of(cell) != nullptr; }

void kv_config_input(int cell, uint16_t value) {
    const Cell* c = cell_of(cell);
    const kv_setting* s = c ? kv_setting_of(c->key) : nullptr;
    if (!s) return;
    if (s->kind == KvKind::buzzer) klog::debug("input reg 0x%02X val %d...", cell, value);
    if (s->kind == KvKind::number && value > s->max) {
        windows_popup_info_print("%s", c->above);
        return;
    }
    if (s->kind == KvKind::number && value < s->min) {
        windows_popup_info_print("%s", c->below);
        return;
    }
    // The store comes before the display and the buzzer, so neither takes on a value that was not
    // saved.
    if (!iface_save_system_mchg(*s, value)) {
        // Not stored: the setting in use stays, and the cell shows it again.
        windows_popup_info_print("%s", kNotSaved);
        show(*c, *s, set_system_mchg.get().*s->field);
        return;
    }
    dwin_num_set_value_u16(num_sys_set[cell], value);
    if (s->kind == KvKind::buzzer) {
        dwin_num_input_write(num_input_sys_set[cell], value);
        set_buzzer(value);
    }
}
