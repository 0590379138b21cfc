// Runs a shell command line the way a person at a terminal would and keeps what it printed.
#pragma once

#include <string>

struct CommandOutput {
    int status = -1;     // exit status; -1 when it did not exit normally
    std::string output;  // standard output, and standard error when the command line sends it there
};

CommandOutput run_command(const std::string& command_line);

// The command line that starts a program file (korvane-sim beside the test program, or a
// copy of it), under KORVANE_EMULATOR when that is set, as the programs start one another.
std::string program_command(const std::string& program);
