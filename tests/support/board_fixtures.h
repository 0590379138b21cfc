// Fixtures for code that reads board files, prints to the standard streams or formats
// local times: a board-root test base, a capture of fd 1 or 2, and a time-zone scope.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"

// A test whose board root is a fresh temporary folder.
class BoardRootTest : public ::testing::Test {
protected:
    TempDir root;
    BoardRootScope root_scope{root.path()};

    // Lines the board runner recorded, in order.
    std::string commands() const { return root.read("commands.log"); }
};

// Sends what this process writes to a standard stream (STDOUT_FILENO or STDERR_FILENO)
// into a temporary file for the lifetime of the object.
class StdCapture {
public:
    explicit StdCapture(int fd);
    ~StdCapture();
    StdCapture(const StdCapture&) = delete;
    StdCapture& operator=(const StdCapture&) = delete;

    // Everything written since the capture began.
    std::string text() const;

private:
    int fd_;
    int saved_ = -1;
    TempDir dir_;
};

// Sets TZ for the lifetime of the object (local time then follows it) and restores it.
class TzScope {
public:
    explicit TzScope(const char* tz);
    ~TzScope();

private:
    EnvScope tz_;
};
