/*
 * Runs both directions through convert(): text for the panel is strict and throws at the first
 * refused byte, text from the panel is lenient and shows a '?' instead.
 */
#include "panel_text.h"

#include <iconv.h>

#include <cerrno>
#include <stdexcept>

namespace {

// Converts in whole; a byte sequence the converter refuses is skipped byte by byte with
// replacement appended, or, without a replacement, refuses the conversion.
bool convert(const char* to, const char* from, const std::string& in, std::string& out, const char* replacement) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    char* src = const_cast<char*>(in.data());
    size_t src_left = in.size();
    bool ok = true;
    while (src_left > 0) {
        char buf[256];
        char* dst = buf;
        size_t dst_left = sizeof buf;
        const size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
        out.append(buf, static_cast<size_t>(dst - buf));
        // E2BIG means just that buf is full: src has moved on, so the loop continues with an empty
        // buffer.
        if (r != static_cast<size_t>(-1) || errno == E2BIG) continue;
        // A sequence cut off at the end of the input lands here too.
        if (!replacement) {
            ok = false;
            // Leaves the loop instead of returning, so that iconv_close still runs.
            break;
        }
        out += replacement;
        ++src;
        --src_left;
    }
    iconv_close(cd);
    return ok;
}

}  // namespace

std::string gbk_from_utf8(const std::string& utf8) {
    std::string out;
    if (!convert("GBK", "UTF-8", utf8, out, nullptr)) throw std::invalid_argument("\"" + utf8 + "\" has no GBK form");
    return out;
}

std::string utf8_from_gbk(const std::string& gbk) {
    std::string out;
    convert("UTF-8", "GBK", gbk, out, "?");
    return out;
}
