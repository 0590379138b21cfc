#include "tool_paths.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>

std::string program_dir() {
    // The running program's own file, not a board path: it stays the same under KORVANE_ROOT,
    // and qemu-user answers it with the emulated program's file.
    std::string path(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0 || static_cast<size_t>(n) >= path.size())
        throw std::runtime_error(std::string("cannot tell where this program is: ") + std::strerror(errno));
    path.resize(static_cast<size_t>(n));
    const auto slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

namespace {

// KORVANE_LIBDIR_FROM_BINDIR and KORVANE_DATADIR_FROM_BINDIR, from the build's install folders,
// lead from the bin folder to the lib and data folders. The program's folder is free of
// symbolic links, so ".." steps are resolved as written.
std::string beside_program(const char* folder, const std::string& name) {
    return (std::filesystem::path(program_dir()) / folder / name).lexically_normal().string();
}

}  // namespace

std::string sibling_program(const std::string& name) { return beside_program(".", name); }
std::string installed_library(const std::string& name) { return beside_program(KORVANE_LIBDIR_FROM_BINDIR, name); }
std::string installed_data(const std::string& name) { return beside_program(KORVANE_DATADIR_FROM_BINDIR, name); }

std::vector<std::string> emulator_prefix() {
    std::vector<std::string> words;
    const char* value = std::getenv("KORVANE_EMULATOR");
    std::istringstream in(value ? value : "");
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

std::vector<std::string> sibling_command(const std::string& name, const std::vector<std::string>& args) {
    std::vector<std::string> argv = emulator_prefix();
    argv.push_back(sibling_program(name));
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}
