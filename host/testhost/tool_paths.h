// Where the project's programs find one another and their data: relative to the running
// program's own file, in the layout that the build tree and an installation share
// (bin/, lib/ and share/korvane/ under one folder). Nothing here names the tree that built
// the program, so a build tree or an installation copied to another folder or machine runs
// as it is.
#pragma once

#include <string>
#include <vector>

// The folder of the running program, symbolic links resolved. Throws std::runtime_error when
// the system does not tell it.
std::string program_dir();

// A program installed beside the running one.
std::string sibling_program(const std::string& name);
// A library of the installation (the plug-in, the host library).
std::string installed_library(const std::string& name);
// A data file of the installation (cabinet files, scenarios/).
std::string installed_data(const std::string& name);

// The words of the environment variable KORVANE_EMULATOR, split at blanks: the program that
// runs the installation's programs where the machine cannot (qemu-user on a build machine
// for a board's programs). Empty when it is unset or blank.
std::vector<std::string> emulator_prefix();

// The argument vector that starts a sibling program: the emulator prefix, the program, then
// the arguments.
std::vector<std::string> sibling_command(const std::string& name, const std::vector<std::string>& args);
