#include "base/log.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.h"
#include "support/forked.h"
#include "support/log_capture.h"
#include "support/process_threads.h"
#include "support/temp_dir.h"

TEST(Log, FormatsPrintfStyleAndPassesTheTextOnUnformatted) {
    LogCapture log;
    klog::info("ch %d: %s %.2f", 3, std::string("ok {}"), 1.5);
    klog::warn("%s", "{} {:x} stays as it is");
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, spdlog::level::info);
    EXPECT_EQ(lines[0].text, "ch 3: ok {} 1.50");
    EXPECT_EQ(lines[1].text, "{} {:x} stays as it is");
}

TEST(Log, AFormatThatThrowsIsLoggedAsAFormatError) {
    struct Case {
        void (*call)();
        spdlog::level::level_enum level;
    };
    const Case cases[] = {
        {[] { klog::debug("missing %d %d", 1); }, spdlog::level::err},
        {[] { klog::info("missing %d %d", 1); }, spdlog::level::err},
        {[] { klog::warn("missing %d %d", 1); }, spdlog::level::err},
        {[] { klog::error("missing %d %d", 1); }, spdlog::level::critical},
    };
    for (const auto& c : cases) {
        LogCapture log;
        c.call();
        auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, c.level);
        EXPECT_EQ(lines[0].text.rfind("[FMT_ERR] ", 0), 0u) << lines[0].text;
        EXPECT_NE(lines[0].text.find(" | raw: missing %d %d"), std::string::npos) << lines[0].text;
    }
}

TEST(Log, ANullTextArgumentIsNotACrash) {
    LogCapture log;
    const char* none = nullptr;
    klog::info("name %s", none);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].text.find("name"), std::string::npos);
}

// The plug-in's logger in a child of its own, working in a temporary folder: its log folder
// emptied while the file is closed, and the lines after that in a new log file.
TEST(Log, AClearedLogFolderIsWrittenAgainFromTheNextLine) {
    TempDir work;
    const ForkedResult r = run_forked(
        [&] {
            CwdScope cwd(work.path());
            klog::init_default_logger();
            klog::info("before the clear");
            std::thread other;
            klog::with_log_file_closed([&] {
                std::filesystem::remove_all(klog::log_folder());
                // A line of another thread waits for the file instead of going to the deleted one.
                other = std::thread([] { klog::info("during the clear"); });
            });
            other.join();
            klog::error("after the clear");
            spdlog::default_logger()->flush();
            return work.read("logs/discharger2025.log");
        },
        std::chrono::seconds(30));
    ASSERT_TRUE(r.finished) << r.report;
    EXPECT_EQ(r.report.find("before the clear"), std::string::npos) << r.report;
    EXPECT_EQ(r.report.find("=== CC Logger initialized ==="), std::string::npos) << r.report;
    EXPECT_NE(r.report.find("[info] during the clear"), std::string::npos) << r.report;
    EXPECT_NE(r.report.find("[error] after the clear"), std::string::npos) << r.report;
}

// What a crash can lose: a warning is in the file when its call returns (with the lines
// before it), and every other line within about a second, with no line after it.
TEST(Log, AWarningIsFlushedAtOnceAndEveryLineWithinASecond) {
    TempDir work;
    const ForkedResult r = run_forked(
        [&] {
            CwdScope cwd(work.path());
            klog::init_default_logger();
            const auto file = [&] { return work.read("logs/discharger2025.log"); };
            klog::info("an info line");
            klog::warn("a warning");
            const std::string after_warning = file();
            klog::info("the last line before a crash");
            const bool flushed =
                eventually([&] { return file().find("[info] the last line before a crash") != std::string::npos; });
            std::string report;
            if (after_warning.find("[info] an info line") == std::string::npos) report += "info line held back; ";
            if (after_warning.find("[warning] a warning") == std::string::npos) report += "warning held back; ";
            if (!flushed) report += "last line never written; ";
            return report.empty() ? std::string("ok") : report;
        },
        std::chrono::seconds(60));
    ASSERT_TRUE(r.finished) << r.report;
    EXPECT_EQ(r.report, "ok");
}

// The end of the once-a-second flush: what the logger held is in the file when the call
// returns, and the flusher's thread ends.
TEST(Log, EndingThePeriodicFlushWritesOutWhatIsHeldAndEndsItsThread) {
    TempDir work;
    const ForkedResult r = run_forked(
        [&] {
            CwdScope cwd(work.path());
            const size_t before = thread_count();
            klog::init_default_logger();
            const size_t with_flusher = thread_count();
            klog::info("held until a flush");
            klog::end_periodic_flush();
            const std::string file = work.read("logs/discharger2025.log");
            std::string report;
            // ThreadSanitizer may start a helper thread of its own with the flusher, and under
            // qemu-user a joined thread's task stays listed a moment longer: the flusher is seen
            // as the count going up with it and down again once it ended.
            if (with_flusher <= before) report += "no flusher thread; ";
            if (!eventually([&] { return thread_count() < with_flusher; }))
                report += "the flusher thread is still there; ";
            if (file.find("[info] held until a flush") == std::string::npos) report += "the line was held back; ";
            return report.empty() ? std::string("ok") : report;
        },
        std::chrono::seconds(30));
    ASSERT_TRUE(r.finished) << r.report;
    EXPECT_EQ(r.report, "ok");
}

TEST(Log, AMessageBelowTheLevelIsNeverFormatted) {
    LogCapture log;
    spdlog::default_logger()->set_level(spdlog::level::info);
    // Formatting this would log a format error at error level, which the level lets through.
    klog::debug("missing %d %d", 1);
    EXPECT_TRUE(log.lines().empty());
    klog::info("missing %d %d", 1);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].level, spdlog::level::err);
}

TEST(Log, SilenceHoldsBackThisThreadsLinesOnly) {
    LogCapture log;
    {
        klog::Silence quiet;
        klog::error("silenced %d", 1);
        std::thread other([] { klog::info("from another thread"); });
        other.join();
        klog::Silence not_quiet(false);
        klog::warn("still silenced");
    }
    klog::info("heard again");
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"from another thread", "heard again"}));
}

TEST(Log, TheDefaultLoggerCanBeReplacedWhileAnotherThreadLogs) {
    // Each line reaches one logger whole, whichever was the default when it began; a logger
    // replaced meanwhile lives until its line is written.
    LogCapture capture;  // restores the logger in place before the test
    std::atomic<int> reached{0};
    class Counting : public spdlog::sinks::base_sink<std::mutex> {
    public:
        explicit Counting(std::atomic<int>& n) : n_(n) {}

    protected:
        void sink_it_(const spdlog::details::log_msg&) override { ++n_; }
        void flush_() override {}

    private:
        std::atomic<int>& n_;
    };
    constexpr int kLines = 5000;
    auto counting = [&] { return std::make_shared<spdlog::logger>("swap", std::make_shared<Counting>(reached)); };
    spdlog::set_default_logger(counting());
    std::atomic<bool> logging{true};
    std::thread host([&] {
        for (int i = 0; i < kLines; ++i) klog::info("line %d", i);
        logging = false;
    });
    while (logging) spdlog::set_default_logger(counting());
    host.join();
    EXPECT_EQ(reached.load(), kLines);
}
