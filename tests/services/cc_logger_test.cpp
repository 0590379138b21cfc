/*
 * Checks the line a cc::Logger writes to standard output, captured around each call, and the
 * timestamp text on its own. The time in a logged line varies, so its digits are compared by
 * shape, while the formatter is fed a fixed time in a fixed zone.
 */
#include "services/cc_logger.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/board_fixtures.h"

namespace {

// The text with every digit shown as 'd'.
std::string digit_shape(std::string text) {
    for (char& ch : text)
        if (ch >= '0' && ch <= '9') ch = 'd';
    return text;
}

TEST(CcLogger, WritesOneColouredTimeStampedLinePerMessage) {
    struct Case {
        cc::LogLevel level;
        const char* colour;
        const char* letter;
    } cases[] = {
        {cc::LogLevel::Error, "\033[31m", "E"},
        {cc::LogLevel::Warning, "\033[33m", "W"},
        {cc::LogLevel::Info, "\033[32m", "I"},
        {cc::LogLevel::Debug, "\033[34m", "D"},
    };
    for (const auto& c : cases) {
        std::string line;
        {
            StdCapture out(STDOUT_FILENO);
            cc::Logger("DBG").log(c.level, "DeviceID:%d command is lost time:%ld S....", 7, 12L);
            line = out.text();
        }
        const std::string head = std::string(c.colour) + "[";
        const std::string tail =
            std::string("] [") + c.letter + "/DBG] DeviceID:7 command is lost time:12 S....\033[0m\n";
        // 23 is the length of "dddd-dd-dd dd:dd:dd.ddd". The size is asserted fatally so that the
        // substr calls below cut the line at the right places.
        ASSERT_EQ(line.size(), head.size() + 23 + tail.size()) << line;
        EXPECT_EQ(line.substr(0, head.size()), head) << c.letter;
        EXPECT_EQ(digit_shape(line.substr(head.size(), 23)), "dddd-dd-dd dd:dd:dd.ddd") << line;
        EXPECT_EQ(line.substr(head.size() + 23), tail) << c.letter;
    }
}

TEST(CcLogger, ALevelOutsideTheTableWritesNothing) {
    StdCapture out(STDOUT_FILENO);
    // Neither value may be used as a table index, be it too high or negative.
    cc::Logger("DBG").log(static_cast<cc::LogLevel>(4), "x");
    cc::Logger("DBG").log(static_cast<cc::LogLevel>(-1), "x");
    EXPECT_EQ(out.text(), "");
}

TEST(CcLogger, LongMessagesAreWrittenWhole) {
    const std::string long_text(5000, 'm');
    StdCapture out(STDOUT_FILENO);
    cc::Logger("T").log(cc::LogLevel::Info, "%s|", long_text.c_str());
    EXPECT_NE(out.text().find(long_text + "|\033[0m\n"), std::string::npos);
}

TEST(CcTimestamp, ShowsLocalTimeWithMilliseconds) {
    // The POSIX zone "CST-8" lies eight hours ahead of UTC, so 1767225600, midnight UTC, shows as
    // 08:00. Microseconds are cut, not rounded: 5999 gives .005.
    TzScope zone("CST-8");
    struct Case {
        long microseconds;
        const char* text;
    } cases[] = {
        {5000, "2026-01-01 08:00:00.005"},
        {5999, "2026-01-01 08:00:00.005"},
        {0, "2026-01-01 08:00:00.000"},
        {999999, "2026-01-01 08:00:00.999"},
    };
    for (const auto& c : cases) EXPECT_EQ(cc::format_timestamp(1767225600, c.microseconds), c.text);
}

}  // namespace
