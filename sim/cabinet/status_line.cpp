/*
 * Builds one line of text from a ChannelView and a time. A fixed-width part comes first; the
 * set-points, the charge and temperature, and the notes are then appended in that order. Nothing
 * is kept between calls.
 */
#include "status_line.h"

#include <cmath>
#include <cstdio>

namespace sim {
namespace {

std::string clock_text(double seconds) {
    if (seconds < 0.0) return "--:--:--";
    const long s = static_cast<long>(seconds);
    char buf[32];
    // 3725 s gives 3725 / 3600 = 1, 3725 / 60 % 60 = 2 and 3725 % 60 = 5, so 01:02:05.
    std::snprintf(buf, sizeof buf, "%02ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    return buf;
}

const char* state_word(const ChannelView& v) {
    // The first match wins, so a channel without modules says so even when its relay is closed.
    if (v.modules == 0) return "no modules";
    if (v.charging()) return "charging";
    if (v.connected) return "connected";
    if (v.output_on) return "unlinked";
    return "idle";
}

}  // namespace

std::string status_line(const ChannelView& v, double t) {
    char buf[256];
    const char* stage = v.charging() ? (v.current_limited ? "CC" : "CV") : "--";
    std::snprintf(buf, sizeof buf, "%5lds ch%d %-10s %s %7.2f V %6.2f A %7.3f Ah  %s", std::lround(t), v.channel + 1,
                  state_word(v), stage, v.voltage, v.current, v.capacity_ah, clock_text(v.run_elapsed).c_str());
    std::string line = buf;
    if (v.output_on) {
        std::snprintf(buf, sizeof buf, "  set %.1f V %.1f A", v.v_set, v.i_set);
        line += buf;
    }
    std::snprintf(buf, sizeof buf, "  soc %3.0f%%  %.1f\u00B0C", v.soc * 100.0, v.temperature);
    line += buf;
    if (!v.notes.empty()) {
        line += "  [";
        for (size_t i = 0; i < v.notes.size(); ++i) line += (i ? "; " : "") + v.notes[i];
        line += "]";
    }
    return line;
}

}  // namespace sim
