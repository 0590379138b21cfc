/*
 * Reads the five service codes from the settings database through one helper that falls back to a
 * built-in default, so the caller gets a full set whatever the database holds.
 */
#include "app/app_service_codes.h"

#include <string>

#include "base/log.h"
#include "records/iface_settings.h"
#include "storage/sqlite_db.h"

namespace service_code {
namespace {

uint16_t setting(Sqlite_db& db, const char* key, uint16_t fallback) {
    std::string text;
    if (!db.ConfigReadKey(key, text)) return fallback;
    // Only a successful read of an empty text writes the default back; a failed read leaves the
    // database alone.
    if (text.empty()) {
        db.ConfigSetKey(key, std::to_string(fallback));
        return fallback;
    }
    unsigned long value = 0;
    // The range is checked before the cast, which would turn 65537 into 1.
    if (!config_number(text, value) || value > 0xFFFF) {
        klog::error("service code setting %s is no code, the default is used", key);
        return fallback;
    }
    return static_cast<uint16_t>(value);
}

}  // namespace

Codes configured() {
    Sqlite_db& db = SqliteDbHolder::Instance();
    Codes c;
    c.backend_access = setting(db, "service_code_backend", kBackendAccess);
    c.restart_software = setting(db, "service_code_restart", kRestartSoftware);
    c.reboot = setting(db, "service_code_reboot", kReboot);
    c.clear_databases = setting(db, "service_code_clear", kClearDatabases);
    c.open_network_page = setting(db, "service_code_network", kOpenNetworkPage);
    return c;
}

}  // namespace service_code
