/*
 * Runs a table of texts through escaped_text and compares each result with the expected log form,
 * printing the reason of the case when they differ.
 */
#include "base/escaped_text.h"

#include <gtest/gtest.h>

#include <string>

TEST(EscapedText, ControlBytesAreWrittenOutAndEverythingElseStays) {
    using namespace std::string_literals;
    // The nul case needs the s literal: it carries the length along, whereas a plain literal would
    // end at the zero byte when converted to std::string.
    struct Case {
        std::string text;
        std::string logged;
        const char* why;
    } cases[] = {
        {"Cabinet-Net 5G", "Cabinet-Net 5G", "printable ASCII stays"},
        {"", "", "empty"},
        {"ap\nKEY_REG:0x5cff forged", "ap\\nKEY_REG:0x5cff forged", "a line end cannot start a log line"},
        {"a\r\nb\tc", "a\\r\\nb\\tc", "CR, LF and tab by name"},
        {"\x1b[31mred\x7f", "\\x1B[31mred\\x7F", "escape sequences and DEL as hex"},
        {"nul\0in"s, "nul\\x00in", "a zero byte inside the text"},
        {"\x01\x1f", "\\x01\\x1F", "first and last control byte"},
        {"back\\slash", "back\\\\slash", "a backslash is doubled, so an escape stands for one byte"},
        {"充电柜", "充电柜", "UTF-8 stays"},
        {"\xb3\xe4\xb5\xe7", "\xb3\xe4\xb5\xe7", "GBK stays"},
    };
    for (const auto& c : cases) EXPECT_EQ(escaped_text(c.text), c.logged) << c.why;
}
