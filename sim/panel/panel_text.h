// The panel's text encoding, GBK, to and from UTF-8, in which scenario files and terminals
// write.
#pragma once

#include <string>

// Throws std::invalid_argument when the text is not UTF-8 or has a character without a GBK
// form.
std::string gbk_from_utf8(const std::string& utf8);
// Bytes that are no GBK come out as '?'.
std::string utf8_from_gbk(const std::string& gbk);
