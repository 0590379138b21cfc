// One console line composed first and written in a single call, so that lines printed by
// several threads at once never interleave.
#pragma once

#include <cstring>
#include <ostream>
#include <sstream>
#include <string>

// The text of an errno value; unlike std::strerror, safe while other threads ask for theirs.
inline std::string errno_text(int error) {
    char buffer[128];
    return ::strerror_r(error, buffer, sizeof buffer);  // the GNU form: it returns the text
}

class ConsoleLine {
public:
    // With line_end the text is followed by '\n'; the stream is flushed either way.
    explicit ConsoleLine(std::ostream& out, bool line_end = true) : out_(out), line_end_(line_end) {}
    ~ConsoleLine() {
        if (line_end_) text_ << '\n';
        const std::string s = text_.str();
        out_.write(s.data(), static_cast<std::streamsize>(s.size()));
        out_.flush();
    }
    ConsoleLine(const ConsoleLine&) = delete;
    ConsoleLine& operator=(const ConsoleLine&) = delete;

    template <class T>
    ConsoleLine& operator<<(const T& value) {
        text_ << value;
        return *this;
    }

private:
    std::ostream& out_;
    bool line_end_;
    std::ostringstream text_;
};
