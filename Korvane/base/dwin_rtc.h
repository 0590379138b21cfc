// Date and time as the panel clock and the system clock exchange it.
#pragma once

#include <cstdint>

#pragma pack(push, 1)
struct dwin_rtc {
    uint16_t year;  // full year
    uint8_t month;  // 1..12
    uint8_t day;    // 1..31
    uint8_t hour;   // 0..23
    uint8_t minute;
    uint8_t second;
    uint8_t week;  // 0 = Sunday .. 6
};
#pragma pack(pop)
static_assert(sizeof(dwin_rtc) == 8, "dwin_rtc is 8 bytes");
