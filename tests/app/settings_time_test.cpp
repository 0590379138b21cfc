// The date and time page: the entries set the system clock, the hardware clock (both through
// the board runner, which records them) and the panel's clock; the tick shows the time.
#include <ctime>

#include "base/clock.h"
#include "settings_fixture.h"
#include "support/board_fixtures.h"

namespace {

using DateTime = SettingsPages;

// Types dates and times into the panel page and compares the recorded board commands, the popup
// and the panel clock with values worked out here. local_epoch and clock_writes build the expected
// command text from calendar fields, so the zone in force when they run matters. The table rows
// depend on one another, because a time entry is joined to the date entered before it. The last
// test goes the other way and checks what a tick writes to the panel.
std::time_t local_epoch(int y, int mo, int d, int h, int mi, int s) {
    std::tm t{};
    t.tm_year = y - 1900, t.tm_mon = mo - 1, t.tm_mday = d, t.tm_hour = h, t.tm_min = mi, t.tm_sec = s;
    // -1 lets mktime find out from the zone whether summer time applies; 0 would deny it.
    t.tm_isdst = -1;
    return std::mktime(&t);
}

std::string clock_writes(std::time_t when, const char* rtc_time) {
    // The system clock comes first and the hardware clock second; the comparison fails if they are
    // swapped.
    return "settimeofday " + std::to_string(static_cast<long long>(when)) + "\nrtc-set /dev/rtc0 " + rtc_time + "\n";
}

TEST_F(DateTime, EntriesSetTheThreeClocksOrAreRefused) {
    // A zone east of UTC: the hardware clock takes the local time, not UTC.
    TzScope zone("CST-8");
    struct Case {
        uint16_t addr;
        const char* text;
        const char* rtc_written;  // nullptr: refused
        PanelEmulator::Clock panel;
    };
    // Keep the first two rows in this order: 23;59;59 is expected on 2024-02-29, the date just
    // entered, while a date entry sets midnight. The refused rows cover a missing leap day, a
    // wrong separator, a year past the range, hour 24 and a one-digit hour.
    const std::vector<Case> cases = {
        {SET_DATE_INPUT_VP, "2024.02.29", "2024-02-29 00:00:00", {2024, 2, 29, 0, 0, 0}},
        {SET_TIME_INPUT_VP, "23;59;59", "2024-02-29 23:59:59", {2024, 2, 29, 23, 59, 59}},
        {SET_DATE_INPUT_VP, "2000.01.01", "2000-01-01 00:00:00", {2000, 1, 1, 0, 0, 0}},
        {SET_DATE_INPUT_VP, "2023.02.29", nullptr, {}},
        {SET_DATE_INPUT_VP, "2024-02-29", nullptr, {}},
        {SET_DATE_INPUT_VP, "2101.01.01", nullptr, {}},
        {SET_TIME_INPUT_VP, "24;00;00", nullptr, {}},
        {SET_TIME_INPUT_VP, "9;05;00", nullptr, {}},
        {SET_TIME_INPUT_VP, "09:05:00", nullptr, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Empties the command record, so that a refused entry can be checked as having written
        // nothing.
        commands();
        clear_popup();
        log.clear();
        const PanelEmulator::Clock before = panel->clock();
        entry_on(PAGE_10_SET_TIME, c.addr, c.text);
        if (c.rtc_written) {
            const PanelEmulator::Clock& p = c.panel;
            EXPECT_EQ(commands(),
                      clock_writes(local_epoch(p.year, p.month, p.day, p.hour, p.minute, p.second), c.rtc_written));
            EXPECT_EQ(trimmed(popup()), "设置成功");
            const PanelEmulator::Clock now = panel->clock();
            EXPECT_EQ(std::vector<int>({now.year, now.month, now.day, now.hour, now.minute, now.second}),
                      std::vector<int>({p.year, p.month, p.day, p.hour, p.minute, p.second}));
        } else {
            EXPECT_EQ(commands(), "");
            EXPECT_EQ(trimmed(popup()), "设置失败");
            EXPECT_TRUE(panel->clock() == before);
            EXPECT_EQ(log.texts(spdlog::level::warn), std::vector<std::string>{"parse date to rtc failed"});
        }
    }
}

TEST_F(DateTime, ATimeBeforeAnyDateTakesToday) {
    entry_on(PAGE_10_SET_TIME, SET_TIME_INPUT_VP, "08;30;00");
    const std::tm today = kclock::local_tm(kclock::wall_now());
    char expected[64];
    std::snprintf(expected, sizeof expected, "%04d-%02d-%02d 08:30:00", today.tm_year + 1900, today.tm_mon + 1,
                  today.tm_mday);
    // Looks only for the hardware clock part; the epoch in the other command is not compared.
    EXPECT_NE(commands().find(std::string("rtc-set /dev/rtc0 ") + expected), std::string::npos);
    EXPECT_EQ(trimmed(popup()), "设置成功");
}

TEST_F(DateTime, OnlyTheTwoEntriesOfThePageAreTaken) {
    commands();
    // The text is a valid date of 10 characters, so only the address can be the reason for
    // ignoring it.
    gbk_input_set_date_time_callback(0x5A20, const_cast<char*>("2024.02.29"), 10);
    gbk_input_set_date_time_callback(0x5B00, const_cast<char*>("2024.02.29"), 10);
    sync();
    EXPECT_EQ(commands(), "");
    EXPECT_EQ(popup(), "");
}

TEST_F(DateTime, TheTickShowsDateAndTimeOnThePage) {
    iface_tick t{};
    iface_tick_set_date(&t, "2025-03-07 14:05:09");
    // The blank is where the text is split: the page gets the two halves, the global field the
    // whole.
    tick(t, PAGE_10_SET_TIME);
    EXPECT_EQ(text(DATE_SHOW_VP, 16), "2025-03-07");
    EXPECT_EQ(text(TIME_SHOW_VP, 16), "14:05:09");
    EXPECT_EQ(text(GLOBAL_DATETIME_VP, 21), "2025-03-07 14:05:09");

    // A text that does not split into date and time leaves the page as it was.
    log.clear();
    iface_tick_set_date(&t, "garbled");
    tick(t, PAGE_10_SET_TIME);
    EXPECT_EQ(text(DATE_SHOW_VP, 16), "2025-03-07");
    EXPECT_TRUE(log.contains("日期时间格式解析失败"));

    // On another page only the global text follows.
    iface_tick_set_date(&t, "2025-03-08 00:00:01");
    tick(t, PAGE_11_SET_SYSTEM);
    EXPECT_EQ(text(DATE_SHOW_VP, 16), "2025-03-07");
    EXPECT_EQ(text(GLOBAL_DATETIME_VP, 21), "2025-03-08 00:00:01");
}

}  // namespace
