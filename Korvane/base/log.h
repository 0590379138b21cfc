// The plug-in's log calls: printf-style formatting, then the finished text to the default
// logger. A format that throws is logged as "[FMT_ERR] {} | raw: {}" instead, at critical
// when the message itself was an error and at error otherwise. A message below the
// logger's level is dropped before it is formatted.
#pragma once

#include <fmt/printf.h>
#include <spdlog/spdlog.h>

#include <exception>
#include <functional>
#include <memory>

namespace klog {

// The default logger, held for the length of one line: start may replace it while other
// threads log, and the line keeps the logger it began with.
std::shared_ptr<spdlog::logger> current_logger();
// Whether this thread's lines are silenced (Silence below).
bool silenced();

void log_text(spdlog::logger& logger, spdlog::level::level_enum level, const std::string& text);
void log_format_error(spdlog::logger& logger, spdlog::level::level_enum level, const char* what,
                      const char* raw_format);

template <typename... Args>
void log(spdlog::level::level_enum level, const char* format, const Args&... args) {
    if (silenced()) return;
    const std::shared_ptr<spdlog::logger> logger = current_logger();
    if (!logger->should_log(level)) return;
    std::string text;
    try {
        text = fmt::sprintf(format, args...);
    } catch (const std::exception& e) {
        log_format_error(*logger, level, e.what(), format);
        return;
    }
    log_text(*logger, level, text);
}

template <typename... Args>
void debug(const char* format, const Args&... args) {
    log(spdlog::level::debug, format, args...);
}
template <typename... Args>
void info(const char* format, const Args&... args) {
    log(spdlog::level::info, format, args...);
}
template <typename... Args>
void warn(const char* format, const Args&... args) {
    log(spdlog::level::warn, format, args...);
}
template <typename... Args>
void error(const char* format, const Args&... args) {
    log(spdlog::level::err, format, args...);
}

// Silences every line this thread logs while the object lives. A switch-off that is retried
// every second uses it so that the drivers' and the relay's lines of each refused attempt
// do not flood the log; the channel logs its own line for the retries instead.
class Silence {
public:
    explicit Silence(bool on = true);
    ~Silence();
    Silence(const Silence&) = delete;
    Silence& operator=(const Silence&) = delete;

private:
    bool on_;
};

// Installs the default logger "cc_logger": a colour console sink and the rotating file
// "logs/discharger2025.log", level debug, flushed on every warning and error and at least once
// a second. On failure prints
// "Log init failed: ..." and leaves the library's built-in logger in place.
void init_default_logger();
// Writes out what every logger holds and ends the once-a-second flush (its thread joined):
// the end of the controller whose start installed the logger. The logger stays the default;
// a line below warn is then written out when it is next flushed.
void end_periodic_flush();

// The folder of the log file, relative to the working directory: "logs".
const char* log_folder();
// Runs `work` with the log file closed and then opens "logs/discharger2025.log" anew, so
// that a log folder that `work` empties is written again from its next line on, never into
// a deleted file. Lines logged meanwhile by other threads wait for the file; `work` itself
// must not log. Without the default logger `work` just runs.
void with_log_file_closed(const std::function<void()>& work);

}  // namespace klog
