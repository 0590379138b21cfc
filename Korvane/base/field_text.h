// Fixed-size text fields of records, which need not hold their terminating zero.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

// The field's text up to its first zero byte, or the whole field when it has none.
template <size_t N>
std::string field_text(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}
