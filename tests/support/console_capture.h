// Captures what the code under test prints to std::cout and std::cerr for the lifetime of
// the object (the streams, not the file descriptors).
#pragma once

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

class ConsoleCapture {
public:
    ConsoleCapture();
    ~ConsoleCapture();
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    std::string out() const { return out_.str(); }
    std::string err() const { return err_.str(); }
    // The lines of standard output (or error), without their line ends.
    std::vector<std::string> out_lines() const { return split(out()); }
    std::vector<std::string> err_lines() const { return split(err()); }
    void clear();

    static std::vector<std::string> split(const std::string& text);

private:
    std::ostringstream out_;
    std::ostringstream err_;
    std::streambuf* old_out_;
    std::streambuf* old_err_;
};
