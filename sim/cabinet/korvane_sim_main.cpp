// korvane-sim: the plug-in in a simulated cabinet. Makes the board root and the databases,
// loads the plug-in through the host layer with the cabinet file's devices, calls create
// and start, runs the simulated devices, batteries and panel in real time and prints one
// status line per channel per second; a scenario file plays the operator at the panel,
// scripts faults and checks the device commands, the panel and the stored rows.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "board_root.h"
#include "cabinet_config.h"
#include "cabinet_run.h"
#include "panel_emulator.h"
#include "plugin_process.h"
#include "random_scenario.h"
#include "scenario.h"
#include "sim_cabinet.h"
#include "status_line.h"
#include "stored_rows.h"
#include "tool_paths.h"

namespace fs = std::filesystem;

namespace {

// The handler does no more than set this flag; the main loop looks at it after each step, so an
// interrupted run still writes its journal and device state.
std::atomic<bool> g_stop{false};
void on_signal(int) { g_stop = true; }

// Goes to stdout when help was asked for and to stderr after a bad command line. The three %s take
// the default cabinet, the scenarios folder and the default plug-in, in that order.
void usage(std::FILE* out) {
    std::fprintf(out,
                 "usage: korvane-sim [--cabinet FILE] [--scenario FILE | --random SEED] [--seconds N]\n"
                 "                   [--workdir DIR] [--plugin PATH] [--quiet]\n"
                 "Runs the plug-in in a simulated cabinet: relay board, group boards, charger modules and\n"
                 "a battery behind each channel, one status line per channel per second.\n"
                 "  --cabinet FILE   devices and batteries (default: %s)\n"
                 "  --scenario FILE  steps to run; the simulator ends when they are done (exit 1 when one fails);\n"
                 "                   a bare file name not in the current folder is one of %s\n"
                 "  --random SEED    a random scenario and its cabinet, made from SEED (0..4294967295): written\n"
                 "                   to random-SEED.scn and random-SEED.json in the working folder and run;\n"
                 "                   the same seed makes the same scenario (sim/cabinet/random_scenario.h)\n"
                 "  --seconds N      run for N seconds (default: until the scenario ends, or until Ctrl-C)\n"
                 "  --workdir DIR    the plug-in's working folder: board root DIR/board (with the panel),\n"
                 "                   the databases (made by korvane-db with the cabinet file's templates\n"
                 "                   and settings when missing), logs/,\n"
                 "                   console.log (the plug-in's console), journal.log (device commands) and\n"
                 "                   devices.json (the devices' outputs, taken up again by the next run there);\n"
                 "                   default: a new folder under /tmp, kept after the run\n"
                 "  --plugin PATH    the plug-in to load (default: %s)\n"
                 "  --quiet          no status lines\n"
                 "Scenario steps, one per line ('#' comments; \"wait for ...\" is \"expect ...\"):\n"
                 "  devices:  wait S | print TEXT | silent DEV | resume DEV | refuse DEV [CODE] [result R] |\n"
                 "            accept DEV | set ambient C | set chN voltage|current|soc X |\n"
                 "            set chN.mM voltage|current|capacity X (nan, inf too) | clear chN | mark |\n"
                 "            expect command DEV|any CODE [within S] [payload TEXT-OR-HEX] |\n"
                 "            expect none DEV|any [CODE] for S | expect chN charging|idle|cc|cv [within S] |\n"
                 "            expect chN setpoint V [within S]\n"
                 "  host:     host throw|fail send|lock|event DEV|any [CODE] [result R] [times N] | host ok\n"
                 "  operator: select chN | choose template T | enter FIELD VALUE | press KEY |\n"
                 "            start chN [template T] | stop chN\n"
                 "  panel:    expect page ID | expect popup TEXT|closed | expect no popup for S |\n"
                 "            expect state chN idle|charging|stopped|fault | expect text VP|mode|sources TEXT |\n"
                 "            expect record chN FIELD [OP] VALUE | expect word VP VALUE  (each [within S])\n"
                 "  stored:   expect run chN stop CODE | expect runs chN [OP] N | expect samples chN [OP] N |\n"
                 "            list runs\n"
                 "with DEV one of relay, groupN, chN.mM, sensor (silent, resume) or a data id; the steps are\n"
                 "described in sim/cabinet/scenario.h and README.md.\n",
                 installed_data("cabinet.json").c_str(), installed_data("scenarios").c_str(),
                 default_plugin_path().c_str());
}

// The defaults are found from the program's own location, so they hold whatever the current folder
// is. An empty scenario means none, and an empty workdir asks main for a new folder.
struct Options {
    std::string cabinet = installed_data("cabinet.json");
    std::string scenario;
    std::string workdir;
    std::string plugin = default_plugin_path();
    double seconds = 0.0;  // 0: no limit
    bool quiet = false;
    std::optional<uint32_t> random;  // the seed of a random scenario
};

// Parses the command line; nothing when it is not usable (the reason is printed).
std::optional<Options> parse_options(int argc, char** argv, bool& help) {
    Options o;
    // o.cabinet starts with a default, so its content cannot tell whether the user named one; the
    // check against --random needs to know.
    bool cabinet_given = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the argument after the option and moves i past it, so the loop does not read the
        // value as an option. False when the value is missing or empty.
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return !into.empty();
        };
        // Returns at once, so arguments after --help are not looked at. main tests help before the
        // returned options.
        if (a == "-h" || a == "--help") {
            help = true;
            return o;
        } else if (a == "--cabinet") {
            if (!value(o.cabinet)) return std::nullopt;
            cabinet_given = true;
        } else if (a == "--scenario") {
            if (!value(o.scenario)) return std::nullopt;
        } else if (a == "--workdir") {
            if (!value(o.workdir)) return std::nullopt;
        } else if (a == "--plugin") {
            if (!value(o.plugin)) return std::nullopt;
        } else if (a == "--seconds") {
            std::string s;
            if (!value(s)) return std::nullopt;
            char* end = nullptr;
            o.seconds = std::strtod(s.c_str(), &end);
            // strtod stops at the first character it cannot use, so "10s" leaves *end at 's' and
            // is refused. The negated comparison also refuses nan, which "<= 0.0" would let
            // through.
            if (*end || !(o.seconds > 0.0)) {
                std::fprintf(stderr, "korvane-sim: --seconds needs a number above 0\n");
                return std::nullopt;
            }
        } else if (a == "--random") {
            std::string s;
            if (!value(s)) return std::nullopt;
            char* end = nullptr;
            errno = 0;
            const unsigned long long seed = std::strtoull(s.c_str(), &end, 10);
            // strtoull accepts a minus sign and wraps the value round, hence the look at the first
            // character. errno catches numbers beyond 64 bits, and the last test keeps the seed
            // within the 32 bits it is stored in.
            if (*end || s[0] == '-' || errno || seed > 0xFFFFFFFFull) {
                std::fprintf(stderr, "korvane-sim: --random needs a seed 0..4294967295\n");
                return std::nullopt;
            }
            o.random = static_cast<uint32_t>(seed);
        } else if (a == "--quiet") {
            o.quiet = true;
        } else {
            std::fprintf(stderr, "korvane-sim: unknown argument \"%s\"\n", a.c_str());
            return std::nullopt;
        }
    }
    // Tested after the loop, so the order of the options does not matter.
    if (o.random && (cabinet_given || !o.scenario.empty())) {
        std::fprintf(stderr, "korvane-sim: --random makes its own cabinet and scenario\n");
        return std::nullopt;
    }
    return o;
}

