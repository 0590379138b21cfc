#include "app/app_service_codes.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include "core/log.h"
#include "storage/sqlite_db.h"

namespace service_code {
namespace {

uint16_t setting(Sqlite_db& db, const char* key, uint16_t fallback) {
    std::string text;
    if (!db.ConfigReadKey(key, text)) return fallback;
    if (text.empty()) {
        db.ConfigSetKey(key, std::to_string(fallback));
        return fallback;
    }
    errno = 0;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0' || text[0] == '-' || value > 0xFFFF) {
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
