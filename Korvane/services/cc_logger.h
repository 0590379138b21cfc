// A small printf-style console logger: coloured, time-stamped lines on standard output,
// apart from the plug-in's main log. Made on the spot with a tag for one message.
#pragma once

#include <ctime>
#include <string>

namespace cc {

enum class LogLevel : int { Error = 0, Warning = 1, Info = 2, Debug = 3 };

// The local time now as "YYYY-MM-DD hh:mm:ss.mmm".
std::string timestamp();
// The same text for a moment given as seconds since 1970 and microseconds.
std::string format_timestamp(std::time_t seconds, long microseconds);

class Logger {
public:
    explicit Logger(const std::string& tag) : tag_(tag) {}

    // Writes "<colour>[<timestamp>] [<letter>/<tag>] <message>\033[0m\n" to standard
    // output in one write, so lines of concurrent callers stay whole. A level outside
    // 0..3 writes nothing.
    void log(LogLevel level, const char* format, ...) const __attribute__((format(printf, 3, 4)));

private:
    std::string tag_;
};

}  // namespace cc
