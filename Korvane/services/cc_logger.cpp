/*
 * Builds each console line completely in memory, from colour and local time to the message and
 * colour reset, then writes and flushes it. The level number indexes the style table directly, so
 * the table's order has to follow LogLevel.
 */
#include "services/cc_logger.h"

#include <sys/time.h>

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace cc {
namespace {

struct LevelStyle {
    const char* letter;
    const char* colour;
};

const LevelStyle kStyles[] = {
    {"E", "\033[31m"},  // error: red
    {"W", "\033[33m"},  // warning: yellow
    {"I", "\033[32m"},  // info: green
    {"D", "\033[34m"},  // debug: blue
};

// printf-style formatting into a string of any length.
std::string vformat(const char* format, va_list args) {
    // The measuring pass uses up its va_list, so it works on a copy and leaves args for the second
    // pass.
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // A negative n is a formatting error and 0 an empty message; both give an empty string, and
    // the log line still appears with its prefix.
    if (n <= 0) return std::string();
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), format, args);
    return std::string(buf.data(), static_cast<size_t>(n));
}

}  // namespace

std::string format_timestamp(std::time_t seconds, long microseconds) {
    std::tm t{};
    localtime_r(&seconds, &t);
    char buf[64];
    // The division cuts rather than rounds: 999999 microseconds print as 999, so the field stays
    // at three digits.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03ld", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec, microseconds / 1000);
    return buf;
}

std::string timestamp() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return format_timestamp(now.tv_sec, static_cast<long>(now.tv_usec));
}

void Logger::log(LogLevel level, const char* format, ...) const {
    const int index = static_cast<int>(level);
    if (index < 0 || index > 3 || !format) return;
    const LevelStyle& style = kStyles[index];
    std::string line = style.colour;
    line += "[" + timestamp() + "] [" + style.letter + "/" + tag_ + "] ";
    va_list args;
    va_start(args, format);
    line += vformat(format, args);
    va_end(args);
    line += "\033[0m\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

}  // namespace cc
