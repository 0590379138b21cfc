// Scenario files: parsing, and running their steps against the cabinet and the journal.
#include "scenario.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/korvane_fixture.h"

namespace {

using Status = sim::ScenarioRunner::Status;

sim::Scenario parse(const std::string& text) {
    std::istringstream in(text);
    return sim::Scenario::parse(in, "test.scn");
}

TEST(ScenarioParse, StepsWithCommentsAndBlankLines) {
    const auto sc = parse(
        "# a comment\n"
        "\n"
        "wait 2.5   # seconds\n"
        "refuse ch1.m2 52 result -3\n"
        "expect command relay 310 within 4 payload {\"SetValue\":32,\"signal_id\":\"150800310010\"}\n"
        "expect none any for 3\n"
        "expect ch2 cv\n"
        "print the run is over\n");
    ASSERT_EQ(sc.steps.size(), 6u);
    EXPECT_EQ(sc.steps[0].line, 3);
    EXPECT_DOUBLE_EQ(sc.steps[0].value, 2.5);
    EXPECT_EQ(sc.steps[1].device.channel, 0);
    EXPECT_EQ(sc.steps[1].device.module, 1);
    EXPECT_EQ(*sc.steps[1].code, 52);
    EXPECT_EQ(sc.steps[1].result, -3);
    EXPECT_DOUBLE_EQ(sc.steps[2].timeout, 4.0);
    EXPECT_EQ(sc.steps[2].text, "{\"SetValue\":32,\"signal_id\":\"150800310010\"}");
    EXPECT_FALSE(sc.steps[3].code.has_value());
    EXPECT_EQ(sc.steps[4].channel, 1);
    EXPECT_DOUBLE_EQ(sc.steps[4].timeout, 10.0) << "the default";
    EXPECT_EQ(sc.steps[5].text, "the run is over");
}

TEST(ScenarioParse, AFaultyLineIsRefusedWithItsNumberAndReason) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"wait x", "test.scn:1: time \"x\" is not a number"},
        {"wait -1", "test.scn:1: a time cannot be negative"},
        {"# fine\n\nsilent pump", "test.scn:3: \"pump\" is no device"},
        {"refuse sensor", "test.scn:1: \"sensor\" is no device"},
        {"refuse relay result 3", "test.scn:1: a refusal answers a negative result"},
        {"set ch4 voltage 3", "test.scn:1: \"ch4\" is no channel"},
        {"set ch1 power 3", "test.scn:1: \"power\" cannot be set"},
        {"set ch1 soc 2", "test.scn:1: soc lies in 0..1.2"},
        {"expect command relay", "test.scn:1: \"expect command relay\" is missing a value"},
        {"expect command relay 310 within 2 because", "test.scn:1: unexpected \"because\""},
        {"expect none relay 310", "test.scn:1: expect none needs \"for <seconds>\""},
        {"expect ch1 floating", "test.scn:1: \"floating\" is no channel state"},
        {"expect relay 310", "test.scn:1: expect what?"},
        {"wait 1 2", "test.scn:1: unexpected \"2\""},
        {"jump 3", "test.scn:1: unknown step \"jump\""},
    };
    for (const auto& c : cases) {
        try {
            parse(c.text);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const sim::ScenarioError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << e.what();
        }
    }
}

TEST(ScenarioParse, PayloadsMatchAsTextOrAsHexBytes) {
    struct Case {
        std::string payload, expected;
        bool match;
    } cases[] = {
        {"{\"SetValue\":32}\n", "{\"SetValue\":32}", true}, {"{\"SetValue\":32}\n", "{\"SetValue\":3}", false},
        {std::string("\x01\x00", 2), "01 00", true},        {std::string("\x01\x00", 2), "0100", true},
        {std::string("\xab\x02", 2), "ab 02", true},        {std::string("\x01\x00", 2), "01", false},
        {std::string("\x01\x00", 2), "zz 00", false},
    };
    for (const auto& c : cases) EXPECT_EQ(sim::payload_matches(c.payload, c.expected), c.match) << c.expected;
}

// A cabinet, its journal and a runner for one scenario text.
class ScenarioRun : public ::testing::Test {
protected:
    void start(const std::string& text) {
        runner = std::make_unique<sim::ScenarioRunner>(
            parse(text), cab, [this] { return io->entries(); },
            [this](double, const std::string& line) { said.push_back(line); });
    }
    int send(uint32_t id, int code, const std::string& payload) { return io->SendCommand(id, code, payload, 5); }
    static std::string relay_word(int word) {
        return "{\"SetValue\":" + std::to_string(word) + ",\"signal_id\":\"150800310010\"}\n";
    }

    sim::CabinetConfig config = [] {
        sim::CabinetConfig c;
        c.devices = sample_cabinet();
        return c;
    }();
    sim::SimCabinet cab{config};
    std::shared_ptr<JournalIo> io = [this] {
        auto j = make_journal_io();
        cab.attach(*j);
        return j;
    }();
    std::unique_ptr<sim::ScenarioRunner> runner;
    std::vector<std::string> said;
};

TEST_F(ScenarioRun, AnExpectedCommandPassesWhenItComesInTime) {
    start("expect command relay 310 within 5 payload " + relay_word(32).substr(0, relay_word(32).size() - 1));
    EXPECT_EQ(runner->poll(0.0), Status::Running);
    send(100, 310, relay_word(8));  // another word
    EXPECT_EQ(runner->poll(4.9), Status::Running);
    send(100, 310, relay_word(32));
    EXPECT_EQ(runner->poll(4.95), Status::Passed);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("line 1: seen send 100 310"), std::string::npos) << said[0];
}

