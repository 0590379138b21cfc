// The codes of the about page's service field and the hidden key counts that arm the
// backend access code, kept together in this one place. A code is compared as a number
// and never reaches a shell. The codes are key/value settings, so that a cabinet's
// service can change them; the values below are their defaults.
#pragma once

#include <cstdint>

namespace service_code {

// Opens the backend menu once the hidden keys have armed it.
constexpr uint16_t kBackendAccess = 48213;
// Maintenance codes.
constexpr uint16_t kRestartSoftware = 27;
constexpr uint16_t kReboot = 39;
constexpr uint16_t kClearDatabases = 7316;
constexpr uint16_t kOpenNetworkPage = 5826;

// Armed: the two toggles (hidden keys 32 and 34) on and the two counters (keys 33 and 35)
// at exactly these counts.
constexpr uint8_t kArmCount1 = 3;
constexpr uint8_t kArmCount3 = 2;

struct Codes {
    uint16_t backend_access = kBackendAccess;
    uint16_t restart_software = kRestartSoftware;
    uint16_t reboot = kReboot;
    uint16_t clear_databases = kClearDatabases;
    uint16_t open_network_page = kOpenNetworkPage;
};

// The setting of each code, "service_code_<name>"; a missing or empty setting is stored
// with its default, a setting that is no number of 0..65535 is logged and the default used.
Codes configured();

}  // namespace service_code
