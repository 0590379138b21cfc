// The simulator's status line: the stage column tells float from the modules' CC and CV by
// the template of the channel's run.
#include "status_line.h"

#include <gtest/gtest.h>

namespace {

// Builds the view of a charging channel; index 1 is printed as ch2. The flag also picks the
// current, 10.0 at the limit i_set or 2.5 below it, so flag and reading agree.
sim::ChannelView charging(double v_set, bool current_limited) {
    sim::ChannelView v;
    v.channel = 1;
    v.modules = 2;
    v.connected = true;
    v.output_on = true;
    v.voltage = 55.37;
    v.current = current_limited ? 10.0 : 2.5;
    v.v_set = v_set;
    v.i_set = 10.0;
    v.current_limited = current_limited;
    v.run_elapsed = 27.0;
    return v;
}

TEST(StatusLine, TheStageIsFloatOnlyWhileTheRunsTemplateFloats) {
    // Each template is a mode and a float voltage. The cases expect mode 3 to float whatever the
    // set voltage, mode 0 only while the set voltage equals the float voltage, and mode 1 not even
    // then, which is why all three share 54.0.
    const sim::RunTemplate three_stage{0, 54.0}, cccv{1, 54.0}, floating{3, 54.0};
    sim::ChannelView off = charging(57.6, true);
    off.output_on = false;
    struct Case {
        const char* why;
        sim::ChannelView view;
        std::optional<sim::RunTemplate> run;
        const char* stage;
    } cases[] = {
        {"not charging", off, three_stage, "--"},
        {"run not known yet, current held", charging(57.6, true), std::nullopt, "CC"},
        {"run not known yet, voltage held", charging(57.6, false), std::nullopt, "CV"},
        {"three-stage, equalizing at its limit", charging(57.6, false), three_stage, "CV"},
        {"three-stage, set to its float voltage", charging(54.0, false), three_stage, "float"},
        {"three-stage, float voltage with the current held", charging(54.0, true), three_stage, "float"},
        {"three-stage, a tenth of a volt off the float voltage", charging(54.1, false), three_stage, "CV"},
        {"CC-CV at the voltage a float would have", charging(54.0, false), cccv, "CV"},
        {"float template, whatever the set voltage", charging(54.6, true), floating, "float"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(sim::stage_word(c.view, c.run), c.stage) << c.why;
        const std::string line = sim::status_line(c.view, 35.0, c.run);
        // The spaces around the stage make it match as a word of its own, not as part of a longer
        // one.
        EXPECT_NE(line.find(std::string(" ") + c.stage + " "), std::string::npos) << c.why << "\n" << line;
    }
    // rfind from position 0 can match only at the start, so a result of 0 means the line begins
    // with this text.
    EXPECT_EQ(
        sim::status_line(charging(54.0, false), 35.0, three_stage).rfind("   35s ch2 charging   float   55.37 V", 0),
        0u)
        << sim::status_line(charging(54.0, false), 35.0, three_stage);
}

}  // namespace
