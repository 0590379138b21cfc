/*
 * Swaps the string buffers of this object into std::cout and std::cerr and puts the old ones back
 * at the end, so nested captures must end in reverse order.
 */
#include "support/console_capture.h"

ConsoleCapture::ConsoleCapture() : old_out_(std::cout.rdbuf(out_.rdbuf())), old_err_(std::cerr.rdbuf(err_.rdbuf())) {}

ConsoleCapture::~ConsoleCapture() {
    std::cout.rdbuf(old_out_);
    std::cerr.rdbuf(old_err_);
}

void ConsoleCapture::clear() {
    out_.str(std::string());
    err_.str(std::string());
}

std::vector<std::string> ConsoleCapture::split(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}
