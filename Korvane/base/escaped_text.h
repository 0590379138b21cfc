// Texts that came from outside (panel entries, supplicant and modem replies, device-list
// texts) as they may be logged: every control byte is written out, so that no such text can
// end a log line early or forge the next one.
#pragma once

#include <string>
#include <string_view>

// The text with "\n", "\r" and "\t" for those bytes, "\xNN" (two upper-case hex digits) for
// every other byte below 0x20 and for 0x7F, and "\\" for a backslash, so that an escape in
// the log always stands for one byte. Every other byte, UTF-8 or GBK included, stays as it is.
std::string escaped_text(std::string_view text);
