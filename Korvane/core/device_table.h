// The devices of the host's list that the controller registers (Korvane::Device_Init): the
// relay board, the group boards with their ratios and each channel's charger modules. Filled
// while the controller is constructed, before any thread exists, and only read after.
#pragma once

#include <cstdint>

#include "charging/dvns_data.h"

struct DeviceTable {
    uint32_t do_data_id = 0;                                       // the relay board; 0 = none
    uint32_t group_data_id[kChannelCount] = {};                    // group board g; 0 = none
    uint32_t chg_data_id[kChannelCount][kModulesPerChannel] = {};  // module m of channel c; 0 = none
    uint8_t chg_num[kChannelCount] = {};                           // registered modules per channel
    int32_t chg_module_max_cur[kChannelCount] = {};                // A, of the channel's first module
    int32_t group_vol_ratio[kChannelCount] = {};
    int32_t group_cur_ratio[kChannelCount] = {};
};
