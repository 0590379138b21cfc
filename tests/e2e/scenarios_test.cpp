// The end-to-end suite: the whole plug-in in the simulated cabinet, played by scenario files
// as an operator would, each scenario a test (and a ctest entry) of its own that runs
// korvane-sim in a folder of its own. A scenario holds its own checks; it passes when every
// one of its steps does. The demo's scenario runs with the example cabinet, every scenario
// of tests/e2e/scenarios with tests/e2e/cabinet.json.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/command_output.h"
#include "support/temp_dir.h"
#include "tool_paths.h"

namespace {

namespace fs = std::filesystem;

// korvane-sim ends a scenario that runs longer than this, before ctest's own time-out.
constexpr int kLimitSeconds = 270;

struct Case {
    std::string name;
    std::string cabinet;
    std::string scenario;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.scenario; }

std::vector<Case> cases() {
    const std::string source = KORVANE_SOURCE_DIR;
    std::vector<Case> out = {{"demo", source + "/sim/cabinet.json", source + "/sim/scenarios/demo.scn"}};
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(source + "/tests/e2e/scenarios"))
        if (e.path().extension() == ".scn") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto& f : files) out.push_back({f.stem().string(), source + "/tests/e2e/cabinet.json", f.string()});
    return out;
}

CommandOutput korvane_sim(const std::string& args) {
    return run_command(program_command(sibling_program("korvane-sim")) + " " + args + " 2>&1");
}

std::string tail(const std::string& text, size_t bytes) {
    return text.size() > bytes ? "..." + text.substr(text.size() - bytes) : text;
}

class ScenarioFile : public ::testing::TestWithParam<Case> {};

TEST_P(ScenarioFile, PassesEveryStep) {
    const Case& c = GetParam();
    TempDir work;
    const CommandOutput r = korvane_sim("--seconds " + std::to_string(kLimitSeconds) + " --cabinet " + c.cabinet +
                                        " --scenario " + c.scenario + " --workdir " + work.path() + "/run");
    const std::string console = fs::exists(work.file("run/console.log")) ? work.read("run/console.log") : "";
    EXPECT_EQ(r.status, 0) << tail(r.output, 6000) << "\n--- the plug-in's console ---\n" << tail(console, 6000);
    EXPECT_NE(r.output.find("korvane-sim: scenario passed"), std::string::npos) << tail(r.output, 2000);
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, ScenarioFile, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
