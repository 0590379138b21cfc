// The two seams between the plug-in and the board it runs on.
//
// board::path: every absolute board path (/dev, /proc, /sys, /etc, /opt, /mnt, /var/run)
// is taken through it. With KORVANE_ROOT set, the path is looked up under that folder.
//
// board::run_*, board::set_*: every process the plug-in starts and every change of the
// system clock or the RTC goes through them. With KORVANE_ROOT set nothing is started or
// changed: the command line is appended to <root>/commands.log and, when
// <root>/commands/<program>.out exists, its contents are the output and the exit status is 0;
// otherwise the output is empty and the exit status 127 (program not found).
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace board {

// The board root from KORVANE_ROOT; empty on a real board.
std::string root();

// "/dev/x" -> "<root>/dev/x"; relative paths and the empty root pass unchanged.
std::string path(const std::string& absolute);

struct CommandResult {
    bool started = false;  // a shell or program could be started
    int exit_status = -1;  // exit status when started and ended normally, else -1
    std::string output;    // standard output, when captured
    int pid = -1;          // the child of run_program, when one was forked
};

// A shell command line, like system(3): the output is not captured.
CommandResult run_shell(const std::string& command_line);
// A shell command line, like popen(3) for reading: standard output is captured.
CommandResult run_shell_capture(const std::string& command_line);
// A program with its argument vector, by fork and exec (no shell); argv[0] is the path.
// Output is not captured. The child inherits only descriptors 0 to 2, and writes
// child_note (when not empty) to its standard output before the exec. With wait false the
// child is left running; the result tells whether it was started and its pid.
CommandResult run_program(const std::vector<std::string>& argv, bool wait = true,
                          const std::string& child_note = std::string());
// Waits for a child that run_program left running; the exit status as run_program gives it.
CommandResult wait_program(int pid);

// Sets the system clock to t (seconds since 1970); 0 on success, -1 with errno set.
int set_system_clock(std::time_t t);
// Writes a broken-down time to the RTC device at board path dev ("/dev/rtc0") with
// RTC_SET_TIME. Returns 0 on success; -1 when the device cannot be opened, -2 when the
// ioctl fails (errno set in both cases).
int set_rtc(const std::string& dev, const std::tm& t);

// The program name a command line starts with (its first word, without folders).
std::string program_name(const std::string& command_line);

}  // namespace board
