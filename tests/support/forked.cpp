/*
 * Forks a child that runs the body and writes its result into a pipe, while the parent reads until
 * end of file or the deadline and then kills and reaps the child. The child puts "OK\n" in front
 * of its text, so the parent can tell an empty report from a child that died before reporting.
 */
#include "support/forked.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>

ForkedResult run_forked(const std::function<std::string()>& body, std::chrono::milliseconds timeout) {
    ForkedResult result;
    int fds[2];
    if (pipe(fds) != 0) return result;
    // Text still buffered at the fork would be copied into the child and printed twice.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) return result;
    if (pid == 0) {
        close(fds[0]);
        std::string out;
        try {
            out = "OK\n" + body();
        } catch (const std::exception& e) {
            out = std::string("OK\nEXCEPTION: ") + e.what();
        }
        size_t done = 0;
        while (done < out.size()) {
            ssize_t n = write(fds[1], out.data() + done, out.size() - done);
            if (n <= 0 && errno != EINTR) break;
            if (n > 0) done += static_cast<size_t>(n);
        }
        std::fflush(stdout);
        // Ends the child without running static destructors or exit handlers, and without waiting
        // for threads the body started.
        _exit(0);
    }
    // While the parent kept its own write end open, read() would never report end of file.
    close(fds[1]);
    std::string data;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buf[4096];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        pollfd p{fds[0], POLLIN, 0};
        const int r = poll(&p, 1, static_cast<int>(left));
        // Time-outs and interrupted polls go back to the deadline check, which computes the
        // remaining time afresh.
        if (r <= 0) continue;
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Set only at end of file, so a report cut off by the deadline does not count as
            // finished.
            result.finished = data.rfind("OK\n", 0) == 0;
            break;
        }
        data.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    // A child that has already exited stays a zombie until waitpid(), so its pid cannot yet belong
    // to another process.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    if (result.finished) result.report = data.substr(3);
    return result;
}
