// The live-data block: the latest values of every device, written by the device-data
// intake and the module drivers.
#pragma once

#include <cstdint>

#include "qtx/device.h"

constexpr int kChannelCount = 3;       // charge channels, index 0..2
constexpr int kModulesPerChannel = 5;  // charger modules per channel, index 0..4
constexpr int kModuleSlots = 15;       // module slots in the live-data block

// Slot of module m of channel c in the module arrays: modules 0..3 keep c x 4 + m, module 4
// of channel c lives behind the twelve regular slots at 12 + c.
constexpr int module_slot(int channel, int module) { return module < 4 ? channel * 4 + module : 12 + channel; }

#pragma pack(push, 1)
struct DVNS_G_Data_t {
    uint8_t relay_state[8];               // bit n of the relay board's output word, 0 or 1
    float group_voltage[3];               // calibrated group voltage, V
    float group_current[3];               // calibrated group current, A
    float module_voltage[kModuleSlots];   // V, by module_slot
    float module_current[kModuleSlots];   // A, by module_slot
    float module_capacity[kModuleSlots];  // Ah, by module_slot
    uint8_t module_status[kModuleSlots];  // status byte, by module_slot
    float channel_current[3];             // sum of the channel's module currents, A
    float channel_capacity[3];            // sum of the channel's module capacities, Ah
    ttime_t update_time;                  // time of the last device frame
};
#pragma pack(pop)
