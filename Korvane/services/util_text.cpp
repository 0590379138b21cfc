// UTF-8 to GBK for the panel's fonts, through iconv.
#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "base/console_line.h"
#include "services/util.h"

namespace {

// Converts the whole of in into at most room bytes at out through a converter opened and
// closed here. On return room holds the bytes left over. Running out of room fails unless
// cut_allowed, which keeps the text up to the last whole character that fitted.
bool convert_to_gbk(const char* in, char* out, size_t& room, bool cut_allowed) {
    iconv_t cd = iconv_open("GBK", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        std::perror("iconv_open failed");
        return false;
    }
    char* src = const_cast<char*>(in);
    size_t left = std::strlen(in);
    const bool ok = iconv(cd, &src, &left, &out, &room) != static_cast<size_t>(-1) || (cut_allowed && errno == E2BIG);
    if (!ok) std::perror("iconv failed");
    iconv_close(cd);
    return ok;
}

}  // namespace

int util_utf8_to_gbk(const char* in, char* out, unsigned out_size) {
    if (!in || !out || out_size == 0) {
        ConsoleLine(std::cerr) << "Invalid input parameters";
        return -1;
    }
    size_t room = out_size - 1;
    if (!convert_to_gbk(in, out, room, false)) return -1;
    out[out_size - 1 - room] = '\0';
    return 0;
}

int util_utf8_to_gbk_size(const char* in, char* out, unsigned out_size, unsigned short max_out) {
    if (!in || !out || out_size == 0 || max_out == 0) {
        ConsoleLine(std::cerr) << "Invalid input parameters";
        return -1;
    }
    if (max_out >= out_size) {
        ConsoleLine(std::cerr) << "gbk_out_len exceeds buffer size";
        return -1;
    }
    size_t room = max_out;
    if (!convert_to_gbk(in, out, room, true)) return -1;
    const int written = static_cast<int>(max_out - room);
    out[written] = '\0';
    return written;
}
