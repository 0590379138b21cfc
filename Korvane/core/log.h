// The plug-in's log calls: printf-style formatting, then the finished text to the default
// logger. A format that throws is logged as "[FMT_ERR] {} | raw: {}" instead, at critical
// when the message itself was an error and at error otherwise.
#pragma once

#include <fmt/printf.h>
#include <spdlog/spdlog.h>

#include <exception>
#include <functional>

namespace klog {

void log_text(spdlog::level::level_enum level, const std::string& text);
void log_format_error(spdlog::level::level_enum level, const char* what, const char* raw_format);

template <typename... Args>
void log(spdlog::level::level_enum level, const char* format, const Args&... args) {
    std::string text;
    try {
        text = fmt::sprintf(format, args...);
    } catch (const std::exception& e) {
        log_format_error(level, e.what(), format);
        return;
    }
    log_text(level, text);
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

// Installs the default logger "cc_logger": a colour console sink and the rotating file
// "logs/discharger2025.log", level debug, flushed on errors. On failure prints
// "Log init failed: ..." and leaves the library's built-in logger in place.
void init_default_logger();

// The folder of the log file, relative to the working directory: "logs".
const char* log_folder();
// Runs `work` with the log file closed and then opens "logs/discharger2025.log" anew, so
// that a log folder that `work` empties is written again from its next line on, never into
// a deleted file. Lines logged meanwhile by other threads wait for the file; `work` itself
// must not log. Without the default logger `work` just runs.
void with_log_file_closed(const std::function<void()>& work);

}  // namespace klog
