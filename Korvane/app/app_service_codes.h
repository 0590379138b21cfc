// The codes of the about page's service field and the hidden key counts that arm the
// backend access code, kept together in this one place. A code is compared as a number
// and never reaches a shell.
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

}  // namespace service_code
