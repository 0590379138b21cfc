/*
 * Turns a cabinet's JSON file into a CabinetConfig, starting from the defaults and overriding only
 * what the file gives. The device list parses the file first by its own loader; the same file is
 * then parsed again for the optional sections handled here. The first fault throws a
 * std::runtime_error that names the file and the place, so a caller gets a complete configuration
 * or none. Unknown names inside templates, settings and system are refused, which catches
 * misspellings.
 */
#include "cabinet_config.h"

#include <json/json.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <stdexcept>

namespace sim {
namespace {

// The stored template fields a cabinet file may set as whole numbers, and the settings keys.
const std::vector<std::string>& template_number_fields() {
    // charge_template accepts a numeric field only if it is named here, and passes the name on
    // unchanged. bat_group_id is missing because it is text and has its own branch.
    static const std::vector<std::string> names = {
        "bat_group_type", "bat_group_min_vol", "bat_group_max_vol", "bat_size",      "chg_mode",
        "equ_cha_val",    "float_chg_val",     "chg_cur",           "chg_time",      "chg_size",
        "chg_rate",       "chg_cut_rate",      "eqf_chg_ratio",     "first_chg_rate"};
    return names;
}

const std::vector<std::string>& setting_keys() {
    static const std::vector<std::string> keys = {"beep_state",    "chg1_cur_prot",    "chg2_cur_prot",
                                                  "chg3_cur_prot", "temp_comp_switch", "temp_bat_num",
                                                  "temp_bat_type", "scroll_switch",    "scroll_time"};
    return keys;
}

// Marked noreturn because callers rely on it: whole, for one, dereferences its optional right
// after the check.
[[noreturn]] void refuse(const std::string& path, const std::string& why) {
    throw std::runtime_error("cabinet file " + path + ": " + why);
}

double number(const Json::Value& object, const char* name, double fallback, const std::string& path,
              const std::string& where) {
    // The object is const, so looking up an absent name adds nothing and gives null. A missing
    // value and an explicit null therefore both take the fallback, while text is refused.
    const Json::Value& v = object[name];
    if (v.isNull()) return fallback;
    if (!v.isNumeric()) refuse(path, where + " \"" + name + "\" must be a number");
    return v.asDouble();
}

BatteryParams battery(const Json::Value& b, const std::string& path, const std::string& where) {
    // Each default comes from the struct itself, so an entry that gives only "soc" keeps the
    // standard capacity, resistance and curve.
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
        // A given curve replaces the default one entirely; its points are not merged. An empty
        // list passes this loop and is refused below for having fewer than two points.
        p.ocv.clear();
        for (const auto& pt : curve) {
            // The array test comes first because indexing by position is valid only on an array.
            if (!pt.isArray() || pt.size() != 2 || !pt[0].isNumeric() || !pt[1].isNumeric())
                refuse(path, where + " \"ocv\" must be a list of [soc, volts] pairs");
            p.ocv.emplace_back(pt[0].asDouble(), pt[1].asDouble());
        }
    }
    // Checked after all values are set, so the defaults and the file's values are judged together
    // as they will be used.
    const std::string fault = check_battery_params(p);
    if (!fault.empty()) refuse(path, where + ": " + fault);
    return p;
}

bool known(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

uint32_t whole(const Json::Value& v, const std::string& path, const std::string& where) {
    // Null is not an integral value, so unlike number this refuses an explicit null instead of
    // falling back.
    const auto u = json_uint(v, std::numeric_limits<uint32_t>::max());
    if (!u) refuse(path, where + " must be a whole number from 0 up");
    return *u;
}

TemplateOverride charge_template(const Json::Value& t, const std::string& path) {
    // The order of the tests matters: lookup by name needs an object, and asInt is called only
    // once isInt has shown that the value fits.
    if (!t.isObject() || !t["channel"].isInt() || t["channel"].asInt() < 1 || t["channel"].asInt() > kChannels ||
        !t["template"].isInt() || t["template"].asInt() < 1 || t["template"].asInt() > kTemplatesPerChannel)
        refuse(path, "every template needs a \"channel\" 1..3 and a \"template\" 1..8");
    TemplateOverride o;
    o.channel = t["channel"].asInt();
    o.number = t["template"].asInt();
    const std::string where = "template " + std::to_string(o.number) + " of channel " + std::to_string(o.channel);
    for (const std::string& name : t.getMemberNames()) {
        // Both were read above; without this skip they would be refused as unknown fields.
        if (name == "channel" || name == "template") continue;
        const Json::Value& v = t[name];
        if (name == "bat_group_id") {
            // The limit counts bytes, not characters: six characters of three bytes each make 18
            // and are refused.
            if (!v.isString() || v.asString().size() > 16)
                refuse(path, where + " \"bat_group_id\" must be a text of at most 16 bytes");
            o.bat_group_id = v.asString();
        } else if (known(template_number_fields(), name)) {
            o.fields.emplace_back(name, whole(v, path, where + " \"" + name + "\""));
        } else {
            refuse(path, where + " has no field \"" + name + "\"");
        }
    }
    return o;
}

}  // namespace

std::optional<uint32_t> json_uint(const Json::Value& v, uint32_t max) {
    // The sign test must precede asUInt64, which throws on a negative number. isInt64 guards
    // asInt64 in the same way against values above its range. With max 4294967295, -1 stops at the
    // second test and 4294967296 at the third, so the cast below cannot lose bits.
    if (!v.isIntegral() || (v.isInt64() && v.asInt64() < 0) || v.asUInt64() > max) return std::nullopt;
    return static_cast<uint32_t>(v.asUInt64());
}

CabinetConfig CabinetConfig::from_json_file(const std::string& path) {
    CabinetConfig cfg;
    // Runs first, so a fault in the device part is reported before any fault in the sections
    // below.
    cfg.devices = DeviceList::from_json_file(path);

    std::ifstream in(path);
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    if (!in || !Json::parseFromStream(builder, in, &root, &errors)) refuse(path, "cannot be read again: " + errors);

    // root is not const, so looking up an absent section adds it as null. The isNull tests here
    // and below thus treat a missing section and an explicit null alike.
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
            // Channel 1 goes to index 0. If a channel is listed twice, the later entry replaces
            // the earlier one whole, since battery starts from the defaults each time.
            cfg.batteries[static_cast<size_t>(c - 1)] = battery(b, path, "battery of channel " + std::to_string(c));
        }
    }
    const Json::Value& templates = root["templates"];
    if (!templates.isNull()) {
        if (!templates.isArray()) refuse(path, "\"templates\" must be a list");
        // Entries are kept in file order, and two for the same channel and template both stay in
        // the list.
        for (const auto& t : templates) cfg.templates.push_back(charge_template(t, path));
    }
    const Json::Value& settings = root["settings"];
    if (!settings.isNull()) {
        if (!settings.isObject()) refuse(path, "\"settings\" must be an object");
        for (const std::string& key : settings.getMemberNames()) {
            // The name is checked before the value, so a misspelt key is reported as such even if
            // its value is bad too.
            if (!known(setting_keys(), key)) refuse(path, "there is no setting \"" + key + "\"");
            cfg.settings.emplace_back(key, whole(settings[key], path, "setting \"" + key + "\""));
        }
    }
    const Json::Value& system = root["system"];
    if (!system.isNull()) {
        if (!system.isObject()) refuse(path, "\"system\" must be an object");
        for (const std::string& key : system.getMemberNames()) {
            const Json::Value& v = system[key];
            if (key == "data_save_time") {
                cfg.system.data_save_time = whole(v, path, "\"system\" \"data_save_time\"");
            } else if (key == "env_temp_protect") {
                // Tested with isInt instead of whole because negative temperatures are allowed
                // here.
                if (!v.isInt()) refuse(path, "\"system\" \"env_temp_protect\" must be a whole number");
                cfg.system.env_temp_protect = v.asInt();
            } else if (key == "vol_protect") {
                // May be fractional, hence number, which looks the key up again in system.
                cfg.system.vol_protect = number(system, "vol_protect", 0.0, path, "\"system\"");
            } else {
                refuse(path, "\"system\" has no value \"" + key + "\" (data_save_time, env_temp_protect, vol_protect)");
            }
        }
    }
    return cfg;
}

}  // namespace sim
