/*
 * Checks the helpers that parse, format and set dates and times. Parsers work on records filled
 * with marker values, so each test sees both what was stored and what was left alone. Tests that
 * depend on the present time fix the time zone and use a fake clock, which makes the local time a
 * constant. Setting the system time is checked through the recorded commands, so the machine's own
 * clock is not changed.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "services/iface_tick.h"
#include "services/util.h"
#include "support/board_fixtures.h"
#include "support/fake_clock.h"

namespace {

// A record whose every field differs from what a parse stores, to see what was touched.
dwin_rtc sentinel_rtc() { return dwin_rtc{1999, 77, 77, 77, 77, 77, 77}; }

// Compares whole records at once, so a change to a field that a test does not name is noticed too.
bool same(const dwin_rtc& a, const dwin_rtc& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct DateCase {
    const char* text;
    bool ok;
    // Read only when the date is accepted; the zeros in the refused cases are fillers.
    int year, month, day;
    const char* why;
};

// The text must have the exact form of four, two and two digits between dots, and the year must
// lie in 2000 to 2100. The range contains both century rules: 2000 is a leap year because 400
// divides it, 2100 is not.
TEST(UtilParseDate, AcceptsRealDatesOnlyAndClearsTheTimeOfDay) {
    const DateCase cases[] = {
        {"2024.02.29", true, 2024, 2, 29, "leap year"},
        {"2023.02.29", false, 0, 0, 0, "common year"},
        {"2000.02.29", true, 2000, 2, 29, "divisible by 400"},
        {"2100.02.29", false, 0, 0, 0, "divisible by 100 only"},
        {"2000.01.01", true, 2000, 1, 1, "first year"},
        {"2100.12.31", true, 2100, 12, 31, "last year"},
        {"1999.12.31", false, 0, 0, 0, "before 2000"},
        {"2101.01.01", false, 0, 0, 0, "after 2100"},
        {"2024.04.30", true, 2024, 4, 30, "last day of a short month"},
        {"2024.04.31", false, 0, 0, 0, "past the end of a short month"},
        {"2024.13.01", false, 0, 0, 0, "month 13"},
        {"2024.00.10", false, 0, 0, 0, "month 0"},
        {"2024.05.00", false, 0, 0, 0, "day 0"},
        {"2024.1.05", false, 0, 0, 0, "one-digit month"},
        {"2024.01.5", false, 0, 0, 0, "one-digit day"},
        {"2024-01-05", false, 0, 0, 0, "dashes"},
        {"2024.01.05 ", false, 0, 0, 0, "trailing blank"},
        {"", false, 0, 0, 0, "empty"},
    };
    for (const auto& c : cases) {
        dwin_rtc rtc = sentinel_rtc();
        EXPECT_EQ(util_parse_date_to_rtc(c.text, &rtc), c.ok ? 1 : 0) << c.text << ": " << c.why;
        if (c.ok) {
            EXPECT_EQ(rtc.year, c.year) << c.text;
            EXPECT_EQ(rtc.month, c.month) << c.text;
            EXPECT_EQ(rtc.day, c.day) << c.text;
            // The four fields start at 77, so a sum of zero shows that the parse cleared them.
            EXPECT_EQ(rtc.hour + rtc.minute + rtc.second + rtc.week, 0) << c.text;
        } else {
            EXPECT_TRUE(same(rtc, sentinel_rtc())) << c.text << ": a refused date leaves the record unchanged";
        }
    }
    dwin_rtc rtc = sentinel_rtc();
    EXPECT_EQ(util_parse_date_to_rtc(nullptr, &rtc), 0);
    EXPECT_EQ(util_parse_date_to_rtc("2024.02.29", nullptr), 0);
}

struct TimeCase {
    const char* text;
    bool ok;
    int hour, minute, second;
};

// The fields are separated by semicolons, so the usual colons are refused. Each field needs
// exactly two digits.
TEST(UtilParseTime, AcceptsTwoDigitFieldsInRangeAndTouchesOnlyTheTime) {
    const TimeCase cases[] = {
        {"23;59;59", true, 23, 59, 59}, {"00;00;00", true, 0, 0, 0},   {"24;00;00", false, 0, 0, 0},
        {"12;60;00", false, 0, 0, 0},   {"12;00;60", false, 0, 0, 0},  {"23:59:59", false, 0, 0, 0},
        {"1;2;3", false, 0, 0, 0},      {"12;34;567", false, 0, 0, 0}, {"", false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        dwin_rtc rtc = sentinel_rtc();
        EXPECT_EQ(util_parse_time_to_rtc(c.text, &rtc), c.ok ? 1 : 0) << c.text;
        // Starts from the same markers as the parsed record. On success just the three time fields
        // may differ, so the date and weekday must survive; on failure nothing may differ.
        dwin_rtc expected = sentinel_rtc();
        if (c.ok) {
            expected.hour = static_cast<uint8_t>(c.hour);
            expected.minute = static_cast<uint8_t>(c.minute);
            expected.second = static_cast<uint8_t>(c.second);
        }
        EXPECT_TRUE(same(rtc, expected)) << c.text;
    }
    dwin_rtc rtc = sentinel_rtc();
    EXPECT_EQ(util_parse_time_to_rtc(nullptr, &rtc), 0);
}

// 2026-01-01 00:00:00 UTC, read in a zone eight hours east.
class LocalClockTest : public ::testing::Test {
protected:
    // In this notation the number is what must be added to local time to get UTC, so -8 lies east
    // of Greenwich and midnight UTC reads as 08:00.
    TzScope zone{"CST-8"};
    FakeClock clock;
};

TEST_F(LocalClockTest, SystemTimeIsTheLocalTimeNow) {
    char buf[32];
    std::memset(buf, 'x', sizeof buf);
    // The result is the length of the text, 10 for the date, a blank and 8 for the time, without
    // the NUL.
    EXPECT_EQ(util_get_system_time(buf), 19);
    EXPECT_STREQ(buf, "2026-01-01 08:00:00");
    EXPECT_EQ(buf[20], 'x') << "writes at most 21 bytes";
}

TEST_F(LocalClockTest, CurrentTimeIsTheSameTextInTwentyOneBytes) {
    char buf[32];
    std::memset(buf, 'x', sizeof buf);
    getCurrentTime(buf);
    EXPECT_STREQ(buf, "2026-01-01 08:00:00");
    // The text ends with its NUL at index 19; this helper writes one more zero after it, so a
    // caller must provide 21 bytes, not 20.
    EXPECT_EQ(buf[20], '\0');
    EXPECT_EQ(buf[21], 'x') << "writes 21 bytes";
}

// The date comes from the text and the time of day from the clock: 08:00:00 local plus 5:45:30
// gives 13:45:30. Years count from 1900 and months from 0, so 2024 is 124 and February is 1.
TEST_F(LocalClockTest, DateParseKeepsTheLocalTimeOfDay) {
    clock.advance(std::chrono::seconds(5 * 3600 + 45 * 60 + 30));  // 13:45:30 local
    std::tm t{};
    ASSERT_EQ(util_date_parse("2024.02.29", &t), 1);
    EXPECT_EQ(t.tm_year, 124);
    EXPECT_EQ(t.tm_mon, 1);
    EXPECT_EQ(t.tm_mday, 29);
    EXPECT_EQ(t.tm_hour, 13);
    EXPECT_EQ(t.tm_min, 45);
    EXPECT_EQ(t.tm_sec, 30);
    EXPECT_EQ(t.tm_wday, 4) << "normalised: 2024-02-29 is a Thursday";
    // Days of the year also count from 0: 31 in January plus 28 before the 29th.
    EXPECT_EQ(t.tm_yday, 59);
    // The value -1 leaves the question of summer time to a later conversion of this record.
    EXPECT_EQ(t.tm_isdst, -1);

    // A marker year shows that a refused date is not partly stored.
    std::tm untouched{};
    untouched.tm_year = 99;
    EXPECT_EQ(util_date_parse("2023.02.29", &untouched), 0);
    EXPECT_EQ(untouched.tm_year, 99);
    EXPECT_EQ(util_date_parse(nullptr, &t), 0);
    EXPECT_EQ(util_date_parse("2024.02.29", nullptr), 0);
}

// The counterpart of the date parse: the time comes from the text and the day from the clock, here
// Thursday, 1 January 2026.
TEST_F(LocalClockTest, TimeParseUsesTodaysLocalDate) {
    std::tm t{};
    ASSERT_EQ(util_time_parse("21;09;10", &t), 1);
    EXPECT_EQ(t.tm_year, 126);
    EXPECT_EQ(t.tm_mon, 0);
    EXPECT_EQ(t.tm_mday, 1);
    EXPECT_EQ(t.tm_wday, 4);
    EXPECT_EQ(t.tm_yday, 0);
    EXPECT_EQ(t.tm_hour, 21);
    EXPECT_EQ(t.tm_min, 9);
    EXPECT_EQ(t.tm_sec, 10);
    EXPECT_EQ(t.tm_isdst, -1);
    EXPECT_EQ(util_time_parse("24;00;00", &t), 0);
    EXPECT_EQ(util_time_parse(nullptr, &t), 0);
}

class UtilSetSystemTime : public BoardRootTest {
protected:
    // With no offset, the seconds sent to the clock and the text sent to the RTC describe the same
    // hour and can be checked by eye.
    TzScope zone{"UTC0"};
};

TEST_F(UtilSetSystemTime, SetsTheClockAndTheRtcThroughTheRunner) {
    std::tm t{};
    t.tm_year = 126;
    t.tm_mon = 2;
    t.tm_mday = 4;
    t.tm_hour = 5;
    t.tm_min = 6;
    t.tm_sec = 67;   // normalised into the next minute
    t.tm_isdst = 1;  // ignored: the zone decides
    EXPECT_EQ(util_set_system_time(&t), 1);
    // 67 seconds after 05:06 is 05:07:07. Both commands must carry the normalised value, and the
    // system clock is set before the RTC.
    EXPECT_EQ(commands(), "settimeofday 1772600827\nrtc-set /dev/rtc0 2026-03-04 05:07:07\n");
    EXPECT_EQ(t.tm_sec, 67) << "the caller's record is not changed";
}

TEST_F(UtilSetSystemTime, RefusesANullTime) {
    StdCapture err(STDERR_FILENO);
    EXPECT_EQ(util_set_system_time(nullptr), 0);
    EXPECT_NE(err.text().find("Invalid input time pointer"), std::string::npos);
    // The refusal comes before any command, so neither clock is touched.
    EXPECT_EQ(commands(), "");
}

// Fractions and left-over seconds are cut, never rounded up: 7559.90 s is two hours and 359 s,
// which makes 5 minutes. Hours do not wrap at a day, so 90061 s gives 25 hours and 1 minute.
TEST_F(BoardRootTest, UptimeSplitsIntoWholeHoursAndMinutes) {
    struct Case {
        const char* text;
        int hours, minutes;
    } cases[] = {
        {"7559.90 1234.00\n", 2, 5},
        {"59.99 1.00\n", 0, 0},
        {"3600.00 0\n", 1, 0},
        {"90061.5 0\n", 25, 1},
    };
    for (const auto& c : cases) {
        root.write("proc/uptime", c.text);
        // Starting at -1 tells a written zero from an output that was never set.
        int hours = -1, minutes = -1;
        util_get_system_uptime(&hours, &minutes);
        EXPECT_EQ(hours, c.hours) << c.text;
        EXPECT_EQ(minutes, c.minutes) << c.text;
    }
}

// The helper returns nothing, so callers should set both outputs beforehand if they need to notice
// a failed read.
TEST_F(BoardRootTest, UptimeWithoutTheFileLeavesTheOutputs) {
    StdCapture err(STDERR_FILENO);
    int hours = 7, minutes = 8;
    util_get_system_uptime(&hours, &minutes);
    EXPECT_EQ(hours, 7);
    EXPECT_EQ(minutes, 8);
    EXPECT_NE(err.text().find("Failed to open /proc/uptime"), std::string::npos);
}

}  // namespace
