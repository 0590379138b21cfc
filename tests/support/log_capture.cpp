/*
 * Swaps spdlog's default logger for one that writes to a sink in memory. Messages logged through
 * the default logger reach sink_it_(), and the queries search a copy of the stored lines, so
 * logging can go on in other threads meanwhile.
 */
#include "support/log_capture.h"

class LogCapture::Sink : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<LogLine> copy() {
        // This is the base sink's mutex, which spdlog holds while it calls sink_it_(); that method
        // must therefore not lock it again.
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    void reset() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        // The payload is only a view of the caller's buffer, hence the copy. It is the bare
        // message, without the time or level a pattern would add.
        lines_.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}

private:
    std::vector<LogLine> lines_;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()), previous_(spdlog::default_logger()) {
    auto logger = std::make_shared<spdlog::logger>("capture", sink_);
    // A new logger starts at info and would drop debug and trace messages.
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
}

LogCapture::~LogCapture() { spdlog::set_default_logger(previous_); }

std::vector<LogLine> LogCapture::lines() const { return sink_->copy(); }

std::vector<std::string> LogCapture::texts(spdlog::level::level_enum level) const {
    std::vector<std::string> out;
    for (const auto& l : lines())
        if (level == spdlog::level::off || l.level == level) out.push_back(l.text);
    return out;
}

bool LogCapture::contains(const std::string& fragment) const { return count(fragment) > 0; }

size_t LogCapture::count(const std::string& fragment) const {
    size_t n = 0;
    for (const auto& l : lines())
        if (l.text.find(fragment) != std::string::npos) ++n;
    return n;
}

void LogCapture::clear() { sink_->reset(); }
