// The random scenarios' generator: the same text for a seed, a scenario the runner takes for
// the cabinet made with it, and checks at its end with teeth. The scenarios themselves run
// with the plug-in in tests/e2e.
#include "random_scenario.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "journal_io.h"
#include "panel_emulator.h"
#include "scenario.h"
#include "support/temp_dir.h"

namespace {

TEST(RandomScenario, TheSameSeedMakesTheSameScenario) {
    const sim::RandomScenario a = sim::random_scenario(7), b = sim::random_scenario(7);
    EXPECT_EQ(a.steps, b.steps);
    EXPECT_EQ(a.cabinet, b.cabinet);
    EXPECT_EQ(a.seed, 7u);
    EXPECT_NE(a.steps.find("seed 7 (korvane-sim --random 7)"), std::string::npos) << "it says how to run it again";
    EXPECT_NE(sim::random_scenario(8).steps, a.steps);
}

// The stop reasons each channel's "expect stops" allows, run by run.
std::vector<std::vector<std::vector<int>>> stops_of(const sim::Scenario& sc) {
    std::vector<std::vector<std::vector<int>>> out(sim::kChannels);
    for (const sim::Step& s : sc.steps)
        if (s.op == sim::Step::Op::ExpectStops) out[static_cast<size_t>(s.channel)] = s.stops;
    return out;
}

// Many seeds, as the runner would take them: the cabinet file and the scenario parse, every
// device a step names is in the cabinet, the time stays within a test's, and the end checks
// every run the scenario starts.
TEST(RandomScenario, EverySeedMakesAScenarioTheRunnerTakesForItsCabinet) {
    TempDir dir;
    PanelEmulator panel(dir.path() + "/board");
    auto host = make_journal_io();
    std::map<std::string, int> words;  // the first word of each step, over all seeds
    size_t runs = 0, without_zero = 0, data_faults = 0;
    double longest = 0.0;
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        const sim::RandomScenario r = sim::random_scenario(seed);
        const std::string name = "random-" + std::to_string(seed);
        dir.write(name + ".json", r.cabinet);
        const sim::CabinetConfig config = sim::CabinetConfig::from_json_file(dir.file(name + ".json"));
        sim::SimCabinet cabinet(config);
        std::istringstream in(r.steps);
        sim::Scenario sc = sim::Scenario::parse(in, name + ".scn");
        const auto stops = stops_of(sc);
        std::vector<int> starts(sim::kChannels, 0);
        for (const sim::Step& s : sc.steps) {
            words[s.source.substr(0, s.source.find(' '))]++;
            if (s.op == sim::Step::Op::Start) ++starts[static_cast<size_t>(s.channel)];
        }
        for (int c = 0; c < sim::kChannels; ++c) {
            ASSERT_EQ(stops[static_cast<size_t>(c)].size(), static_cast<size_t>(starts[static_cast<size_t>(c)]))
                << name << ": one stop reason list per run of ch" << c + 1;
            for (const auto& allowed : stops[static_cast<size_t>(c)]) {
                ++runs;
                if (std::find(allowed.begin(), allowed.end(), 0) == allowed.end()) ++without_zero;
                if (allowed == std::vector<int>{13}) ++data_faults;
            }
        }
        EXPECT_EQ(sc.steps.back().op, sim::Step::Op::ExpectStops) << name;
        EXPECT_NO_THROW(sim::ScenarioRunner(
            std::move(sc), cabinet, [&host] { return host->entries(); }, [](double, const std::string&) {}, &panel,
            dir.path(), host.get()))
            << name;
        longest = std::max(longest, r.least_s);
    }
    // Each scenario ends well within korvane-sim's limit in the end-to-end suite.
    EXPECT_LT(longest, 140.0);
    // Every kind of step the generator has is made.
    for (const char* word : {"start", "stop", "set", "clear", "silent", "resume", "refuse", "accept", "host", "hold",
                             "press", "expect", "wait"})
        EXPECT_GT(words[word], 10) << word;
    // The checks have teeth: many runs must end with a fault's stop reason, device faults among
    // them, and not every run is allowed everything.
    EXPECT_GT(without_zero * 4, runs) << without_zero << " of " << runs << " runs";
    EXPECT_GT(data_faults, 10u);
}

}  // namespace
