/*
 * Formats a ChannelView into one line of text, taking everything from its arguments. status_line
 * lays out the fields and gets the words from state_word and stage_word. The optional RunTemplate
 * affects the stage alone: without it a charging channel shows CC or CV.
 */
#include "status_line.h"

#include <cmath>
#include <cstdio>

namespace sim {
namespace {

// Drops the fraction of a second and does not wrap the hours at 24: 3725.9 gives 01:02:05.
std::string clock_text(double seconds) {
    if (seconds < 0.0) return "--:--:--";
    const long s = static_cast<long>(seconds);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    return buf;
}

// The order decides: charging() is tested before its two halves, or a charging channel would read
// as connected.
const char* state_word(const ChannelView& v) {
    if (v.modules == 0) return "no modules";
    if (v.charging()) return "charging";
    if (v.connected) return "connected";
    if (v.output_on) return "unlinked";
    return "idle";
}

constexpr int kModeThreeStage = 0;
constexpr int kModeFloat = 3;
// The modules take set voltages in tenths of a volt.
constexpr double kSetVoltageStep = 0.1;

}  // namespace

const char* stage_word(const ChannelView& v, const std::optional<RunTemplate>& run) {
    if (!v.charging()) return "--";
    // Half a step, 0.05 V, absorbs rounding: for a float voltage of 55.2 V a set 55.2 matches and
    // 55.3 does not.
    if (run && (run->mode == kModeFloat ||
                (run->mode == kModeThreeStage && std::fabs(v.v_set - run->float_v) < kSetVoltageStep / 2)))
        return "float";
    return v.current_limited ? "CC" : "CV";
}

std::string status_line(const ChannelView& v, double t, const std::optional<RunTemplate>& run) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "%5lds ch%d %-10s %-5s %7.2f V %6.2f A %7.3f Ah  %s", std::lround(t), v.channel + 1,
                  state_word(v), stage_word(v, run), v.voltage, v.current, v.capacity_ah,
                  clock_text(v.run_elapsed).c_str());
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
