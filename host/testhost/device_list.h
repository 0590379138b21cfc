// Builds the host's device list: by hand for tests, or from a cabinet file.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "qtx/device.h"

class DeviceList {
public:
    // Any device with its parameter text as given.
    DeviceList& add(uint32_t data_id, const std::string& name, const std::string& model, const std::string& extra_para);
    // The relay board.
    DeviceList& relay(uint32_t data_id);
    // A group voltage/current board at addr (2..4 serve channels 1..3).
    DeviceList& group(uint32_t data_id, int addr, int vol_ratio, int cur_ratio);
    // A charger module; param3 = channel x 10 + module index, param2 1 = charger module.
    DeviceList& charger(uint32_t data_id, const std::string& model, int addr, int max_current, int param2, int param3);

    // Reads {"devices":[{"data_id":N,"name":"..","model":"..","extra_para":{..} or ".."}]}.
    // Throws std::runtime_error with the reason when the file cannot be used.
    static DeviceList from_json_file(const std::string& path);

    std::vector<boost::shared_ptr<device>>& devices() { return devices_; }
    const std::vector<boost::shared_ptr<device>>& devices() const { return devices_; }

private:
    std::vector<boost::shared_ptr<device>> devices_;
};
