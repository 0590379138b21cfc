/*
 * Checks the klog functions from the printf-style call to the finished line. Most tests catch the
 * lines in a LogCapture; the last one uses the real file logger in a forked child, since the
 * default logger and the working folder belong to the whole process.
 */
#include "core/log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/forked.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

TEST(Log, FormatsPrintfStyleAndPassesTheTextOnUnformatted) {
    LogCapture log;
    klog::info("ch %d: %s %.2f", 3, std::string("ok {}"), 1.5);
    // spdlog's own formatting uses braces, so the finished text must not be taken as a format
    // string a second time.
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
    // The format asks for two numbers and gets one. The failure is logged as err whatever the
    // call's level, except from error(), where it rises to critical.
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
    // Only the text around the null argument is checked; what is printed in its place is left
    // open.
    EXPECT_NE(log.lines()[0].text.find("name"), std::string::npos);
}

// The plug-in's logger in a child of its own, working in a temporary folder: its log folder
// emptied while the file is closed, and the lines after that in a new log file.
TEST(Log, AClearedLogFolderIsWrittenAgainFromTheNextLine) {
    TempDir work;
    const ForkedResult r = run_forked(
        [&] {
            // Must come before the logger is set up, because the log folder is relative to the
            // working folder.
            CwdScope cwd(work.path());
            klog::init_default_logger();
            klog::info("before the clear");
            // Declared outside the callback so that it can be joined after the file is open again.
            // A join inside would never end: the thread waits for the file, and the file for the
            // callback.
            std::thread other;
            klog::with_log_file_closed([&] {
                std::filesystem::remove_all(klog::log_folder());
                // A line of another thread waits for the file instead of going to the deleted one.
                other = std::thread([] { klog::info("during the clear"); });
            });
            other.join();
            klog::error("after the clear");
            // Pushes out buffered lines before the file is read back.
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