TEST_F(ScenarioRun, AnExpectedCommandThatDoesNotComeFailsAtItsTimeOut) {
    start("wait 1\nexpect command ch1.m1 58 within 2");
    EXPECT_EQ(runner->poll(0.0), Status::Running);
    EXPECT_EQ(runner->poll(1.0), Status::Running);
    send(12, 58, std::string("\x00\x00", 2));  // the other module
    EXPECT_EQ(runner->poll(2.9), Status::Running);
    EXPECT_EQ(runner->poll(3.0), Status::Failed);
    EXPECT_EQ(runner->failure(), "test.scn:2: no such command within 2 s");
    EXPECT_EQ(runner->poll(10.0), Status::Failed) << "stays failed";
}

TEST_F(ScenarioRun, ExpectationsFollowTheOrderOfTheCommands) {
    send(100, 310, relay_word(32));
    send(100, 310, relay_word(0));
    start("expect command relay 310 payload " + relay_word(0).substr(0, relay_word(0).size() - 1) +
          "\nexpect command relay 310 within 1 payload " + relay_word(32).substr(0, relay_word(32).size() - 1));
    EXPECT_EQ(runner->poll(0.0), Status::Running) << "the word 32 came before the word 0";
    EXPECT_EQ(runner->poll(1.0), Status::Failed);
    EXPECT_EQ(runner->failure().rfind("test.scn:2:", 0), 0u) << runner->failure();
}

TEST_F(ScenarioRun, MarkHidesEarlierCommandsAndExpectNoneFailsOnAMatch) {
    send(11, 58, std::string("\x00\x00", 2));
    start("mark\nexpect none ch1.m1 58 for 3\nprint quiet");
    EXPECT_EQ(runner->poll(0.0), Status::Running);
    send(11, 50, std::string("\x40\x02", 2));  // another code
    EXPECT_EQ(runner->poll(2.0), Status::Running);
    EXPECT_EQ(runner->poll(3.0), Status::Passed);
    EXPECT_EQ(said.back(), "quiet");

    start("expect none ch1.m1 for 3");
    EXPECT_EQ(runner->poll(3.5), Status::Failed) << "every earlier command counts without a mark";
    EXPECT_NE(runner->failure().find("unexpected command: send 11 58"), std::string::npos) << runner->failure();
}

TEST_F(ScenarioRun, FaultStepsActOnTheCabinet) {
    start(
        "silent ch1.m1\nrefuse ch1.m2 52\nset ch1 voltage 70\nset ch2 current 12\nset ch3 soc 0.9\n"
        "set ambient 61\nsilent sensor\nrefuse relay result -4");
    EXPECT_EQ(runner->poll(0.0), Status::Passed);
    EXPECT_EQ(said.size(), 8u);
    bool heard = false;
    for (double t = 0.1; t < 2.0; t += 0.1)
        for (const auto& f : cab.step(t)) heard = heard || f.data_id == 11;
    EXPECT_FALSE(heard);
    EXPECT_EQ(cab.on_command(12, 52, std::string("\xfa\x00", 2)), -1);
    EXPECT_EQ(cab.on_command(12, 50, std::string("\x40\x02", 2)), 0);
    EXPECT_EQ(cab.on_command(100, 310, relay_word(8)), -4);
    EXPECT_DOUBLE_EQ(cab.channel(0).voltage, 70.0);
    EXPECT_DOUBLE_EQ(cab.channel(1).current, 12.0);
    EXPECT_NEAR(cab.channel(2).soc, 0.9, 1e-9);
    EXPECT_DOUBLE_EQ(cab.ambient(), 61.0);
    EXPECT_TRUE(cab.sensor_silent());

    start("resume ch1.m1\naccept ch1.m2\naccept relay\nclear ch1\nresume sensor");
    EXPECT_EQ(runner->poll(2.0), Status::Passed);
    EXPECT_EQ(cab.on_command(12, 52, std::string("\xfa\x00", 2)), 0);
    EXPECT_FALSE(cab.sensor_silent());
    EXPECT_TRUE(cab.channel(0).notes.empty());
}

TEST_F(ScenarioRun, ChannelStatesAreWaitedFor) {
    start("expect ch2 idle\nexpect ch2 charging within 5\nexpect ch2 cc\nexpect ch2 cv within 600");
    EXPECT_EQ(runner->poll(0.0), Status::Running);
    ASSERT_EQ(cab.on_command(100, 310, relay_word(32)), 0);
    ASSERT_EQ(cab.on_command(21, 51, "{\"current\":100,\"voltage\":576}\n"), 0);
    ASSERT_EQ(cab.on_command(21, 53, std::string("\x01\x00", 2)), 0);
    double t = 0.0;
    Status st = Status::Running;
    while (st == Status::Running && t < 600.0) {
        t += 0.1;
        cab.step(t);
        st = runner->poll(t);
    }
    EXPECT_EQ(st, Status::Passed) << runner->failure();
    EXPECT_GT(t, 60.0) << "constant current lasts a while before the voltage is reached";

    start("expect ch1 charging within 1");
    runner->poll(t);
    EXPECT_EQ(runner->poll(t + 1.0), Status::Failed);
    EXPECT_NE(runner->failure().find("ch1 is idle, not charging after 1 s"), std::string::npos) << runner->failure();
}

TEST_F(ScenarioRun, AStepNamingADeviceTheCabinetLacksIsRefusedBeforeTheRun) {
    EXPECT_THROW(start("wait 1\nsilent ch3.m1"), sim::ScenarioError);
    try {
        start("wait 1\nexpect command 9999 310");
        ADD_FAILURE() << "accepted an unknown data id";
    } catch (const sim::ScenarioError& e) {
        EXPECT_EQ(std::string(e.what()), "test.scn:2: the cabinet has no device \"9999\"");
    }
}

}  // namespace
