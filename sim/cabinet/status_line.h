// The one-line status of a channel that the simulator prints every second.
#pragma once

#include <optional>
#include <string>

#include "sim_cabinet.h"
#include "stored_rows.h"

namespace sim {

// "  12s ch1 charging   CC     52.41 V  10.00 A   0.028 Ah  00:00:10  set 57.6 V 10.0 A  soc 41%  25.3°C"
// State: charging (connected and output on), idle, connected (output off), unlinked
// (output on, relay open) or "no modules"; then the stage while charging (below); the
// voltage and current the devices report, the capacity the modules count, the time of the
// present or last run, the set-points while the output is on, the battery's state of charge
// and temperature, and the faults scripted on the channel's devices in brackets.
std::string status_line(const ChannelView& v, double t, const std::optional<RunTemplate>& run = std::nullopt);

// The stage of a charging channel: "float" while the run's template charges in float, or
// charges three-stage and the modules are set to its float voltage; otherwise CC or CV as
// the modules hold their current or their voltage. "--" when the channel is not charging.
const char* stage_word(const ChannelView& v, const std::optional<RunTemplate>& run);

}  // namespace sim
