/*
 * Builds the device records that a host hands to a plug-in. The relay, group and charger helpers
 * turn numbers into a JSON parameter text, while from_json_file reads records from a file; both
 * routes end in add, which appends one record without looking for duplicate ids. The helpers
 * return the list itself, so calls can be chained.
 */
#include "device_list.h"

#include <json/json.h>

#include <boost/make_shared.hpp>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {
// The numbers are written as JSON strings: params(2, 10, 20, 0) gives
// {"addr":"2","param1":"10","param2":"20","param3":"0"}.
std::string params(int addr, int p1, int p2, int p3) {
    std::ostringstream s;
    s << "{\"addr\":\"" << addr << "\",\"param1\":\"" << p1 << "\",\"param2\":\"" << p2 << "\",\"param3\":\"" << p3
      << "\"}";
    return s.str();
}
}  // namespace

DeviceList& DeviceList::add(uint32_t data_id, const std::string& name, const std::string& model,
                            const std::string& extra_para) {
    auto d = boost::make_shared<device>();
    d->data_id = data_id;
    d->device_name = name;
    d->model = model;
    d->extra_para = extra_para;
    devices_.push_back(d);
    return *this;
}

DeviceList& DeviceList::relay(uint32_t data_id) { return add(data_id, "relay", "wmbkd", "{}"); }

DeviceList& DeviceList::group(uint32_t data_id, int addr, int vol_ratio, int cur_ratio) {
    return add(data_id, "group" + std::to_string(addr), "wmbvolcur", params(addr, vol_ratio, cur_ratio, 0));
}

// The name comes from param3, so channel 1 with module index 2 gives 12 and "module12";
// max_current becomes param1.
DeviceList& DeviceList::charger(uint32_t data_id, const std::string& model, int addr, int max_current, int param2,
                                int param3) {
    return add(data_id, "module" + std::to_string(param3), model, params(addr, max_current, param2, param3));
}

DeviceList DeviceList::from_json_file(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open cabinet file " + path);
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    if (!Json::parseFromStream(builder, in, &root, &errors))
        throw std::runtime_error("cabinet file " + path + " is not valid JSON: " + errors);
    // A missing key yields a null value, which the array check then refuses.
    const Json::Value& list = root["devices"];
    if (!list.isArray()) throw std::runtime_error("cabinet file " + path + " has no \"devices\" list");

    DeviceList out;
    for (const auto& d : list) {
        if (!d.isObject() || !d["data_id"].isUInt() || !d["model"].isString())
            throw std::runtime_error("cabinet file " + path + ": every device needs a numeric data_id and a model");
        // A string is taken as it stands and an object is written back as compact JSON; anything
        // else, such as a missing extra_para, leaves the text empty.
        std::string extra;
        const Json::Value& e = d["extra_para"];
        if (e.isString()) {
            extra = e.asString();
        } else if (e.isObject()) {
            Json::StreamWriterBuilder w;
            w["indentation"] = "";
            extra = Json::writeString(w, e);
        }
        // Without a name, the model serves as the name.
        out.add(d["data_id"].asUInt(), d.get("name", d["model"]).asString(), d["model"].asString(), extra);
    }
    return out;
}
