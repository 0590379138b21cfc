#include "cabinet_config.h"

#include <json/json.h>

#include <fstream>
#include <stdexcept>

namespace sim {
namespace {

[[noreturn]] void refuse(const std::string& path, const std::string& why) {
    throw std::runtime_error("cabinet file " + path + ": " + why);
}

double number(const Json::Value& object, const char* name, double fallback, const std::string& path,
              const std::string& where) {
    const Json::Value& v = object[name];
    if (v.isNull()) return fallback;
    if (!v.isNumeric()) refuse(path, where + " \"" + name + "\" must be a number");
    return v.asDouble();
}

BatteryParams battery(const Json::Value& b, const std::string& path, const std::string& where) {
    BatteryParams p;
    p.capacity_ah = number(b, "capacity_ah", p.capacity_ah, path, where);
    p.soc = number(b, "soc", p.soc, path, where);
    p.soc_max = number(b, "soc_max", p.soc_max, path, where);
    p.resistance_ohm = number(b, "resistance_ohm", p.resistance_ohm, path, where);
    p.heat_capacity_j_per_k = number(b, "heat_capacity_j_per_k", p.heat_capacity_j_per_k, path, where);
    p.cooling_w_per_k = number(b, "cooling_w_per_k", p.cooling_w_per_k, path, where);
    const Json::Value& curve = b["ocv"];
    if (!curve.isNull()) {
        if (!curve.isArray()) refuse(path, where + " \"ocv\" must be a list of [soc, volts] pairs");
        p.ocv.clear();
        for (const auto& pt : curve) {
            if (!pt.isArray() || pt.size() != 2 || !pt[0].isNumeric() || !pt[1].isNumeric())
                refuse(path, where + " \"ocv\" must be a list of [soc, volts] pairs");
            p.ocv.emplace_back(pt[0].asDouble(), pt[1].asDouble());
        }
    }
    const std::string fault = check_battery_params(p);
    if (!fault.empty()) refuse(path, where + ": " + fault);
    return p;
}

}  // namespace

CabinetConfig CabinetConfig::from_json_file(const std::string& path) {
    CabinetConfig cfg;
    cfg.devices = DeviceList::from_json_file(path);

    std::ifstream in(path);
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    if (!in || !Json::parseFromStream(builder, in, &root, &errors)) refuse(path, "cannot be read again: " + errors);

    const Json::Value& ambient = root["ambient"];
    if (!ambient.isNull()) {
        if (!ambient.isObject()) refuse(path, "\"ambient\" must be an object");
        cfg.ambient_c = number(ambient, "temperature", cfg.ambient_c, path, "ambient");
        cfg.humidity = number(ambient, "humidity", cfg.humidity, path, "ambient");
    }
    const Json::Value& usb = root["usb_disk"];
    if (!usb.isNull()) {
        if (!usb.isBool()) refuse(path, "\"usb_disk\" must be true or false");
        cfg.usb_disk = usb.asBool();
    }
    const Json::Value& list = root["batteries"];
    if (!list.isNull()) {
        if (!list.isArray()) refuse(path, "\"batteries\" must be a list");
        for (const auto& b : list) {
            if (!b.isObject() || !b["channel"].isInt() || b["channel"].asInt() < 1 || b["channel"].asInt() > kChannels)
                refuse(path, "every battery needs a \"channel\" 1..3");
            const int c = b["channel"].asInt();
            cfg.batteries[static_cast<size_t>(c - 1)] = battery(b, path, "battery of channel " + std::to_string(c));
        }
    }
    return cfg;
}

}  // namespace sim
