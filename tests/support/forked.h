// Runs a body in a forked child and returns what it reports, for tests that change what the
// whole process holds: its mounts, its logger, the size of file it may write.
#pragma once

#include <chrono>
#include <functional>
#include <string>

struct ForkedResult {
    bool finished = false;  // the body returned (or threw) before the time-out
    std::string report;     // the body's result, or "EXCEPTION: ..." when it threw
};

ForkedResult run_forked(const std::function<std::string()>& body, std::chrono::milliseconds timeout);
