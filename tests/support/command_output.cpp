/*
 * Runs shell command lines through popen and builds quoted ones that start a program.
 */
#include "support/command_output.h"

#include <sys/wait.h>

#include <cstdio>
#include <vector>

#include "tool_paths.h"

CommandOutput run_command(const std::string& command_line) {
    CommandOutput r;
    std::FILE* p = ::popen(command_line.c_str(), "r");
    // Status keeps its default of -1 when no pipe could be opened.
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    const int w = ::pclose(p);
    r.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
    return r;
}

std::string program_command(const std::string& program) {
    std::vector<std::string> words = emulator_prefix();
    words.push_back(program);
    std::string line;
    // Quotes keep spaces inside a word; a word must not itself contain a single quote.
    for (const auto& word : words) line += (line.empty() ? "'" : " '") + word + "'";
    return line;
}
