/*
 * Copies the text byte by byte and replaces control bytes and backslashes with visible escapes.
 */
#include "base/escaped_text.h"

std::string escaped_text(std::string_view text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative, pass the test for below 0x20
        // and be escaped, breaking UTF-8 text.
        const auto byte = static_cast<unsigned char>(c);
        switch (byte) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\\':
                // Doubling keeps a backslash followed by n in the input distinct from a real line
                // feed.
                out += "\\\\";
                break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    out += "\\x";
                    // The high half comes first: 0x1B becomes "\x1B".
                    out += kHex[byte >> 4];
                    out += kHex[byte & 0xF];
                } else {
                    out += c;
                }
                break;
        }
    }
    return out;
}
