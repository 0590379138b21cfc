// The random-fault check: seeded random scenarios (sim/cabinet/random_scenario.h) played with
// the whole plug-in, each by "korvane-sim --random SEED" in a folder of its own, under the
// switch-off check and the check of every run's stop reason at their end. Seeds 1 to
// KORVANE_RANDOM_SEEDS, KORVANE_RANDOM_GROUP of them to a test, which runs them side by side:
// the simulator waits on the cabinet's real time and hardly uses the processor. A seed that
// fails is named with the command that runs it again.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/command_output.h"
#include "support/temp_dir.h"
#include "tool_paths.h"

namespace {

namespace fs = std::filesystem;

// korvane-sim ends a scenario that runs longer than this, before ctest's own time-out; the
// longest random scenario takes about two minutes.
constexpr int kLimitSeconds = 240;

struct Seeds {
    unsigned first = 1, last = 1;
};

void PrintTo(const Seeds& s, std::ostream* os) { *os << "seeds " << s.first << ".." << s.last; }

std::vector<Seeds> groups() {
    std::vector<Seeds> out;
    const unsigned seeds = KORVANE_RANDOM_SEEDS, group = std::max(1, KORVANE_RANDOM_GROUP);
    for (unsigned first = 1; first <= seeds; first += group) out.push_back({first, std::min(seeds, first + group - 1)});
    return out;
}

std::string tail(const std::string& text, size_t bytes) {
    return text.size() > bytes ? "..." + text.substr(text.size() - bytes) : text;
}

class RandomScenarios : public ::testing::TestWithParam<Seeds> {};

TEST_P(RandomScenarios, PassEveryCheck) {
    const Seeds s = GetParam();
    TempDir work;
    std::vector<CommandOutput> results(s.last - s.first + 1);
    std::vector<std::thread> runs;
    for (unsigned seed = s.first; seed <= s.last; ++seed)
        runs.emplace_back([&, seed] {
            results[seed - s.first] =
                run_command(program_command(sibling_program("korvane-sim")) + " --quiet --seconds " +
                            std::to_string(kLimitSeconds) + " --random " + std::to_string(seed) + " --workdir " +
                            work.path() + "/" + std::to_string(seed) + " 2>&1");
        });
    for (auto& r : runs) r.join();

    for (unsigned seed = s.first; seed <= s.last; ++seed) {
        const CommandOutput& r = results[seed - s.first];
        const std::string folder = std::to_string(seed) + "/";
        if (r.status == 0 && r.output.find("korvane-sim: scenario passed") != std::string::npos) continue;
        const std::string scenario = "random-" + std::to_string(seed) + ".scn";
        ADD_FAILURE() << "seed " << seed << " failed; korvane-sim --random " << seed << " runs it again\n"
                      << tail(r.output, 4000) << "\n--- the plug-in's console ---\n"
                      << (fs::exists(work.file(folder + "console.log")) ? tail(work.read(folder + "console.log"), 4000)
                                                                        : "")
                      << "\n--- " << scenario << " ---\n"
                      << (fs::exists(work.file(folder + scenario)) ? work.read(folder + scenario) : "");
    }
}

INSTANTIATE_TEST_SUITE_P(Random, RandomScenarios, ::testing::ValuesIn(groups()),
                         [](const ::testing::TestParamInfo<Seeds>& info) {
                             return "seeds_" + std::to_string(info.param.first) + "_to_" +
                                    std::to_string(info.param.last);
                         });

}  // namespace
