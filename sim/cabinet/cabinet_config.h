// A cabinet file: the host's device list and what the simulator puts behind it.
//
// {
//   "devices":   [ ...the host's device list (see DeviceList::from_json_file)... ],
//   "ambient":   {"temperature": 25.0, "humidity": 45.0},
//   "usb_disk":  false,
//   "batteries": [{"channel": 1, "capacity_ah": 0.5, "soc": 0.3, "resistance_ohm": 0.3,
//                  "ocv": [[0, 46.0], [1.0, 57.0], ...], "soc_max": 1.2,
//                  "heat_capacity_j_per_k": 400, "cooling_w_per_k": 2}]
// }
// Everything but "devices" may be left out; a channel without a battery entry gets the
// default battery of BatteryParams.
#pragma once

#include <array>
#include <string>

#include "battery_model.h"
#include "device_list.h"

namespace sim {

constexpr int kChannels = 3;

struct CabinetConfig {
    DeviceList devices;
    std::array<BatteryParams, kChannels> batteries;
    double ambient_c = 25.0;
    double humidity = 45.0;
    bool usb_disk = false;

    // Throws std::runtime_error naming the file and the fault when it cannot be used.
    static CabinetConfig from_json_file(const std::string& path);
};

}  // namespace sim
