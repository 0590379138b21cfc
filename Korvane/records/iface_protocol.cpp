/*
 * Translates between the registry rows of the database and the flat rows of the protocol pages.
 * Reading looks the model name up in prot and unpacks address and parameters from a JSON text;
 * adding and updating both go through protocol_device_row, which builds the same fields in
 * reverse.
 */
#include "records/iface_protocol.h"

#include <string>

#include "base/json_text.h"
#include "base/log.h"
#include "storage/sqlite_db.h"

// The position is the type number and the text is what the registry stores, so reordering entries
// changes the meaning of rows already saved.
const char* const prot[kProtocolTypes] = {
    "",        "wmbkd",         "wmbvolcur", "wmbmcc",      "wmbnc4",
    "wmbnc5",  "wmbmodbusrtu",  "wmbnc7",    "wmbcharger3", "wmbchargerfsbfbi",
    "wmbnc10", "wmbchargeryfy", "wmbnc12",   "wmbcharger2", "wmbnc15",
};

int protocol_get_info(int offset, protocol_param* rows) {
    const auto list = SqliteDbHolder::Instance().ProtocolGetList(offset, kProtocolPageRows);
    int n = 0;
    for (const auto& d : list) {
        if (n >= kProtocolPageRows) break;
        protocol_param& p = rows[n++];
        // An empty list entry still uses up a place and is counted, so rows[i] stays in step with
        // the i-th entry read.
        if (!d) continue;
        p.id = d->id;
        p.port = d->port;
        for (int t = 0; t < kProtocolTypes; ++t) {
            if (d->model == prot[t]) {
                p.type = static_cast<uint8_t>(t);
                break;
            }
        }
        Json::Value params;
        if (json_parse_object(d->extra_para, params)) {
            p.addr = static_cast<uint8_t>(json_member_int(params, "addr"));
            p.param1 = static_cast<uint16_t>(json_member_int(params, "param1"));
            p.param2 = static_cast<uint16_t>(json_member_int(params, "param2"));
            p.param3 = static_cast<uint16_t>(json_member_int(params, "param3"));
        }
    }
    return n;
}

wmb_device protocol_device_row(const protocol_param& row) {
    const std::string model = row.type < kProtocolTypes ? prot[row.type] : "";
    wmb_device d;
    d.id = row.id;
    d.data_id = row.id;
    d.dev_type = "2";
    d.port = row.port;
    d.model = model;
    // The type is appended in decimal, so type 12 gives 11000012.
    d.device_id = "110000" + std::to_string(row.type);
    d.device_vendor = "WMB";
    Json::Value params(Json::objectValue);
    params["addr"] = Json::UInt(row.addr);
    params["param1"] = Json::UInt(row.param1);
    params["param2"] = Json::UInt(row.param2);
    params["param3"] = Json::UInt(row.param3);
    d.extra_para = json_compact(params);
    // Port 3, address 5 and type 4 give the name 3#5@wmbnc4.
    d.device_name = std::to_string(row.port) + "#" + std::to_string(row.addr) + "@" + model;
    return d;
}

void protocol_add_info(const protocol_param& row) {
    wmb_device d = protocol_device_row(row);
    SqliteDbHolder::Instance().ProtocolAddEvent(d);
}

void protocol_update_info(const protocol_param& row) {
    klog::debug("protocol update info %d ****************************************", row.id);
    wmb_device d = protocol_device_row(row);
    SqliteDbHolder::Instance().ProtocolUpdateModuleEvent(d);
}
