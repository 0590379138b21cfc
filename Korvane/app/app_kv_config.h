// The nine key/value settings of the multi-channel charger on page 11: their defaults and
// accepted ranges, the load at start-up into set_system_mchg and onto the page, and the
// edits of their cells (13 and 16 to 23). Display thread only.
#pragma once

#include <cstdint>

// Loads, repairs (an empty or unreadable value takes its default, which is stored) and
// applies the nine settings; then the start-up beep.
void kv_config_init();
// 1 enables the buzzer, anything else disables it; cell 13 shows 1 or 0.
void beep_state_icon(int state);
// Whether the cell is one of the nine settings' cells.
bool kv_config_cell(int cell);
// An entry in one of those cells.
void kv_config_input(int cell, uint16_t value);
