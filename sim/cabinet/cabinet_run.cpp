/*
 * Readies a working folder and then drives the simulated cabinet against the plug-in in real time.
 * prepare_workdir writes the board files and, when neither database exists, runs the schema tool
 * as a child process before adding the cabinet file's rows. Once the plug-in runs, step() paces
 * the loop and hands the time it reached to tick(), which passes due frames to the plug-in and
 * refreshes the board files.
 */
#include "cabinet_run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include "stored_rows.h"
#include "tool_paths.h"

namespace sim {
namespace fs = std::filesystem;

namespace {

constexpr double kBoardUptimeAtStart = 3600.0;

// The schema tool beside the running program, under the emulator prefix when there is one.
void run_schema_tool(const std::string& folder) {
    const std::vector<std::string> command = sibling_command("korvane-db", {"--templates", folder});
    std::vector<char*> argv;
    for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    // execvp needs the closing null; the pointers borrow from command, which must outlive them.
    argv.push_back(nullptr);
    const std::string tool = sibling_program("korvane-db");
    // Told here, since an emulator that cannot open the program fails in words of its own.
    if (::access(tool.c_str(), X_OK) != 0)
        throw std::runtime_error("the schema tool " + tool + " cannot be run: " + std::strerror(errno));
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("cannot start the schema tool " + tool);
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) ::dup2(null, STDOUT_FILENO);
        ::execvp(argv[0], argv.data());
        // _Exit leaves the stdio buffers copied from the parent unflushed, so its pending output
        // is not printed twice; the parent reads 127 as "could not be started".
        std::_Exit(127);
    }
    int status = 0;
    // A signal may interrupt the wait; without the retry status would still be 0 and read as
    // success.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
        throw std::runtime_error("the schema tool " + tool + " could not be started" +
                                 (command.front() == tool ? "" : " by " + command.front()));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the schema tool " + tool + " could not create the databases");
}

}  // namespace

void prepare_workdir(const CabinetConfig& config, const std::string& workdir, BoardRoot& board) {
    BoardOptions bo;
    bo.temperature_c = config.ambient_c;
    bo.humidity = config.humidity;
    bo.usb_disk = config.usb_disk;
    bo.uptime_s = kBoardUptimeAtStart;
    board.create(bo);

    const bool history = fs::exists(fs::path(workdir) / kHistoryDb);
    const bool main_db = fs::exists(fs::path(workdir) / kMainDb);
    if (history && main_db) return;
    // Exactly one of the two is there at this point.
    if (history || main_db)
        throw std::runtime_error(workdir + " holds " + (history ? kHistoryDb : kMainDb) + " without " +
                                 (history ? kMainDb : kHistoryDb) + "; remove it or add the other");
    run_schema_tool(workdir);
    write_cabinet_rows(workdir, config);
}

bool CabinetDriver::tick(double t) {
    for (const Frame& f : cabinet_.step(t)) {
        const double before = thread_cpu_s();
        plugin_.SendDeviceData(f.data_id, 2, 0, f.bytes.data(), static_cast<int>(f.bytes.size()));
        intake_cpu_s_ += thread_cpu_s() - before;
    }
    board_.show_sensor(cabinet_.sensor_silent(), cabinet_.ambient(), cabinet_.humidity());
    // A late tick reports one new second, however many passed: with next_second_ at 1.0, t = 3.2
    // moves it to 4.0.
    if (t < next_second_) return false;
    board_.write_uptime(kBoardUptimeAtStart + t);
    while (next_second_ <= t) next_second_ += 1.0;
    return true;
}

double CabinetDriver::step(bool* new_second) {
    // Due times count from the start, not from the last wake-up, so delays do not add up: step 25
    // is due at 2.5 s, and an overdue step runs at once.
    std::this_thread::sleep_until(started_ + ++steps_ * kTick);
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    const bool second = tick(t);
    if (new_second) *new_second = second;
    return t;
}

double thread_cpu_s() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace sim
