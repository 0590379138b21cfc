/*
 * Builds the process's default logger and hands finished text to whichever logger the caller
 * passes in. Separately it keeps a count per thread of active Silence objects, which silenced()
 * reports; the functions here that write lines do not consult it themselves.
 */
#include "core/log.h"

#include <cstdio>
#include <memory>

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

namespace klog {

namespace {
thread_local int t_silenced = 0;
}  // namespace

std::shared_ptr<spdlog::logger> current_logger() { return spdlog::default_logger(); }

bool silenced() { return t_silenced > 0; }

// Counting lets these objects nest: two make 2, and the end of the inner one leaves 1, still
// silenced. The count is per thread, so an object must end on the thread that made it.
Silence::Silence(bool on) : on_(on) {
    if (on_) ++t_silenced;
}

Silence::~Silence() {
    if (on_) --t_silenced;
}

void log_text(spdlog::logger& logger, spdlog::level::level_enum level, const std::string& text) {
    // Passed as a finished view, so braces in the text are not taken for a format.
    logger.log(level, spdlog::string_view_t(text.data(), text.size()));
}

void log_format_error(spdlog::logger& logger, spdlog::level::level_enum level, const char* what,
                      const char* raw_format) {
    auto fallback = level == spdlog::level::err ? spdlog::level::critical : spdlog::level::err;
    logger.log(fallback, "[FMT_ERR] {} | raw: {}", what, raw_format ? raw_format : "(null)");
}

void init_default_logger() {
    try {
        auto console = std::make_shared<spdlog::sinks::stdout_color_sink_mt>();
        console->set_pattern("[%Y-%m-%d %H:%M:%S.%e] [%^%l%$] %v");
        auto file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>("logs/discharger2025.log",
                                                                           2 * 1024 * 1024, 10);
        file->set_pattern("[%Y-%m-%d %H:%M:%S.%e] [%l] %v");
        auto logger = std::make_shared<spdlog::logger>("cc_logger", spdlog::sinks_init_list{console, file});
        // Comes after the sinks are built: if the file cannot be opened, the earlier default
        // logger is still in place.
        spdlog::drop("cc_logger");
        spdlog::set_default_logger(logger);
        spdlog::set_level(spdlog::level::debug);
        spdlog::flush_on(spdlog::level::err);
        info("=== CC Logger initialized ===");
    } catch (const spdlog::spdlog_ex& e) {
        std::printf("Log init failed: %s\n", e.what());
    }
}

}  // namespace klog