// An empty path stays empty, since it stands for "not given". The others are resolved against the
// folder the program was started in, which has to happen before main changes the current folder.
std::string absolute(const std::string& p) { return p.empty() ? p : fs::absolute(p).string(); }

// A scenario named without a folder that the current folder does not hold is one of the
// installation's (demo.scn).
std::string scenario_file(const std::string& p) {
    // A path with a slash is taken as written even when nothing is there: "./x.scn" is not looked
    // up among the installed scenarios, while a bare "x.scn" is when the current folder lacks it.
    if (p.empty() || p.find('/') != std::string::npos || fs::exists(p)) return absolute(p);
    return installed_data("scenarios/" + p);
}

// The plug-in's standard output and error go to console.log in the working folder; the
// simulator keeps its own copies of both for its lines.
struct Console {
    std::FILE* out = stdout;
    std::FILE* err = stderr;

    // Must run before the plug-in is loaded, or its first output reaches the terminal. Both
    // streams are flushed first, since text still buffered would otherwise come out in the log
    // after the switch. False when a descriptor or stream cannot be had.
    bool redirect(const std::string& file) {
        std::fflush(stdout);
        std::fflush(stderr);
        const int out_fd = ::dup(STDOUT_FILENO), err_fd = ::dup(STDERR_FILENO);
        // The close-on-exec flag belongs to this descriptor and is not copied by dup2, so programs
        // started later still inherit standard output and error leading to the log.
        const int log = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
        if (out_fd < 0 || err_fd < 0 || log < 0) return false;
        out = ::fdopen(out_fd, "w");
        err = ::fdopen(err_fd, "w");
        if (!out || !err) return false;
        // Line buffering makes each status line appear when it is complete, even when the output
        // is a pipe or a file.
        std::setvbuf(out, nullptr, _IOLBF, 0);
        ::dup2(log, STDOUT_FILENO);
        ::dup2(log, STDERR_FILENO);
        ::close(log);
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
        return true;
    }
};

