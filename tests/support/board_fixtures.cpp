/*
 * Redirects a whole file descriptor to a temporary file, so raw writes and the output of child
 * processes are caught as well as stream output, and scopes a time zone. Buffered text is flushed
 * at each change of target, so it lands on the side where it was printed.
 */
#include "support/board_fixtures.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <iostream>

namespace {
void flush_streams() {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(stdout);
    std::fflush(stderr);
}
}  // namespace

StdCapture::StdCapture(int fd) : fd_(fd) {
    flush_streams();
    saved_ = ::dup(fd_);
    const int out = ::open(dir_.file("captured").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (saved_ < 0 || out < 0 || ::dup2(out, fd_) < 0) ADD_FAILURE() << "cannot capture fd " << fd_;
    if (out >= 0) ::close(out);
}

StdCapture::~StdCapture() {
    flush_streams();
    if (saved_ >= 0) {
        ::dup2(saved_, fd_);
        ::close(saved_);
    }
    // Test failure messages printed while the stream was captured would be lost otherwise.
    if (::testing::Test::HasFailure()) {
        const std::string captured = dir_.read("captured");
        if (!captured.empty()) {
            const std::string text = "--- captured output of fd " + std::to_string(fd_) + " ---\n" + captured;
            (void)!::write(fd_, text.data(), text.size());
        }
    }
}

std::string StdCapture::text() const {
    flush_streams();
    return dir_.read("captured");
}

TzScope::TzScope(const char* tz) : tz_("TZ", tz) { tzset(); }

TzScope::~TzScope() {
    // The member would restore TZ only after this body, too late for tzset() to read it.
    tz_.restore();
    tzset();
}
