// The nine key/value settings of the multi-channel charger on page 11: their cells, the
// popups of entries outside their ranges, the settings as set_system_mchg holds them onto
// the page, and the edits of their cells (13 and 16 to 23), stored through the settings'
// one writer. The settings themselves (keys, defaults, ranges, loader) are the display
// bridge's (records/iface_settings.h). Display thread only.
#pragma once

#include <cstdint>

// Shows the nine settings as loaded at the plug-in's start and applies the buzzer's; then
// the start-up beep.
void kv_config_init();
// 1 enables the buzzer, anything else disables it; cell 13 shows 1 or 0.
void beep_state_icon(int state);
// Whether the cell is one of the nine settings' cells.
bool kv_config_cell(int cell);
// An entry in one of those cells; one that cannot be stored is refused with the popup
// "保存失败", and the cell shows the setting in use again.
void kv_config_input(int cell, uint16_t value);