// Replaces an earlier run's journal in the same folder.
void write_journal(const std::string& path, const JournalIo& io) {
    std::ofstream out(path, std::ios::trunc);
    out << io.dump();
}

// Where the devices' state is kept between runs in a working folder.
std::string state_file(const std::string& workdir) { return workdir + "/devices.json"; }

// Throws when the file cannot be opened, so a devices.json that exists but is unreadable stops the
// start instead of being passed over.
std::string read_text(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_text(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
}

// A new working folder under /tmp, kept after the run.
std::string new_workdir() {
    std::string tmpl = (fs::temp_directory_path() / "korvane-sim-XXXXXX").string();
    // mkdtemp creates the folder and writes the chosen name over the X's, so tmpl holds the real
    // path afterwards.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("cannot create a working folder under /tmp");
    return tmpl;
}

}  // namespace

// Goes from options through working folder, databases and panel to the plug-in, then loops until
// the scenario, the time limit or a signal ends the run. The exit status is 0 for a good end, 1
// for a failed start or scenario, 2 for a bad command line and 130 after a signal.
int main(int argc, char** argv) {
    bool help = false;
    const auto parsed = parse_options(argc, argv, help);
    if (help) {
        usage(stdout);
        return 0;
    }
    if (!parsed) {
        usage(stderr);
        return 2;
    }
    Options o = *parsed;
    o.cabinet = absolute(o.cabinet);
    o.scenario = scenario_file(o.scenario);

    // These are declared outside the try block because the loop and the closing lines use them
    // after start-up.
    Console console;
    std::shared_ptr<JournalIo> io;
    std::unique_ptr<sim::SimCabinet> cabinet;
    std::unique_ptr<sim::ScenarioRunner> runner;
    std::unique_ptr<sim::BoardRoot> board;
    PanelEmulator* panel = nullptr;
    QTX3rdController* controller = nullptr;
    try {
        if (o.random) {
            // The scenario and its cabinet are files in the working folder, to be read or run again.
            if (o.workdir.empty()) o.workdir = new_workdir();
            o.workdir = absolute(o.workdir);
            fs::create_directories(o.workdir);
            const sim::RandomScenario random = sim::random_scenario(*o.random);
            // Seed 7 gives random-7.json and random-7.scn.
            const std::string name = o.workdir + "/random-" + std::to_string(*o.random);
            write_text(name + ".json", random.cabinet);
            write_text(name + ".scn", random.steps);
            // From here a random run is an ordinary one: both files are read back through the same
            // loaders as files the user names.
            o.cabinet = name + ".json";
            o.scenario = name + ".scn";
            std::printf("korvane-sim: random scenario of seed %u in %s.scn, its cabinet %s.json\n", *o.random,
                        name.c_str(), name.c_str());
        }
        sim::CabinetConfig config = sim::CabinetConfig::from_json_file(o.cabinet);
        std::optional<sim::Scenario> scenario;
        // Read before the working folder is made ready, so a faulty scenario file ends the program
        // before any database is created.
        if (!o.scenario.empty()) scenario = sim::Scenario::from_file(o.scenario);

        // A random run has its folder already, and these three lines then change nothing.
        if (o.workdir.empty()) o.workdir = new_workdir();
        o.workdir = absolute(o.workdir);
        fs::create_directories(o.workdir);
        // Relative paths opened from here on, by the plug-in too, lead into the working folder.
        fs::current_path(o.workdir);

        board = std::make_unique<sim::BoardRoot>(o.workdir + "/board");
        sim::prepare_workdir(config, o.workdir, *board);
        // Comes after prepare_workdir, which creates the board folder that the panel's device
        // belongs to, and before the plug-in starts.
        panel = new PanelEmulator(board->path());  // the panel on dev/tolvexSP005; lives until _exit

        cabinet = std::make_unique<sim::SimCabinet>(config);
        // The devices go on as the last run in this folder left them.
        if (fs::exists(state_file(o.workdir))) cabinet->restore(read_text(state_file(o.workdir)));
        io = make_journal_io();
        if (scenario)
            runner = std::make_unique<sim::ScenarioRunner>(
                std::move(*scenario), *cabinet, [&io] { return io->entries(); },
                [&console](double t, const std::string& line) {
                    // console is captured by reference because redirect() replaces console.out
                    // later; a copy taken here would keep the old stream, which then leads to the
                    // log. The time is rounded to whole seconds: 12.6 prints as 13.
                    std::fprintf(console.out, "%5lds scenario: %s\n", std::lround(t), line.c_str());
                },
                panel, o.workdir, io.get());

        std::printf("korvane-sim: cabinet %s\nkorvane-sim: working folder %s\nkorvane-sim: plug-in %s\n",
                    o.cabinet.c_str(), o.workdir.c_str(), o.plugin.c_str());
        // The lines above still go to the terminal through stdout; after this, messages for the
        // user have to go through console.out or console.err.
        if (!console.redirect(o.workdir + "/console.log")) throw std::runtime_error("cannot open console.log");
        ::setenv("KORVANE_ROOT", board->path().c_str(), 1);

        auto create_fn = load_plugin(o.plugin);
        // Done before create, so the simulated devices are in place when the plug-in first uses
        // the journal.
        cabinet->attach(*io);
        auto* ctx = new IoContextThread;  // the plug-in keeps the context for its life
        // On the heap and never freed, like the context: the plug-in's threads run until the
        // process ends and may still use it.
        auto* devices = new std::vector<boost::shared_ptr<device>>(config.devices.devices());
        controller = create_fn(io, ctx->context(), *devices);
        if (!controller) throw std::runtime_error("create returned no controller");
        controller->start();
    } catch (const std::exception& e) {
        // console.err is plain stderr before the redirect and the saved copy after it, so the
        // reason reaches the user whichever step failed.
        std::fprintf(console.err, "korvane-sim: %s\n", e.what());
        std::fflush(console.err);
        std::_Exit(1);  // the plug-in's threads may already run
    }

    // Set after start(), so these replace any handler installed for the two signals during
    // start-up. Until here Ctrl-C simply ends the process.
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);

    // The values that stand when --seconds runs out without a scenario.
    int exit_code = 0;
    std::string ending = "time is up";
    // The driver's clock starts at construction, so the time spent loading and starting the
    // plug-in counts neither towards --seconds nor towards the scenario's times.
    sim::CabinetDriver driver(*controller, *cabinet, *board);
    // The template of each charging channel's run, for its stage; the last one read stays
    // while the database is busy.
    std::array<std::optional<sim::RunTemplate>, sim::kChannels> runs;
    for (;;) {
        bool new_second = false;
        // Sleeps until the next step is due, which is what paces this loop; everything below runs
        // on this thread between two steps and delays the next one if it is slow.
        const double t = driver.step(&new_second);
        // With --quiet the stored runs are not read for the status lines either.
        if (new_second && !o.quiet)
            for (int c = 0; c < sim::kChannels; ++c) {
                // Channels count from 0 here and from 1 in the cabinet file. A channel that is not
                // charging drops its template, so the next charge is not shown with the previous
                // run's stage.
                const sim::ChannelView view = cabinet->channel(c);
                if (!view.charging())
                    runs[static_cast<size_t>(c)].reset();
                else if (auto run = sim::newest_run_template(o.workdir, c))
                    runs[static_cast<size_t>(c)] = run;
                std::fprintf(console.out, "%s\n", sim::status_line(view, t, runs[static_cast<size_t>(c)]).c_str());
            }

        // Polled before the time limit is tested, so a scenario that passes in the very step that
        // reaches the limit counts as passed.
        if (runner) {
            const auto st = runner->poll(t);
            if (st == sim::ScenarioRunner::Status::Passed) {
                ending = "scenario passed";
                break;
            }
            if (st == sim::ScenarioRunner::Status::Failed) {
                ending = "scenario failed: " + runner->failure();
                exit_code = 1;
                break;
            }
        }
        // The run ends at the first step at or past the limit: with --seconds 10 that is a t of
        // 10.0 or slightly more. A scenario still under way then counts as a failure.
        if (o.seconds > 0.0 && t >= o.seconds) {
            if (runner) {
                ending = "scenario did not finish within the run";
                exit_code = 1;
            }
            break;
        }
        // Tested last, so a scenario result from the same pass takes precedence over the signal.
        // The status is the shell's 128 + 2 for SIGINT, and SIGTERM ends with the same one.
        if (g_stop) {
            ending = "interrupted";
            exit_code = 130;
            break;
        }
    }

    // Covers both a failed scenario and one that ran out of time; an interrupted run, with status
    // 130, gets no such hint.
    if (o.random && exit_code == 1)
        ending += "\nkorvane-sim: seed " + std::to_string(*o.random) + " failed; korvane-sim --random " +
                  std::to_string(*o.random) + " runs it again (" + o.scenario + ")";
    write_journal(o.workdir + "/journal.log", *io);
    // The next run in this folder restores from this file. A start that fails does not get here
    // and leaves the earlier state as it was.
    write_text(state_file(o.workdir), cabinet->state());
    std::fprintf(console.out, "korvane-sim: %s; %zu device commands, %llu frames sent (journal.log in %s)\n",
                 ending.c_str(), io->sends().size(), static_cast<unsigned long long>(cabinet->frames_sent()),
                 o.workdir.c_str());
    // _Exit does not flush stdio, so without these two calls buffered closing lines could be lost.
    // The files written above were closed when their functions returned.
    std::fflush(console.out);
    std::fflush(stdout);
    std::_Exit(exit_code);  // as a host, never destroys the controller: its threads end with the process
}
