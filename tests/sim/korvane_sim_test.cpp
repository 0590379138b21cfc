// korvane-sim, run as a program: options, a short run with the real plug-in, scenarios.
#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/command_output.h"
#include "support/temp_dir.h"
#include "tool_paths.h"

namespace {

using SimRun = CommandOutput;

// The arguments are pasted into the command line as they are, so callers pass them already split
// and in order. The redirect folds standard error into the captured output, which lets the tests
// look for error texts and status lines in one string.
SimRun korvane_sim(const std::string& args) {
    return run_command(program_command(sibling_program("korvane-sim")) + " " + args + " 2>&1");
}

// Counts overlapping matches too, because the search goes on one character after the last hit:
// "aa" is found twice in "aaa". The tests use it where a text must appear an exact number of
// times, not just at all.
size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(KorvaneSim, HelpAndBadArguments) {
    const SimRun help = korvane_sim("--help");
    EXPECT_EQ(help.status, 0);
    for (const char* option : {"--cabinet", "--scenario", "--seconds", "--workdir", "--plugin"})
        EXPECT_NE(help.output.find(option), std::string::npos) << option;

    // Status 2 answers a command line that is itself wrong, status 1 one that reads well but names
    // a file that cannot be opened. A bare --seconds lacks its value and gets the usage text,
    // while --seconds 0 has one that is out of range.
    struct Case {
        const char* args;
        int status;
        const char* says;
    } cases[] = {
        {"--bogus", 2, "unknown argument \"--bogus\""},
        {"--seconds", 2, "usage:"},
        {"--seconds 0", 2, "--seconds needs a number above 0"},
        {"--cabinet /nonexistent/cabinet.json", 1, "cannot open cabinet file /nonexistent/cabinet.json"},
    };
    for (const auto& c : cases) {
        const SimRun r = korvane_sim(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << c.args << "\n" << r.output;
    }
}

TEST(KorvaneSim, RunsThePlugInAndPrintsEachChannelEverySecond) {
    TempDir work;
    const SimRun r = korvane_sim("--seconds 2.2 --workdir " + work.path());
    ASSERT_EQ(r.status, 0) << r.output;
    // A run of 2.2 s holds two whole seconds, so each channel's line must appear exactly twice.
    // The extra 0.2 s keeps the second line clear of the end of the run without reaching a third.
    for (const char* ch : {"s ch1 idle", "s ch2 idle", "s ch3 idle"}) EXPECT_EQ(count(r.output, ch), 2u) << r.output;
    // The start-up switch-off and nothing more: the YFY channels' modules through their first
    // module, each FSB module, and the three words of each channel's relay off sequence.
    EXPECT_NE(r.output.find("korvane-sim: time is up; 13 device commands"), std::string::npos) << r.output;
    const std::string journal = work.read("journal.log");
    // These four switch-offs and the nine relay commands counted below make up the 13 device
    // commands reported in the output, so one command too many or too few shows up in the total as
    // well as here.
    for (const char* off :
         {"send 1101 53 [00 00] 5", "send 1201 58 [01 00] 5", "send 1202 58 [01 00] 5", "send 1301 53 [00 00] 5"})
        EXPECT_EQ(count(journal, off), 1u) << off << "\n" << journal;
    // Three channels with three relay words each give nine. The blank after 310 keeps a longer
    // code that begins with the same digits from being counted.
    EXPECT_EQ(count(journal, "send 1001 310 "), 9u) << journal;

    // The plug-in's own messages are looked for twice, once as present in this file and once as
    // absent from the program's output, so a redirection that merely copied them would fail.
    const std::string console = work.read("console.log");
    EXPECT_NE(console.find("Korvane.so init success ..."), std::string::npos) << console;
    EXPECT_EQ(r.output.find("Korvane.so init success"), std::string::npos) << "the plug-in's console stays in its file";
    EXPECT_EQ(console.find("Failed to get valid filtered data."), std::string::npos) << "the board sensor is readable";
    EXPECT_TRUE(std::filesystem::exists(work.file("board/sys/bus/iio/devices/iio:device1/in_temp_raw")));
    EXPECT_TRUE(std::filesystem::exists(work.file("board/proc/mounts")));
    EXPECT_TRUE(std::filesystem::exists(work.file("journal.log")));
    EXPECT_TRUE(std::filesystem::exists(work.file("logs/discharger2025.log"))) << "the plug-in ran in the work folder";
    // is_symlink examines the link itself and does not follow it, so the check holds even though
    // the simulator has ended and the link's target may be gone.
    EXPECT_TRUE(std::filesystem::is_symlink(work.file("board/dev/tolvexSP005"))) << "the panel's serial port";
    EXPECT_EQ(console.find("open dc failed"), std::string::npos) << "the display link opened the panel port";
}

// All steps work on the same copy, and each adds what the step before it stopped at: the cabinet,
// then the schema tool, then the plug-in. Their order therefore matters, and the expected texts
// also fix the order in which the program needs these things. Every expected path lies inside the
// copy, so a fallback to the build's own files would be noticed.
TEST(KorvaneSim, ACopyFindsTheSchemaToolThePlugInAndItsDataBesideItself) {
    namespace fs = std::filesystem;
    TempDir copy;
    fs::create_directories(copy.file("bin"));
    fs::create_directories(copy.file("lib"));
    fs::copy_file(sibling_program("korvane-sim"), copy.file("bin/korvane-sim"));
    // The host library, which some builds of the program link and the plug-in always does.
    fs::copy_file(installed_library("libqtxhost.so.1"), copy.file("lib/libqtxhost.so.1"));
    // Each step puts more of the build beside the copy; the copy never reaches the build's own.
    struct Step {
        // An empty "from" marks a file the test writes itself instead of copying it from the
        // build.
        std::vector<std::pair<std::string, std::string>> add;  // from, to (in the copy)
        int status;
        std::string says;
    } steps[] = {
        {{}, 1, "cannot open cabinet file " + copy.file("share/korvane/cabinet.json")},
        {{{installed_data("cabinet.json"), "share/korvane/cabinet.json"}, {"", "share/korvane/scenarios/short.scn"}},
         1,
         "the schema tool " + copy.file("bin/korvane-db") + " cannot be run: No such file or directory"},
        {{{sibling_program("korvane-db"), "bin/korvane-db"}}, 1, "dlopen failed: " + copy.file("lib/libKorvane.so")},
        {{{installed_library("libKorvane.so"), "lib/libKorvane.so"}},
         0,
         "korvane-sim: plug-in " + copy.file("lib/libKorvane.so")},
    };
    // Numbers the work folders run1 to run4, so that nothing a failed step leaves in its folder
    // can influence the next one.
    int n = 0;
    for (const auto& step : steps) {
        for (const auto& f : step.add) {
            if (f.first.empty()) {
                // Half a second of waiting and a state that holds without any start are enough for
                // the last step to end with status 0.
                copy.write(f.second, "wait 0.5\nexpect ch1 idle\n");
                continue;
            }
            // copy_file does not create missing folders, so the target's parent must exist first.
            fs::create_directories(fs::path(copy.file(f.second)).parent_path());
            fs::copy_file(f.first, copy.file(f.second));
        }
        // The scenario is given by its bare name although it was written under the copy's
        // share/korvane/scenarios, so the passing last step also depends on the program looking
        // there.
        const SimRun r = run_command(program_command(copy.file("bin/korvane-sim")) + " --quiet --scenario short.scn" +
                                     " --workdir " + copy.file("run" + std::to_string(++n)) + " 2>&1");
        EXPECT_EQ(r.status, step.status) << step.says << "\n" << r.output;
        EXPECT_NE(r.output.find(step.says), std::string::npos) << r.output;
    }
}

TEST(KorvaneSim, DatabasesAreMadeWhenMissingAndKeptOtherwise) {
    TempDir work;
    // The folder is empty at this point, so both database files found afterwards were made by this
    // run.
    ASSERT_EQ(korvane_sim("--quiet --seconds 0.5 --workdir " + work.path()).status, 0);
    const auto history = work.file("QTXDevice_history.db");
    ASSERT_TRUE(std::filesystem::exists(history));
    ASSERT_TRUE(std::filesystem::exists(work.file("QTXDevice.db")));
    {
        // With the example cabinet's templates and settings.
        SQLite::Database h(history);
        EXPECT_EQ(
            h.execAndGet("SELECT bat_group_id FROM wmb_multi_chg WHERE channel_id = 1 AND template_no = 1").getString(),
            "CH1-CCCV");
        EXPECT_EQ(
            h.execAndGet("SELECT bat_group_id FROM wmb_multi_chg WHERE channel_id = 1 AND template_no = 2").getString(),
            "CH1-T2");
        // SQLiteCpp opens a database read-only unless told otherwise, so these checks do not alter
        // the files. Both connections close at the end of the block, before the write time is
        // taken and the second run starts.
        SQLite::Database m(work.file("QTXDevice.db"));
        EXPECT_EQ(m.execAndGet("SELECT value FROM config WHERE key = 'chg3_cur_prot'").getString(), "70");
    }

    // A second run uses the files as they are.
    const auto made = std::filesystem::last_write_time(history);
    SimRun again = korvane_sim("--quiet --seconds 0.5 --workdir " + work.path());
    EXPECT_EQ(again.status, 0) << again.output;
    // A file made anew would carry a later write time, so equality shows that the existing one was
    // kept.
    EXPECT_EQ(std::filesystem::last_write_time(history), made);

    // One file without the other is refused and left alone.
    TempDir half;
    // The content is deliberately no database. Reading the same text back afterwards shows that
    // the refused run neither replaced nor filled the file.
    half.write("QTXDevice.db", "keep me");
    const SimRun r = korvane_sim("--quiet --seconds 0.5 --workdir " + half.path());
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("holds QTXDevice.db without QTXDevice_history.db"), std::string::npos) << r.output;
    EXPECT_EQ(half.read("QTXDevice.db"), "keep me");
    EXPECT_FALSE(std::filesystem::exists(half.file("QTXDevice_history.db")));
}

// Each run gets its own subfolder, a to d, so the files checked after one run cannot come from
// another. Only a scenario that reaches its end with all its expectations met gives status 0; a
// failed step, a run cut short and a faulty file all give 1.
TEST(KorvaneSim, ScenarioDecidesTheEndAndTheExitStatus) {
    TempDir work;
    // The start-up switch-off sends codes 53, 58 and 310 only, so the check for code 51 is not
    // tripped by it. The ambient of 70 is chosen for the sensor file read below.
    work.write("pass.scn",
               "silent relay\n"
               "set ambient 70\n"
               "wait 1\n"
               "expect ch1 idle\n"
               "expect none any 51 for 0.5\n"  // nothing is started
               "print all quiet\n");
    SimRun r = korvane_sim("--quiet --workdir " + work.path() + "/a --scenario " + work.file("pass.scn"));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("scenario: all quiet"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("korvane-sim: scenario passed"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("s ch1 "), std::string::npos) << "--quiet prints no status lines";
    // 70 degrees Celsius as the sensor's 16-bit reading: (70 + 40) x 65536 / 165.
    EXPECT_EQ(work.read("a/board/sys/bus/iio/devices/iio:device1/in_temp_raw"), "43691\n");

    // No step starts a channel, so the expected command cannot come and the second line runs into
    // its time-out. The failure must name that line, hence ":2:" in the text looked for.
    work.write("fail.scn", "wait 0.5\nexpect command ch1.m1 51 within 0.5\n");
    r = korvane_sim("--workdir " + work.path() + "/b --scenario " + work.file("fail.scn"));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("scenario failed: " + work.file("fail.scn") + ":2: no such command within 0.5 s"),
              std::string::npos)
        << r.output;

    // The time limit of 1 s strikes long before the 30 s wait is over. With a scenario given,
    // running out of time counts as a failure, unlike the plain timed run that ends with status 0.
    work.write("long.scn", "wait 30\n");
    r = korvane_sim("--quiet --seconds 1 --workdir " + work.path() + "/c --scenario " + work.file("long.scn"));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("scenario did not finish"), std::string::npos) << r.output;

