/*
 * Starts commands and programs and sets the clocks, or only simulates this when root() is not
 * empty. The simulated branch comes first in each operation that takes a command, program or time:
 * it records a line and returns before any system call that would act. On the board, wait statuses
 * become a CommandResult, where started tells a failure to launch from a command that ran and
 * failed. A child left running by run_program has to be collected later through wait_program.
 */
#include "base/board.h"

#include <fcntl.h>
#include <linux/rtc.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

extern char** environ;

namespace board {
namespace {

std::mutex g_log_mutex;  // keeps lines of commands.log whole when threads record at once

void record(const std::string& line) {
    // The stream is declared after the lock and so destroyed before it: the line is flushed and
    // the file closed while other threads still wait.
    std::lock_guard<std::mutex> lock(g_log_mutex);
    std::ofstream log(root() + "/commands.log", std::ios::app);
    log << line << '\n';
}

// The simulated answer of a program: the contents of commands/<program>.out.
CommandResult answer(const std::string& program, bool capture) {
    CommandResult r;
    r.started = true;
    std::ifstream in(root() + "/commands/" + program + ".out", std::ios::binary);
    if (!in) {
        r.exit_status = 127;
        return r;
    }
    r.exit_status = 0;
    if (capture) {
        std::ostringstream s;
        s << in.rdbuf();
        r.output = s.str();
    }
    return r;
}

CommandResult from_wait_status(int status) {
    CommandResult r;
    r.started = true;
    // A child ended by a signal has no exit status and gives -1, with started still true.
    r.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

}  // namespace

std::string root() {
    const char* r = std::getenv("KORVANE_ROOT");  // NOLINT(concurrency-mt-unsafe): the plug-in never sets it
    return r ? std::string(r) : std::string();
}

std::string path(const std::string& absolute) {
    std::string r = root();
    // The path brings its own leading slash, so slashes at the end of the root are dropped first:
    // "/tmp/r/" and "/dev/x" give "/tmp/r/dev/x".
    if (r.empty() || absolute.empty() || absolute[0] != '/') return absolute;
    while (!r.empty() && r.back() == '/') r.pop_back();
    return r + absolute;
}

std::string program_name(const std::string& command_line) {
    size_t b = command_line.find_first_not_of(" \t");
    if (b == std::string::npos) return std::string();
    // The first word ends at a blank or a shell operator, so "/usr/bin/foo|grep x" gives "foo".
    size_t e = command_line.find_first_of(" \t|;&<>", b);
    std::string word = command_line.substr(b, e == std::string::npos ? std::string::npos : e - b);
    size_t slash = word.find_last_of('/');
    return slash == std::string::npos ? word : word.substr(slash + 1);
}

CommandResult run_shell(const std::string& command_line) {
    if (!root().empty()) {
        record(command_line);
        return answer(program_name(command_line), false);
    }
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the C library's system() may be called from any thread
    int status = std::system(command_line.c_str());
    if (status == -1) return CommandResult{};  // no shell could be started
    return from_wait_status(status);
}

CommandResult run_shell_capture(const std::string& command_line) {
    if (!root().empty()) {
        record(command_line);
        return answer(program_name(command_line), true);
    }
    CommandResult r;
    FILE* p = popen(command_line.c_str(), "r");
    if (!p) return r;
    // The output is read to its end before pclose, because closing early could end a child that is
    // still writing with SIGPIPE.
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    int status = pclose(p);
    r.started = true;
    r.exit_status = (status != -1 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    return r;
}

namespace {
// "execl failed, errno=<n>" on standard error with plain writes only, as a forked child of a
// threaded process may.
void exec_failed_note(int error) {
    // The text takes 20 characters, a 32-bit number at most 10 and the line feed one, so 48 bytes
    // are enough.
    char line[48] = "execl failed, errno=";
    size_t at = sizeof "execl failed, errno=" - 1;
    char digits[12];
    size_t n = 0;
    unsigned value = error < 0 ? 0u : static_cast<unsigned>(error);
    do {
        // Digits come out lowest first and are copied back in reverse: 13 is stored as "31" and
        // written as "13". The do loop makes 0 print one digit.
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && n < sizeof digits);
    while (n > 0) line[at++] = digits[--n];
    line[at++] = '\n';
    ssize_t ignored = ::write(STDERR_FILENO, line, at);
    (void)ignored;
}
}  // namespace

CommandResult run_program(const std::vector<std::string>& argv, bool wait, const std::string& child_note) {
    if (argv.empty()) return CommandResult{};
    if (!root().empty()) {
        std::string line;
        for (const auto& a : argv) line += (line.empty() ? "" : " ") + a;
        record(line);
        return answer(program_name(argv[0]), false);
    }
    std::vector<char*> args;
    // The array is built before the fork because growing a vector allocates memory. Its pointers
    // refer to the strings in argv, which must stay unchanged until the exec; the null entry added
    // last marks the end for execve.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Worked out before the fork: between fork and exec the child of a threaded process
    // may only write, close and exec.
    const long max_fd = sysconf(_SC_OPEN_MAX);
    // A limit of 1024 gives 1023 as the last descriptor, which is also the fallback when the limit
    // is unknown.
    const int last_fd = max_fd > 0 ? static_cast<int>(max_fd) - 1 : 1023;
    pid_t pid = fork();
    if (pid < 0) return CommandResult{};
    if (pid == 0) {
        if (!child_note.empty()) {
            ssize_t ignored = ::write(STDOUT_FILENO, child_note.data(), child_note.size());
            (void)ignored;
        }
        for (int fd = 3; fd <= last_fd; ++fd) ::close(fd);
        // No PATH search takes place, so argv[0] must be a usable path. execve returns only on
        // failure.
        execve(args[0], args.data(), environ);
        exec_failed_note(errno);
        // _exit skips the exit handlers and stdio buffers inherited from the parent; exit() could
        // write the parent's pending output a second time.
        _exit(127);
    }
    // Nothing collects the child here, so after it ends it stays a zombie until wait_program is
    // called with this pid.
    if (!wait) {
        CommandResult r;
        r.started = true;
        r.pid = pid;
        return r;
    }
    CommandResult r = wait_program(pid);
    r.pid = pid;
    return r;
}

CommandResult wait_program(int pid) {
    // waitpid reads 0 and negative values as groups of children, so they are refused. This
    // includes the -1 that a simulated run leaves in pid.
    if (pid <= 0) return CommandResult{};
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        // A signal that interrupts the wait only restarts it. Other errors, such as a child
        // already collected, give a result with started false.
        if (errno != EINTR) return CommandResult{};
    }
    CommandResult r = from_wait_status(status);
    r.pid = pid;
    return r;
}

int set_system_clock(std::time_t t) {
    if (!root().empty()) {
        record("settimeofday " + std::to_string(static_cast<long long>(t)));
        return 0;
    }
    timeval tv{};
    tv.tv_sec = t;
    return settimeofday(&tv, nullptr) == 0 ? 0 : -1;
}

int set_rtc(const std::string& dev, const std::tm& t) {
    if (!root().empty()) {
        char line[96];
        // tm_year counts from 1900 and tm_mon from 0, so 125 and 0 are printed as 2025-01.
        std::snprintf(line, sizeof line, "rtc-set %s %04d-%02d-%02d %02d:%02d:%02d", dev.c_str(), t.tm_year + 1900,
                      t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
        record(line);
        return 0;
    }
    int fd = ::open(path(dev).c_str(), O_RDWR);
    if (fd < 0) return -1;
    rtc_time rt{};
    rt.tm_sec = t.tm_sec;
    rt.tm_min = t.tm_min;
    rt.tm_hour = t.tm_hour;
    rt.tm_mday = t.tm_mday;
    rt.tm_mon = t.tm_mon;
    rt.tm_year = t.tm_year;
    rt.tm_wday = t.tm_wday;
    rt.tm_yday = t.tm_yday;
    rt.tm_isdst = t.tm_isdst;
    int rc = ioctl(fd, RTC_SET_TIME, &rt);
    // close may overwrite errno, so the value from the ioctl is put back for the caller.
    int saved = errno;
    ::close(fd);
    errno = saved;
    return rc == 0 ? 0 : -2;
}

}  // namespace board
