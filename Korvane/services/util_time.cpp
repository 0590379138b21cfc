// Clock and date utilities: system time text, uptime, the panel's date and time entries,
// and setting the system clock and the RTC.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>

#include "base/board.h"
#include "base/clock.h"
#include "base/console_line.h"
#include "services/util.h"

namespace {

// Century years are leap only when divisible by 400: 2000 has a 29 February, 2100, the last year
// parse_date lets through, has none.
bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // month must already lie in 1..12, because it indexes the table directly; parse_date tests
    // that first.
    return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

// "YYYY.MM.DD" with year 2000..2100 and a day that exists in that month.
bool parse_date(const char* text, int& year, int& month, int& day) {
    // The fixed length and separator positions come first because %d alone would take fields of
    // other widths, such as "2024.2.3".
    if (!text || std::strlen(text) != 10 || text[4] != '.' || text[7] != '.') return false;
    if (std::sscanf(text, "%d.%d.%d", &year, &month, &day) != 3) return false;
    if (year < 2000 || year > 2100 || month < 1 || month > 12) return false;
    // 2024.02.30 gets this far and fails here, since days_in_month gives 29.
    return day >= 1 && day <= days_in_month(year, month);
}

// "HH;MM;SS" with hour 0..23, minute and second 0..59.
bool parse_time(const char* text, int& hour, int& minute, int& second) {
    if (!text || std::strlen(text) != 8 || text[2] != ';' || text[5] != ';') return false;
    if (std::sscanf(text, "%d;%d;%d", &hour, &minute, &second) != 3) return false;
    return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

}  // namespace

int util_get_system_time(char* buf) {
    const std::tm now = kclock::local_tm(kclock::wall_now());
    // buf must have room for 21 bytes. A four-digit year gives 19 characters and the terminator,
    // so the usual result is 19.
    return static_cast<int>(std::strftime(buf, 21, "%Y-%m-%d %H:%M:%S", &now));
}

void util_get_system_uptime(int* hours, int* minutes) {
    std::ifstream in(board::path("/proc/uptime"));
    if (!in) {
        std::perror("Failed to open /proc/uptime");
        return;
    }
    double seconds = 0.0;
    // On this return, as when the file cannot be opened, the caller's values stay as they were.
    if (!(in >> seconds) || seconds < 0.0) return;
    const long whole = static_cast<long>(seconds);
    if (hours) *hours = static_cast<int>(whole / 3600);
    // An uptime of 93784 s gives 26 hours and 3 minutes; hours are not wrapped into days.
    if (minutes) *minutes = static_cast<int>(whole % 3600 / 60);
}

int util_parse_date_to_rtc(const char* text, dwin_rtc* rtc) {
    int year, month, day;
    if (!rtc || !parse_date(text, year, month, day)) return 0;
    rtc->year = static_cast<uint16_t>(year);
    rtc->month = static_cast<uint8_t>(month);
    rtc->day = static_cast<uint8_t>(day);
    // This clears the time fields, so when date and time go into the same rtc, the date has to be
    // parsed first.
    rtc->hour = rtc->minute = rtc->second = rtc->week = 0;
    return 1;
}

int util_parse_time_to_rtc(const char* text, dwin_rtc* rtc) {
    int hour, minute, second;
    if (!rtc || !parse_time(text, hour, minute, second)) return 0;
    rtc->hour = static_cast<uint8_t>(hour);
    rtc->minute = static_cast<uint8_t>(minute);
    rtc->second = static_cast<uint8_t>(second);
    return 1;
}

int util_date_parse(const char* text, std::tm* out) {
    int year, month, day;
    if (!out || !parse_date(text, year, month, day)) return 0;
    // Starting from the current local time keeps the time of day while the date is replaced.
    std::tm t = kclock::local_tm(kclock::wall_now());
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_isdst = -1;
    const std::time_t when = std::mktime(&t);
    if (when == static_cast<std::time_t>(-1)) return 0;
    *out = kclock::local_tm(when);
    // Daylight saving is left open again, so a caller may change the fields before the next
    // mktime.
    out->tm_isdst = -1;
    return 1;
}

int util_time_parse(const char* text, std::tm* out) {
    int hour, minute, second;
    if (!out || !parse_time(text, hour, minute, second)) return 0;
    std::tm t = kclock::local_tm(kclock::wall_now());
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    *out = t;
    return 1;
}

int util_set_system_time(const std::tm* t) {
    if (!t) {
        ConsoleLine(std::cerr) << "Invalid input time pointer";
        return 0;
    }
    // mktime normalises the fields and fills in the weekday; working on a copy leaves the caller's
    // value alone and gives set_rtc the completed one.
    std::tm copy = *t;
    copy.tm_isdst = -1;
    const std::time_t when = std::mktime(&copy);
    if (when == static_cast<std::time_t>(-1)) {
        std::perror("mktime error");
        return 0;
    }
    // The system clock goes first and is not put back if the RTC step fails, so a result of 0 can
    // still mean a changed system clock.
    if (board::set_system_clock(when) != 0) {
        std::perror("settimeofday error");
        return 0;
    }
    switch (board::set_rtc("/dev/rtc0", copy)) {
        case 0:
            return 1;
        case -1:
            std::perror("open /dev/rtc0 failed");
            return 0;
        default:
            std::perror("RTC_SET_TIME failed");
            return 0;
    }
}
