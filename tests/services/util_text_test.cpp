/*
 * Checks the conversion of UTF-8 text to GBK in its two forms. One must convert the whole text or
 * fail and answers 0 or -1; the other cuts the text to a byte limit and answers the number of
 * bytes written. Output buffers are filled with x beforehand, so the comparison, which runs one
 * byte past the text, proves that the terminating NUL was written. Failures are checked by their
 * standard error text as well as by their result.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "services/util.h"
#include "support/board_fixtures.h"

namespace {

// Twelve Chinese characters, two GBK bytes each.
const char kTwelve[] = "充电柜通道一二三四五六七";
const std::string kTwelveGbk =
    "\xB3\xE4\xB5\xE7\xB9\xF1\xCD\xA8\xB5\xC0\xD2\xBB\xB6\xFE\xC8\xFD\xCB\xC4\xCE\xE5\xC1\xF9\xC6\xDF";

// The size counts the NUL: two characters take four GBK bytes and fit in 5, and the twelve take 24
// and fit in 25. Empty text needs a size of 1.
TEST(UtilUtf8ToGbk, ConvertsAndTerminatesWhenTheWholeTextFits) {
    struct Case {
        const char* in;
        unsigned out_size;
        std::string gbk;
    } cases[] = {
        {"中文", 16, "\xD6\xD0\xCE\xC4"}, {"中文", 5, "\xD6\xD0\xCE\xC4"},  // exactly the room of out_size - 1
        {"A1 中", 8, "A1 \xD6\xD0"},      {"", 1, ""},
        {kTwelve, 25, kTwelveGbk},
    };
    for (const auto& c : cases) {
        char out[64];
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(util_utf8_to_gbk(c.in, out, c.out_size), 0) << c.in;
        EXPECT_EQ(std::string(out, c.gbk.size() + 1), c.gbk + std::string(1, '\0')) << c.in;
    }
}

// The first call is one byte short, since a size of 4 leaves room for three bytes of text. The
// second has a byte that cannot occur in UTF-8, and the valid "ab" before it does not save the
// call.
TEST(UtilUtf8ToGbk, FailsWhenTheTextDoesNotFitOrIsNotUtf8) {
    StdCapture err(STDERR_FILENO);
    char out[16];
    EXPECT_EQ(util_utf8_to_gbk("中文", out, 4), -1) << "needs five bytes with the NUL";
    EXPECT_EQ(util_utf8_to_gbk("ab\xFF", out, sizeof out), -1);
    EXPECT_NE(err.text().find("iconv failed"), std::string::npos);
}

TEST(UtilUtf8ToGbk, RefusesMissingBuffers) {
    StdCapture err(STDERR_FILENO);
    char out[4];
    EXPECT_EQ(util_utf8_to_gbk("a", nullptr, 4), -1);
    EXPECT_EQ(util_utf8_to_gbk("a", out, 0), -1);
    EXPECT_EQ(util_utf8_to_gbk(nullptr, out, 4), -1);
    EXPECT_NE(err.text().find("Invalid input parameters"), std::string::npos);
}

// The limit covers the text without the NUL. With 15 bytes, seven characters fit and 14 is
// returned; with 1, none fits and the answer is 0, which is still a success.
TEST(UtilUtf8ToGbkSize, CutsAfterTheLastWholeCharacterThatFits) {
    struct Case {
        const char* in;
        unsigned short max_out;
        int written;
    } cases[] = {
        {kTwelve, 16, 16},                     // eight characters
        {kTwelve, 15, 14},                     // half a character does not fit
        {kTwelve, 1, 0},   {kTwelve, 30, 24},  // all of it
        {"abc", 16, 3},
    };
    for (const auto& c : cases) {
        char out[32];
        std::memset(out, 'x', sizeof out);
        ASSERT_EQ(util_utf8_to_gbk_size(c.in, out, sizeof out, c.max_out), c.written) << c.max_out;
        // ASCII letters have the same bytes in GBK, so this case needs no table of its own.
        const std::string expected = std::string(c.in) == "abc" ? "abc" : kTwelveGbk.substr(0, c.written);
        EXPECT_EQ(std::string(out, static_cast<size_t>(c.written) + 1), expected + std::string(1, '\0')) << c.max_out;
    }
}

// The limit must be smaller than the buffer: 16 of 16 is refused because no byte would be left for
// the NUL. A limit of 0 is refused as well, unlike a limit of 1 that merely fits no character.
TEST(UtilUtf8ToGbkSize, RefusesBadLimitsAndBadText) {
    char out[16];
    struct Case {
        const char* in;
        char* out;
        unsigned out_size;
        unsigned short max_out;
        const char* message;
    } cases[] = {
        {"a", out, 16, 16, "gbk_out_len exceeds buffer size"}, {"a", out, 16, 0, "Invalid input parameters"},
        {"a", out, 0, 8, "Invalid input parameters"},          {"a", nullptr, 16, 8, "Invalid input parameters"},
        {nullptr, out, 16, 8, "Invalid input parameters"},     {"ab\xFF", out, 16, 8, "iconv failed"},
    };
    for (const auto& c : cases) {
        StdCapture err(STDERR_FILENO);
        EXPECT_EQ(util_utf8_to_gbk_size(c.in, c.out, c.out_size, c.max_out), -1) << c.message;
        EXPECT_NE(err.text().find(c.message), std::string::npos) << c.message;
    }
}

}  // namespace
