// The board seams: paths under the board root, and the runner that records instead of
// starting anything when a board root is set.
#include "base/board.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>

#include "support/board_fixtures.h"
#include "support/temp_dir.h"

TEST(BoardPath, PrefixesAbsolutePathsWithTheRoot) {
    {
        // The closing slash of the root is not doubled in the results, and relative or empty paths
        // stay as they are.
        BoardRootScope scope("/tmp/board/");
        EXPECT_EQ(board::path("/dev/tolvexSP005"), "/tmp/board/dev/tolvexSP005");
        EXPECT_EQ(board::path("/proc/mounts"), "/tmp/board/proc/mounts");
        EXPECT_EQ(board::path("logs/x.log"), "logs/x.log");
        EXPECT_EQ(board::path(""), "");
    }
    unsetenv("KORVANE_ROOT");
    EXPECT_EQ(board::path("/proc/mounts"), "/proc/mounts");
}

TEST(BoardRunner, RecordsCommandsAndAnswersFromTheRoot) {
    TempDir root;
    BoardRootScope scope(root.path());
    // The answer file goes by the program name alone: the whole df pipeline below is answered from
    // df.out.
    root.write("commands/df.out", "37%\n");

    auto df = board::run_shell_capture("df -P /opt | awk 'NR==2 {print $5}'");
    EXPECT_TRUE(df.started);
    EXPECT_EQ(df.exit_status, 0);
    EXPECT_EQ(df.output, "37%\n");

    auto reboot = board::run_shell("reboot");
    EXPECT_TRUE(reboot.started);
    EXPECT_EQ(reboot.exit_status, 127);  // no answer file: the program is not on this board

    auto s40 = board::run_program({"/etc/init.d/S40network", "restart"});
    EXPECT_EQ(s40.exit_status, 127);
    std::tm t{};
    // Years count from 1900 and months from 0, so 126 and 11 give 2026-12.
    t.tm_year = 126;
    t.tm_mon = 11;
    t.tm_mday = 27;
    t.tm_hour = 9;
    EXPECT_EQ(board::set_rtc("/dev/rtc0", t), 0);
    EXPECT_EQ(board::set_system_clock(1767225600), 0);

    EXPECT_EQ(root.read("commands.log"),
              "df -P /opt | awk 'NR==2 {print $5}'\n"
              "reboot\n"
              "/etc/init.d/S40network restart\n"
              "rtc-set /dev/rtc0 2026-12-27 09:00:00\n"
              "settimeofday 1767225600\n");
}

TEST(BoardRunner, WithoutARootProgramsReallyRun) {
    unsetenv("KORVANE_ROOT");
    auto r = board::run_shell_capture("printf 'a b'; exit 3");
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exit_status, 3);
    EXPECT_EQ(r.output, "a b");
    EXPECT_EQ(board::run_program({"/bin/sh", "-c", "exit 4"}).exit_status, 4);
    {
        // The message comes from the child after its exec has failed, hence the capture of
        // descriptor 2 around the call.
        StdCapture err(STDERR_FILENO);
        EXPECT_EQ(board::run_program({"/nonexistent/program"}).exit_status, 127);
        EXPECT_EQ(err.text(), "execl failed, errno=" + std::to_string(ENOENT) + "\n");
    }
}

TEST(BoardRunner, AChildKeepsOnlyTheStandardDescriptorsAndWritesItsNote) {
    unsetenv("KORVANE_ROOT");
    TempDir dir;
    const int inherited = ::open(dir.write("open-file", "x").c_str(), O_RDONLY);  // no close-on-exec
    // Descriptors 0 to 2 are meant to stay open, so the check needs a higher one.
    ASSERT_GE(inherited, 3);
    // The shell looks into its own descriptor table and exits with 0 only if the number is absent
    // there.
    const std::string check = "test ! -e /proc/self/fd/" + std::to_string(inherited);
    board::CommandResult r;
    {
        StdCapture out(STDOUT_FILENO);
        r = board::run_program({"/bin/sh", "-c", check}, true, "child note\n");
        EXPECT_EQ(out.text(), "child note\n");
    }
    ::close(inherited);
    EXPECT_EQ(r.exit_status, 0) << "descriptor " << inherited << " reached the program";
    EXPECT_GT(r.pid, 0);

    // With false the call returns without the exit status, which wait_program collects by pid.
    const board::CommandResult started = board::run_program({"/bin/sh", "-c", "exit 5"}, false);
    ASSERT_TRUE(started.started);
    ASSERT_GT(started.pid, 0);
    const board::CommandResult ended = board::wait_program(started.pid);
    EXPECT_EQ(ended.exit_status, 5);
    EXPECT_EQ(ended.pid, started.pid);
    // To waitpid, -1 would mean any child; here it has to be turned down.
    EXPECT_FALSE(board::wait_program(-1).started);
}

TEST(BoardRunner, ProgramNameTable) {
    // Leading blanks and directories are dropped, and the name ends at a blank or a pipe sign.
    const std::pair<const char*, const char*> cases[] = {
        {"df -P /", "df"}, {"  /opt/script/kill-qtx.sh", "kill-qtx.sh"}, {"ps|grep udhcpc", "ps"}, {"reboot", "reboot"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(board::program_name(c.first), c.second) << c.first;
}
