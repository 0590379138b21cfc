// Random cabinet scenarios: from a seed, a cabinet file and a scenario for it in the step
// language of scenario.h, the same text for the same seed on every machine (the numbers come
// from std::mt19937, which the standard fixes, and nothing else).
//
// The cabinet has three channels of one to three FSB or YFY modules each, with float
// templates that run until they are stopped (template 2) or for one minute (template 3). The
// scenario starts channels at the panel and, while they charge, lays faults over the cabinet
// one after another: readings beyond a protection limit, module readings that are no number,
// devices that fall silent for a while or beyond the data time-out, devices, the relay board
// and the host's calls that refuse, a board temperature above the protection temperature and
// another connection holding the history database; the operator stops and starts channels
// meanwhile. At the end every fault is taken back, every channel stopped, and each channel's
// stored runs are checked with "expect stops": for each run the stop reasons it may have.
//
// The generator keeps the time every step takes at least and how much longer it may take
// on a busy machine, and judges each fault against each run from that: a fault that acts on
// the run for sure (a reading beyond a limit held past the settling time, a silence beyond
// the data time-out, a reading that is no number) must end it with a stop reason other than
// 0, one that only may act adds its reason to those allowed, and a run that no fault ends
// for sure may also end by the operator's stop or its time limit (0). The operator's steps
// are only laid where their outcome is certain: a channel is started when nothing that
// refuses a start can act on it, and stopped when nothing refuses its switch-off (it is
// idle after) or while something surely does (it stays in fault until the refusal ends).
// Every run of it is also under the switch-off check of every scenario.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

struct RandomScenario {
    uint32_t seed = 0;
    std::string cabinet;   // a cabinet file (cabinet_config.h)
    std::string steps;     // a scenario file for that cabinet
    double least_s = 0.0;  // the time its steps take at least
};

RandomScenario random_scenario(uint32_t seed);

}  // namespace sim
