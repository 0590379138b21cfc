// Device-protocol scans over the host's registry and the key/value configuration.
#include <iostream>
#include <string>

#include "base/json_text.h"
#include "base/log.h"
#include "storage/sqlite_db.h"
#include "storage/sqlite_db_frame.h"

using storage::Connection;
using storage::DbFile;
using storage::ErrorLine;

namespace {

// Row limit for a registry scan: 65535, the same ceiling registry_count puts on the registry
// counts. Rows past it in id order take no part in the look-ups below.
constexpr int kScanRows = 0xFFFF;
constexpr int kBackendChannels = 6;
constexpr int kBackendRow = 1;  // the one backend row the settings pages keep
// The voltage limits of each backend channel 1..6.
struct BackendVoltages {
    // Pointers to members, so that a channel number worked out at run time can pick a field of any
    // backend row.
    uint16_t wmb_backend_event::*vol_max;
    uint16_t wmb_backend_event::*vol_min;
};
#define VOLTAGES(N) \
    { &wmb_backend_event::ch##N##_vol_max, &wmb_backend_event::ch##N##_vol_min }
// Zero-based: entry 0 holds channel 1 and entry 5 holds channel 6, so a channel number needs 1
// taken off before it indexes here.
constexpr BackendVoltages kBackendVoltages[kBackendChannels] = {VOLTAGES(1), VOLTAGES(2), VOLTAGES(3),
                                                                VOLTAGES(4), VOLTAGES(5), VOLTAGES(6)};
#undef VOLTAGES
// When a key has several rows, the lowest id wins. Reading and setting share this clause and
// therefore work on the same row.
const char* const kFirstOfKey = "WHERE \"key\"=? ORDER BY \"id\"";

// The parameters of one charger-model registry row.
struct ModuleParams {
    // For discharge modules the tens give the level: 20 to 29 belong to level 2.
    int addr;
    int param1;
    // 1 is counted as charging and 0 as discharging; a row with another value matches neither.
    int param2;
    // The low byte is used as a backend channel number when looking up the upper voltage.
    int param3;
};

// Walks the charger-model rows ("wmbcharger" prefix) in id order, handing each row's
// parameters to `visit` until it returns false. A row whose extra_para is not a JSON object
// is skipped: its values are unknown, and another row's must not stand in for them.
template <class Visit>
void scan_modules(Sqlite_db& db, Visit&& visit) {
    // The whole list is read before the first visit, and the lock taken by run is released by
    // then. A visitor therefore runs outside the transaction.
    for (const auto& row : db.ProtocolGetList(0, kScanRows)) {
        // Comparing at most ten characters makes this a prefix test; a model shorter than the
        // prefix simply differs.
        if (!row || row->model.compare(0, 10, "wmbcharger") != 0) continue;
        Json::Value params;
        if (!json_parse_object(row->extra_para, params)) {
            klog::warn("device %d: extra_para is not a JSON object, row skipped", row->id);
            continue;
        }
        const ModuleParams p{json_member_int(params, "addr"), json_member_int(params, "param1"),
                             json_member_int(params, "param2"), json_member_int(params, "param3")};
        if (!visit(p)) break;
    }
}

bool is_discharge_of(const ModuleParams& p, E_DSG_MODULE_LEVEL level) {
    return p.param2 == 0 && p.addr / 10 == static_cast<int>(level);
}

}  // namespace

// The visitor returns true for each row so that the scan reaches the end; returning false would
// stop the count at the first match.
int Sqlite_db::ProtocolGetChgNum() {
    int n = 0;
    scan_modules(*this, [&](const ModuleParams& p) {
        if (p.param2 == 1) ++n;
        return true;
    });
    return n;
}

int Sqlite_db::ProtocolGetDsgNum(E_DSG_MODULE_LEVEL level) {
    int n = 0;
    scan_modules(*this, [&](const ModuleParams& p) {
        if (is_discharge_of(p, level)) ++n;
        return true;
    });
    return n;
}

// Takes param1 of the lowest-id charging row at address 1 and stops there. Despite the name no
// maximum is computed; 0 means no such row was found.
int Sqlite_db::ProtocolGetChgProtocolMaxCur() {
    int cur = 0;
    scan_modules(*this, [&](const ModuleParams& p) {
        if (p.addr != 1 || p.param2 != 1) return true;
        cur = p.param1;
        return false;
    });
    return cur;
}

// Same first-match rule as for charging, but the row is chosen by level, so the address may be any
// of that level's ten. Each visited row is logged up to and including the match.
int Sqlite_db::ProtocolGetDsgProtocolMaxCur(E_DSG_MODULE_LEVEL level) {
    int cur = 0;
    scan_modules(*this, [&](const ModuleParams& p) {
        klog::info("ProtocolGetDsgProtocolMaxCur addr:%d param1:%d param2:%d param3:%d", p.addr, p.param1, p.param2,
                   p.param3);
        if (!is_discharge_of(p, level)) return true;
        cur = p.param1;
        return false;
    });
    return cur;
}

// Works in two steps: the registry gives a channel number for the level, then the backend row
// gives that channel's vol_max. The two reads are separate transactions.
int Sqlite_db::ProtocolGetDsgProtocolUpperLimitVoltage(E_DSG_MODULE_LEVEL level) {
    int channel = 0;
    scan_modules(*this, [&](const ModuleParams& p) {
        if (!is_discharge_of(p, level)) return true;
        // Narrowing keeps the low byte: 258 becomes channel 2, and 256 becomes 0, which is then
        // handled like a missing module.
        channel = static_cast<uint8_t>(p.param3);
        return false;
    });
    klog::info("ProtocolGetDsgProtocolUpperLimitVoltage 获取放电机组类型编号为：%d", channel);

    // The backend row of this database; without one every limit reads zero.
    wmb_backend_event backend{};
    if (const auto row = BackendGetEvent(kBackendRow))
        backend = *row;
    else
        klog::error("iface_db_read_backend: no backend row %d, settings kept", kBackendRow);
    if (channel == 0) {
        // No module found: the last configured channel.
        for (; channel < kBackendChannels; ++channel) {
            // The index runs one behind the channel number, so at the first zero vol_max it equals
            // the last configured channel. With channels 1 and 2 set and 3 zero, the loop stops at
            // 2; with all six set it ends at 6; with none it stays 0 and is rejected below.
            const BackendVoltages& v = kBackendVoltages[channel];
            if (backend.*v.vol_max == 0) break;
            klog::debug("i :%d vol_max:%d vol_min:%d", channel, backend.*v.vol_max, backend.*v.vol_min);
        }
    }
    if (channel < 1 || channel > kBackendChannels) {
        klog::warn("ProtocolGetDsgProtocolUpperLimitVoltage: channel %d outside 1..%d, no upper voltage", channel,
                   kBackendChannels);
        return 0;
    }
    const int vol_max = backend.*kBackendVoltages[channel - 1].vol_max;
    klog::info("ProtocolGetDsgProtocolUpperLimitVoltage 获取放电机组类型编号为：%d 上限电压为：%d", channel - 1,
               vol_max);
    return vol_max;
}

bool Sqlite_db::ConfigReadKey(const std::string& key, std::string& value) {
    std::string found;
    // Asks for a write transaction although it mostly reads, because a missing key is inserted.
    // Taking the write lock before the select keeps another connection from adding the same key in
    // between.
    const bool done =
        run(DbFile::main, 1, true, ErrorLine::out_both("GetConfigKey: odb::exception", "GetConfigKey: std::exception"),
            [&](Connection& c) {
                auto row = storage::select_first<qtxdevice_config>(c, kFirstOfKey, {key});
                if (row) {
                    found = row->value;
                    return;
                }
                qtxdevice_config fresh;
                fresh.key = key;
                storage::insert_row(c, fresh);
                found.clear();
            });
    // The caller's string changes after a successful commit and is left as it was on failure. An
    // absent key yields an empty value and true.
    if (done) value = found;
    return done;
}

// An empty result can mean an empty value, a key just created or a failed read; ConfigReadKey
// tells the failure apart.
std::string Sqlite_db::ConfigGetKey(std::string key) {
    std::string value;
    return ConfigReadKey(key, value) ? value : std::string();
}

bool Sqlite_db::ConfigSetKey(std::string key, std::string value) {
    // An operator's setting is worth the saving frame's attempts: one busy time-out alone is
    // lost to any longer write of the host's.
    return run(DbFile::main, kSaveAttempts, true,
               ErrorLine::out_both("SetConfigKey: odb::exception", "SetConfigKey: std::exception"), [&](Connection& c) {
                   auto row = storage::select_first<qtxdevice_config>(c, kFirstOfKey, {key});
                   if (row) {
                       row->value = value;
                       storage::update_row(c, *row);
                   } else {
                       qtxdevice_config fresh;
                       fresh.key = key;
                       fresh.value = value;
                       storage::insert_row(c, fresh);
                   }
               });
}
