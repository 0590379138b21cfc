/*
 * Checks the helpers that read system facts or run system commands, using planted files and
 * recorded command lines in a temporary board root. A command succeeds when an answer file for it
 * exists under commands, and what that file holds is what the command prints; the log of command
 * lines then shows exactly what was asked of the shell. Processor usage needs two samples at
 * different moments, so a fake clock swaps the file during the wait. The disk usage of a real file
 * system and the build stamp vary by machine, so those are checked for range and shape.
 */
#include <gtest/gtest.h>

#include "services/util.h"
#include "support/board_fixtures.h"
#include "support/fake_clock.h"

namespace {

// Each helper runs twice, first without and then with its answer file. The status is passed on as
// it is: 127 is what a shell answers for a command it cannot find.
TEST_F(BoardRootTest, RestartAndRebootRunTheirCommandAndAnswerItsStatus) {
    struct Case {
        int (*run)();
        const char* command;
        const char* answer_file;  // present: status 0; absent: 127
    } cases[] = {
        {util_restart_software_qtxk, "/opt/script/kill-qtx.sh", "commands/kill-qtx.sh.out"},
        {util_restart_hardware_reboot, "reboot", "commands/reboot.out"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.run(), 127) << c.command << " not found";
        root.write(c.answer_file, "");
        EXPECT_EQ(c.run(), 0) << c.command;
    }
    // The log holds each command twice because the attempts that ended in 127 are recorded too.
    EXPECT_EQ(commands(), "/opt/script/kill-qtx.sh\n/opt/script/kill-qtx.sh\nreboot\nreboot\n");
}

// Keys must match in full, so VERSION_ID replaces neither ID nor VERSION. Single and double quotes
// are both removed, the order of the lines does not matter, and the last of two ID lines wins. An
// ID that is empty once its quotes are gone counts as missing.
TEST_F(BoardRootTest, OsInfoJoinsIdAndVersionWithoutQuotes) {
    struct Case {
        const char* file;
        const char* info;
    } cases[] = {
        {"NAME=\"Cabinet OS\"\nID=\"buildroot\"\nVERSION_ID=2022.02\nVERSION='2022.02.1 (lts)'\n",
         "buildroot 2022.02.1 (lts)"},
        {"VERSION=\"1\"\nID=first\nID=second\n", "second 1"},
        {"ID=debian\nVERSION_ID=\"12\"\n", "Error: Could not find ID or VERSION in /etc/os-release"},
        {"VERSION=\"12\"\n", "Error: Could not find ID or VERSION in /etc/os-release"},
        {"ID=\"\"\nVERSION=\"12\"\n", "Error: Could not find ID or VERSION in /etc/os-release"},
    };
    for (const auto& c : cases) {
        root.write("etc/os-release", c.file);
        EXPECT_EQ(util_get_os_info(), c.info) << c.file;
    }
}

// No file is planted, so each helper shows its own answer for a failed read: an error text, an
// empty string, -1.0 or 0.0. Callers can tell a failed RAM reading from a real one, but a
// processor usage of 0.0 may mean either.
TEST_F(BoardRootTest, MissingBoardFilesGiveTheirEmptyAnswers) {
    EXPECT_EQ(util_get_os_info(), "Error: Could not open /etc/os-release");
    EXPECT_EQ(util_get_hostname(), "");
    EXPECT_EQ(util_get_kernel_version(), "");
    EXPECT_EQ(util_get_ram_usage(), -1.0);
    EXPECT_EQ(util_get_cpu_usage(0), 0.0);
}

// Only the first line counts, and blanks, tabs and the carriage return around it are dropped. A
// line of blanks gives the same empty name as an empty file.
TEST_F(BoardRootTest, HostnameIsTheTrimmedFirstLine) {
    struct Case {
        const char* file;
        const char* name;
    } cases[] = {
        {"M41max\n", "M41max"},
        {" \tcabinet-01 \r\nsecond\n", "cabinet-01"},
        {"   \n", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        root.write("etc/hostname", c.file);
        EXPECT_EQ(util_get_hostname(), c.name) << c.file;
    }
}

// The release is found by its position among the words, so a line with fewer than three words
// gives an empty string.
TEST_F(BoardRootTest, KernelVersionIsTheThirdWord) {
    struct Case {
        const char* file;
        const char* release;
    } cases[] = {
        {"Linux version 5.10.110-rt63 (builder@host) (gcc 10.3) #1 SMP PREEMPT\n", "5.10.110-rt63"},
        {"Linux version\n", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        root.write("proc/version", c.file);
        EXPECT_EQ(util_get_kernel_version(), c.release) << c.file;
    }
}

// A clock whose sleep puts the second processor sample in place, as time passing would.
class StatClock : public FakeClock {
public:
    // The folder is held by reference and must outlive the clock; the text of the second sample is
    // copied in.
    StatClock(const TempDir& root, std::string after) : root_(root), after_(std::move(after)) {}
    void sleep_for(std::chrono::milliseconds d) override {
        // The base class does the bookkeeping that sleeps() reports, so it must still be called.
        // The file is replaced after it and before the helper wakes to read again.
        FakeClock::sleep_for(d);
        root_.write("proc/stat", after_);
    }

private:
    const TempDir& root_;
    std::string after_;
};

// Usage is the growth of the total minus the growth of idle and iowait, divided by the growth of
// the total. In the first case user, system, irq and steal each grow by 100, giving 400 of 1000.
// Identical samples have no growth to divide by and answer 0.0.
TEST_F(BoardRootTest, CpuUsageIsTheBusyShareBetweenTwoSamples) {
    struct Case {
        const char* before;
        const char* after;
        double usage;
        const char* why;
    } cases[] = {
        // total 1000 -> 2000, idle + iowait 800 -> 1400: 400 of 1000 busy.
        {"cpu  100 0 100 700 100 0 0 0 0 0\ncpu0 1 1 1 1 1 1 1 1\n",
         "cpu  200 0 200 1300 100 100 0 100 0 0\ncpu0 1 1 1 1 1 1 1 1\n", 40.0, "steal and irq count as busy"},
        {"cpu  10 20 30 40 50 60 70 80\n", "cpu  10 20 30 40 50 60 70 80\n", 0.0, "identical samples"},
        {"cpu  0 0 0 100 0 0 0 0\n", "cpu  0 0 0 200 100 0 0 0\n", 0.0, "idle and iowait only"},
        {"intr 1 2 3\n", "intr 4 5 6\n", 0.0, "no cpu line"},
    };
    for (const auto& c : cases) {
        root.write("proc/stat", c.before);
        // The helper is not given this clock: while the object lives, it is the one the helper
        // sleeps on. It must exist before the call, and each round gets a new one with an empty
        // list of sleeps.
        StatClock clock(root, c.after);
        EXPECT_DOUBLE_EQ(util_get_cpu_usage(100), c.usage) << c.why;
        // Stops the test here if the count is wrong, because the next line reads the first entry.
        // One wait is expected even when the samples have no cpu line.
        ASSERT_EQ(clock.sleeps().size(), 1u);
        EXPECT_EQ(clock.sleeps()[0], std::chrono::milliseconds(100));
    }
}

// Used memory is the total less free, buffers and cached, as a share of the total: 1000 - 200 -
// 100 - 300 leaves 400, or 40 percent, and MemAvailable plays no part. A zero figure counts as not
// yet known, so reading goes on; SwapCached must not then pass for Cached. In the third case the
// later MemFree of 900 would make the result negative if reading did not stop.
TEST_F(BoardRootTest, RamUsageTakesTheFourFiguresLineByLine) {
    struct Case {
        const char* file;
        double usage;
        const char* why;
    } cases[] = {
        {"MemTotal:  1000 kB\nMemFree:  200 kB\nMemAvailable: 700 kB\nBuffers: 100 kB\nCached: 300 kB\n", 40.0,
         "all four"},
        {"MemTotal: 1000 kB\nMemFree: 500 kB\nBuffers: 0 kB\nCached: 250 kB\nSwapCached: 99 kB\nHugePages_Total: 0\n",
         25.0, "zero buffers: read to the end"},
        {"MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 100 kB\nCached: 100 kB\nMemFree: 900 kB\n", 70.0,
         "stops once all four are known"},
        {"MemTotal: 1000 kB\nMemFree: 400 kB\n", 60.0, "buffers and cache missing"},
        {"MemFree: 400 kB\nBuffers: 1 kB\n", -1.0, "no total"},
        {"MemTotal: 0 kB\nMemFree: 0 kB\n", -1.0, "zero total"},
    };
    for (const auto& c : cases) {
        root.write("proc/meminfo", c.file);
        EXPECT_DOUBLE_EQ(util_get_ram_usage(), c.usage) << c.why;
    }
}

// df prints a heading first, so awk takes the fifth column of the second line, and -P keeps a file
// system on one line. The percent sign is dropped from the number. A missing command and an empty
// answer both give -1.0.
TEST_F(BoardRootTest, RomUsageShellReadsTheDfUseColumn) {
    EXPECT_EQ(util_get_rom_usage_shell("/opt"), -1.0) << "df not found: nothing read";
    root.write("commands/df.out", "37%\n");
    EXPECT_DOUBLE_EQ(util_get_rom_usage_shell("/opt"), 37.0);
    root.write("commands/df.out", "");
    EXPECT_EQ(util_get_rom_usage_shell("/opt"), -1.0) << "nothing read";
    EXPECT_EQ(commands(),
              "df -P /opt | awk 'NR==2 {print $5}'\n"
              "df -P /opt | awk 'NR==2 {print $5}'\n"
              "df -P /opt | awk 'NR==2 {print $5}'\n");
}

// A path with special characters goes inside single quotes, where the shell gives no character but
// the quote a meaning. A quote within the path ends the quoted part, adds an escaped quote and
// opens a new part, so it's becomes 'it'\''s'. A plain path such as /opt stays unquoted.
TEST_F(BoardRootTest, RomUsageShellQuotesAPathTheShellWouldReadAsCode) {
    root.write("commands/df.out", "5%\n");
    EXPECT_DOUBLE_EQ(util_get_rom_usage_shell("/mnt/usb disk"), 5.0);
    util_get_rom_usage_shell("/opt;reboot");
    util_get_rom_usage_shell("/mnt/it's");
    EXPECT_EQ(commands(),
              "df -P '/mnt/usb disk' | awk 'NR==2 {print $5}'\n"
              "df -P '/opt;reboot' | awk 'NR==2 {print $5}'\n"
              "df -P '/mnt/it'\\''s' | awk 'NR==2 {print $5}'\n");
}

TEST_F(BoardRootTest, RomUsageOfAFileSystemIsAPercentOrMinusOne) {
    // This asks the real file system of the machine running the test, so only the range can be
    // known in advance.
    const double usage = util_get_rom_usage("/");
    EXPECT_GE(usage, 0.0);
    EXPECT_LE(usage, 100.0);
    EXPECT_EQ(util_get_rom_usage("/no/such/folder"), -1.0);
}

// The compiler pads a one-digit day with a blank, as in "Jan  1 2026", and the stamp needs a zero
// there: 20260101.
TEST(UtilBuildStamp, ComesFromTheCompilerDateAndTime) {
    struct Case {
        const char* date;
        const char* time;
        const char* stamp;
    } cases[] = {
        {"Jan  1 2026", "00:00:00", "20260101-000000"},
        {"Feb 29 2024", "07:08:09", "20240229-070809"},
        {"Sep 15 2025", "12:34:56", "20250915-123456"},
        {"Dec 31 1999", "23:59:58", "19991231-235958"},
    };
    for (const auto& c : cases) EXPECT_EQ(util_format_build_stamp(c.date, c.time), c.stamp) << c.date;
    // Turning the digits into d leaves a pattern of eight, a dash and six that holds on whatever
    // day the code is built.
    std::string shape = util_get_so_version();
    for (char& ch : shape)
        if (ch >= '0' && ch <= '9') ch = 'd';
    EXPECT_EQ(shape, "dddddddd-dddddd") << util_get_so_version();
    // The pattern alone would accept month 00 or 99, so the two digits after the year are checked
    // as a number.
    const int month = std::stoi(util_get_so_version().substr(4, 2));
    EXPECT_GE(month, 1);
    EXPECT_LE(month, 12);
}

}  // namespace
