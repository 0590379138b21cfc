// A cabinet file: the host's device list and what the simulator puts behind it.
//
// {
//   "devices":   [ ...the host's device list (see DeviceList::from_json_file)... ],
//   "ambient":   {"temperature": 25.0, "humidity": 45.0},
//   "usb_disk":  false,
//   "batteries": [{"channel": 1, "capacity_ah": 0.5, "soc": 0.3, "resistance_ohm": 0.3,
//                  "ocv": [[0, 46.0], [1.0, 57.0], ...], "soc_max": 1.2,
//                  "heat_capacity_j_per_k": 400, "cooling_w_per_k": 2}],
//   "templates": [{"channel": 1, "template": 1, "chg_mode": 1, "chg_cur": 100, ...}],
//   "settings":  {"chg1_cur_prot": 40, "scroll_switch": 0, ...},
//   "system":    {"data_save_time": 5, "env_temp_protect": 60, "vol_protect": 60}
// }
// Everything but "devices" may be left out; a channel without a battery entry gets the
// default battery of BatteryParams.
//
// The databases the simulator makes start with the schema tool's charge templates; a
// "templates" entry replaces the fields it names in template "template" (1..8) of channel
// "channel" (1..3). Its fields are those of the stored template, in the stored units:
// bat_group_id (text of at most 16 bytes) and the whole numbers bat_group_type,
// bat_group_min_vol and bat_group_max_vol (V), bat_size (Ah), chg_mode (0 three-stage,
// 1 CCCV, 2 initial, 3 float), equ_cha_val and float_chg_val (tenths of V), chg_cur (tenths
// of A), chg_time (minutes), chg_size (tenths of Ah), chg_rate, chg_cut_rate, eqf_chg_ratio
// (percent) and first_chg_rate. "settings" are the key/value configuration the plug-in reads
// at start-up (beep_state, chg1_cur_prot, chg2_cur_prot, chg3_cur_prot, temp_comp_switch,
// temp_bat_num, temp_bat_type, scroll_switch, scroll_time: whole numbers); "system" the
// stored system settings a charge takes its save interval (s) and protection temperature
// and voltage from.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "battery_model.h"
#include "device_list.h"

namespace Json {
class Value;
}

namespace sim {

constexpr int kChannels = 3;
constexpr int kTemplatesPerChannel = 8;

struct TemplateOverride {
    int channel = 0;  // 1..3
    int number = 0;   // 1..8
    std::optional<std::string> bat_group_id;
    std::vector<std::pair<std::string, uint32_t>> fields;  // stored name, value
};

struct SystemOverride {
    std::optional<uint32_t> data_save_time;
    std::optional<int32_t> env_temp_protect;
    std::optional<double> vol_protect;
};

struct CabinetConfig {
    DeviceList devices;
    std::array<BatteryParams, kChannels> batteries;
    double ambient_c = 25.0;
    double humidity = 45.0;
    bool usb_disk = false;
    std::vector<TemplateOverride> templates;
    std::vector<std::pair<std::string, uint32_t>> settings;  // key, value
    SystemOverride system;

    // Throws std::runtime_error naming the file and the fault when it cannot be used.
    static CabinetConfig from_json_file(const std::string& path);
};

// A whole JSON number 0..max; nothing for any other value.
std::optional<uint32_t> json_uint(const Json::Value& v, uint32_t max);

}  // namespace sim
