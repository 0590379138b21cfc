// Console lines printed by several threads at once stay whole.
#include "base/console_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/board_fixtures.h"

namespace {

// The std::hex manipulator passes through the same << chain, so 255 is written as ff. With false
// as second argument the text's own CR LF is the only line end.
TEST(ConsoleLine, ComposesTheLineAndEndsItOnlyWhenAsked) {
    std::ostringstream out;
    ConsoleLine(out) << "[INFO] value " << 42 << ' ' << std::hex << 255;
    ConsoleLine(out, false) << "AT+CSQ\r\n";
    EXPECT_EQ(out.str(), "[INFO] value 42 ff\nAT+CSQ\r\n");
}

TEST(ConsoleLine, LinesFromManyThreadsNeverInterleave) {
    constexpr int kThreads = 6;
    constexpr int kLines = 400;
    std::string text;
    {
        StdCapture capture{STDOUT_FILENO};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([t] {
                for (int i = 0; i < kLines; ++i)
                    ConsoleLine(std::cout) << "[INFO] thread " << t << " line " << i << '.';
            });
        // Reading the capture before every thread has joined could miss lines still being written.
        for (auto& th : threads) th.join();
        text = capture.text();
    }
    std::istringstream lines(text);
    std::vector<int> next(kThreads, 0);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        int t = -1, i = -1;
        char dot = 0;
        // sscanf returns 3 only if both numbers and one character after them were read; that
        // character must be the dot, so a number cut short fails.
        ASSERT_EQ(std::sscanf(line.c_str(), "[INFO] thread %d line %d%c", &t, &i, &dot), 3) << line;
        ASSERT_EQ(dot, '.') << line;
        // t indexes next below, so a value out of range has to end the test here.
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        // next[t] holds the line number expected from thread t; the order between threads is left
        // open.
        EXPECT_EQ(i, next[t]++) << "each thread's lines arrive whole and in order";
        ++count;
    }
    EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
