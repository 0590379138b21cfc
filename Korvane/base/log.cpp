/*
 * Builds the default logger from a console sink and a rotating file sink, and supplies the parts
 * that the log templates call. Each log call checks this thread's silence counter, takes the
 * current logger, formats, and hands the result to log_text, or to log_format_error when
 * formatting throws. The file sink is also kept in g_file_sink, so that with_log_file_closed can
 * close it without going through the logger; that works only after init_default_logger has
 * succeeded.
 */
#include "base/log.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

namespace klog {

namespace {

constexpr const char* kLogFolder = "logs";
constexpr const char* kLogFile = "logs/discharger2025.log";
constexpr size_t kLogFileSize = 2 * 1024 * 1024;
// Counts the rotated files beside the one being written, so the folder holds up to 11 files of 2
// MiB, about 22 MiB.
constexpr size_t kLogFiles = 10;
constexpr std::chrono::seconds kFlushPeriod{1};

// The rotating log file behind a lock of its own, so that it can be closed while its folder
// is emptied and opened again afterwards.
class ReopenableFileSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    // Throws like the rotating file sink when the file cannot be opened.
    explicit ReopenableFileSink(const std::string& pattern) {
        // Must come before open_file(), which clones formatter_ for the new file.
        formatter_ = std::make_unique<spdlog::pattern_formatter>(pattern);
        file_ = open_file();
    }

    // mutex_ is the lock the base sink takes for every line and flush, so other threads wait here;
    // it is not recursive, so a line logged by `work` would block on its own thread.
    void with_closed(const std::function<void()>& work) {
        std::lock_guard<std::mutex> lock(mutex_);
        file_.reset();
        work();
        try {
            file_ = open_file();
        } catch (const spdlog::spdlog_ex& e) {
            // Goes to stderr because a log call would need the lock held here. file_ stays null,
            // and lines for the file are dropped until a later reopening succeeds.
            std::fprintf(stderr, "Log file reopen failed: %s\n", e.what());
        }
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        if (file_) file_->log(msg);
    }
    void flush_() override {
        if (file_) file_->flush();
    }
    // Keeps the formatter and gives the file a clone, so that a file opened later is written in
    // the same pattern.
    void set_formatter_(std::unique_ptr<spdlog::formatter> formatter) override {
        formatter_ = std::move(formatter);
        if (file_) file_->set_formatter(formatter_->clone());
    }

private:
    // The single-threaded sink is enough: after construction it is used only under mutex_.
    std::unique_ptr<spdlog::sinks::rotating_file_sink_st> open_file() const {
        auto file = std::make_unique<spdlog::sinks::rotating_file_sink_st>(kLogFile, kLogFileSize, kLogFiles);
        file->set_formatter(formatter_->clone());
        return file;
    }

    std::unique_ptr<spdlog::sinks::rotating_file_sink_st> file_;
};

std::mutex g_file_sink_mutex;  // guards g_file_sink
std::shared_ptr<ReopenableFileSink> g_file_sink;

// A count and not a flag, so that the end of an inner Silence leaves an outer one in force.
thread_local int t_silenced = 0;
}  // namespace

std::shared_ptr<spdlog::logger> current_logger() { return spdlog::default_logger(); }

bool silenced() { return t_silenced > 0; }

Silence::Silence(bool on) : on_(on) {
    if (on_) ++t_silenced;
}

Silence::~Silence() {
    if (on_) --t_silenced;
}

void log_text(spdlog::logger& logger, spdlog::level::level_enum level, const std::string& text) {
    // Passed as a finished string, so braces in the text are not read as a format.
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
        // A throw here skips the installation below, so the previous default logger and
        // g_file_sink stay.
        auto file = std::make_shared<ReopenableFileSink>("[%Y-%m-%d %H:%M:%S.%e] [%l] %v");
        auto logger = std::make_shared<spdlog::logger>("cc_logger", spdlog::sinks_init_list{console, file});
        {
            std::lock_guard<std::mutex> lock(g_file_sink_mutex);
            g_file_sink = file;
        }
        spdlog::drop("cc_logger");
        spdlog::set_default_logger(logger);
        spdlog::set_level(spdlog::level::debug);
        // A crash loses at most the last second: every warning is written out at once, and
        // every other line within a second.
        spdlog::flush_on(spdlog::level::warn);
        spdlog::flush_every(kFlushPeriod);
        info("=== CC Logger initialized ===");
    } catch (const spdlog::spdlog_ex& e) {
        std::printf("Log init failed: %s\n", e.what());
    }
}

void end_periodic_flush() {
    spdlog::flush_every(std::chrono::seconds::zero());  // no interval: the flusher's thread ends
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
}

const char* log_folder() { return kLogFolder; }

void with_log_file_closed(const std::function<void()>& work) {
    // The copy keeps the sink alive while `work` runs without g_file_sink_mutex held.
    std::shared_ptr<ReopenableFileSink> file;
    {
        std::lock_guard<std::mutex> lock(g_file_sink_mutex);
        file = g_file_sink;
    }
    if (file)
        file->with_closed(work);
    else
        work();
}

}  // namespace klog