    // The faulty step stands behind a wait, so a check made only when the step is reached would
    // come after the plug-in had started and written its console file.
    work.write("bad.scn", "wait 1\nsilent ch3.m4\n");
    r = korvane_sim("--workdir " + work.path() + "/d --scenario " + work.file("bad.scn"));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("bad.scn:2: the cabinet has no device \"ch3.m4\""), std::string::npos) << r.output;
    EXPECT_FALSE(std::filesystem::exists(work.file("d/console.log"))) << "refused before the plug-in was loaded";
}

TEST(KorvaneSim, ARestartFindsTheDevicesAsTheRunBeforeLeftThemAndSwitchesThemOff) {
    TempDir work;
    const std::string cabinet = std::string(KORVANE_SOURCE_DIR) + "/tests/e2e/cabinet.json";
    // Both runs use the same work folder, which is how the second one comes to the devices.json
    // the first one left behind.
    const std::string run = " --quiet --cabinet " + cabinet + " --workdir " + work.path() + "/run --scenario ";
    // The simulator ends with the plug-in inside it while channel 1 charges, as a crash would
    // end it; the devices go on charging.
    work.write("charge.scn", "wait 3\nstart ch1 template 2\nexpect ch1 charging within 10\n");
    // The scenario ends as soon as channel 1 is charging and has no stop step, so the state saved
    // is that of a running charge.
    SimRun r = korvane_sim(run + work.file("charge.scn"));
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string left = work.read("run/devices.json");
    EXPECT_NE(left.find("\"data_id\":1101,\"i_limit\":5.0,\"mode\":0,\"on\":true"), std::string::npos) << left;
    EXPECT_NE(left.find("\"relay\":8}"), std::string::npos) << "channel 1's hold bit\n" << left;

    // The next start finds them so and commands every module off and every relay open.
    work.write("restart.scn",
               "expect command ch1.m1 53 within 5 payload 00 00\n"
               "expect ch1 idle within 5\n"
               "expect none ch1.m1 51 for 2\n");  // and starts nothing
    r = korvane_sim(run + work.file("restart.scn"));
    EXPECT_EQ(r.status, 0) << r.output;
    const std::string journal = work.read("run/journal.log");
    // Equal positions mean that the first command to this device is the switch-off. Two failed
    // searches would also compare equal, but the scenario's first step has already required that
    // command.
    EXPECT_EQ(journal.find("send 1101 53 [00 00] 5"), journal.find("send 1101 ")) << "its first command\n" << journal;
    EXPECT_EQ(work.read("run/devices.json").find("\"on\":true"), std::string::npos) << work.read("run/devices.json");
}

}  // namespace
