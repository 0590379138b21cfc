// Scenario files: parsing, and running their steps against the cabinet and the journal.
#include "scenario.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "base/bytes.h"
#include "support/korvane_fixture.h"

namespace {

using Status = sim::ScenarioRunner::Status;

// Reads the steps from a string, so no file is needed. The name given here is the one that stands
// in front of the line number in every expected error, as in "test.scn:1:".
sim::Scenario parse(const std::string& text) {
    std::istringstream in(text);
    return sim::Scenario::parse(in, "test.scn");
}

// The ScenarioError that what throws, or "accepted" when it throws none.
template <class What>
std::string refusal(What what) {
    // Returning "accepted" instead of failing on the spot lets callers compare one string, and a
    // step wrongly let through then shows up as a readable mismatch. An exception of another type
    // is not caught here and fails the test.
    try {
        what();
    } catch (const sim::ScenarioError& e) {
        return e.what();
    }
    return "accepted";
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
    // Channels and modules are numbered from 1 in the text and from 0 in the step: ch1.m2 becomes
    // channel 0, module 1.
    EXPECT_EQ(sc.steps[1].device.channel, 0);
    EXPECT_EQ(sc.steps[1].device.module, 1);
    EXPECT_EQ(*sc.steps[1].code, 52);
    EXPECT_EQ(sc.steps[1].result, -3);
    EXPECT_DOUBLE_EQ(sc.steps[2].timeout, 4.0);
    // The payload is kept as written, quotes and braces included, which is why "within" has to
    // stand before it.
    EXPECT_EQ(sc.steps[2].text, "{\"SetValue\":32,\"signal_id\":\"150800310010\"}");
    // With "any" in place of a device and no number after it, the code stays empty, which is
    // different from code 0.
    EXPECT_FALSE(sc.steps[3].code.has_value());
    EXPECT_EQ(sc.steps[4].channel, 1);
    EXPECT_DOUBLE_EQ(sc.steps[4].timeout, 10.0) << "the default";
    EXPECT_EQ(sc.steps[5].text, "the run is over");
}

TEST(ScenarioParse, AFaultyLineIsRefusedWithItsNumberAndReason) {
    // Each row holds a text and the beginning of the message it must cause. The row with a comment
    // and a blank line before the faulty step shows that both are counted in the reported line.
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
        {"start ch1 template 9", "test.scn:1: templates are 1..8"},
        {"start ch1 with 2", "test.scn:1: unexpected \"with\""},
        {"choose 2", "test.scn:1: choose template <1..8>"},
        {"enter voltage 50", "test.scn:1: the template page has no field \"voltage\""},
        {"enter rate 2.5", "test.scn:1: \"2.5\" does not fit the field (a whole number"},
        {"enter current 7000", "test.scn:1: \"7000\" does not fit the field (0..6553.5"},
        {"enter mode fast", "test.scn:1: mode \"fast\" is not a number"},
        {"enter name", "test.scn:1: enter name needs a text"},
        {"enter name \xF0\x9F\x94\x8B", "test.scn:1: \"\xF0\x9F\x94\x8B\" has no GBK form"},
        {"press jump", "test.scn:1: key \"jump\" is not a whole number"},
        {"expect page 300", "test.scn:1: pages are 0..254"},
        {"expect popup", "test.scn:1: \"expect popup\" is missing a value"},
        {"expect no popup 3", "test.scn:1: expect no popup for <seconds>"},
        {"expect state ch1 paused", "test.scn:1: \"paused\" is no state the channel page shows"},
        {"expect text 0x1234567 x", "test.scn:1: \"0x1234567\" is no panel address"},
        {"expect record ch1 power 3", "test.scn:1: the record has no field \"power\""},
        {"expect record ch1 state ~ 3", "test.scn:1: value \"~\" is not a number"},
        {"expect word 9300 70000", "test.scn:1: a panel word holds 0..65535"},
        {"expect run ch1 13", "test.scn:1: expect run ch<N> stop <code>"},
        {"expect samples ch1", "test.scn:1: \"expect samples ch1\" is missing a value"},
        {"list samples", "test.scn:1: list runs"},
        {"wait for ch1 floating", "test.scn:1: \"floating\" is no channel state"},
        {"set ch1.m1 power 3", "test.scn:1: a module reports voltage, current or capacity, not \"power\""},
        {"set ch1.m9 current 3", "test.scn:1: \"ch1.m9\" is no device"},
        {"set ch1.m1 current much", "test.scn:1: current \"much\" is not a number"},
        {"host crash send any", "test.scn:1: host throw|fail <send|lock|event> ... or host ok"},
        {"host throw query any", "test.scn:1: the host's calls are send, lock and event, not \"query\""},
        {"host throw send ch1.m1 58 result -2", "test.scn:1: a call that throws answers no result"},
        {"host fail send any result 2", "test.scn:1: a failed call answers a negative result"},
        {"host fail lock any times 0", "test.scn:1: times counts from 1"},
        {"host ok now", "test.scn:1: unexpected \"now\""},
        {"expect stops ch1 0 11|x", "test.scn:1: \"11|x\" is no stop reason or list of them"},
        {"expect stops ch1 256", "test.scn:1: \"256\" is no stop reason"},
        {"expect stops ch1 11||13", "test.scn:1: \"11||13\" is no stop reason"},
        {"expect stops ch1 0 within", "test.scn:1: \"expect stops ch1 0 within\" is missing a value"},
        {"hold history", "test.scn:1: \"hold history\" is missing a value"},
        {"hold cache 3", "test.scn:1: hold history|main <seconds>"},
        {"hold main -2", "test.scn:1: a time cannot be negative"},
    };
    for (const auto& c : cases) {
        const std::string error = refusal([&] { parse(c.text); });
        // rfind with position 0 can match only at the start of the text, so this is a prefix test.
        // Rows may therefore leave out the end of a long message, such as the part after "(a whole
        // number".
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << ": " << error;
    }
}

TEST(ScenarioParse, OperatorPanelAndStoredRowSteps) {
    using Op = sim::Step::Op;
    // One step per line, so the index used in the checks below is the line's place in this text,
    // counted from 0. A line inserted in the middle shifts all the checks after it.
    const auto sc = parse(
        "start ch2 template 3\n"
        "stop ch1\n"
        "select ch3\n"
        "choose template 8\n"
        "enter equalize 56.4\n"
        "enter mode cccv\n"
        "enter name 电池组-7\n"
        "enter time 2;30\n"
        "press apply\n"
        "press 48\n"
        "press prompt\n"
        "expect popup 通道2使用模板:3启动充电成功 within 4\n"
        "wait for record ch1 voltage >= 55.5 within 120\n"
        "expect record ch2 state stopped\n"
        "expect text 0x9330 数据就位\n"
        "expect text mode 恒流恒压充电\n"
        "expect word 931b 1\n"
        "expect samples ch3 > 4\n"
        "expect run ch1 stop 13 within 75\n"
        "expect no popup for 3\n"
        "expect ch2 setpoint 54.0\n"
        "list runs\n"
        "expect stops ch2 0 11|13 3 within 20\n"
        "expect stops ch3\n"
        "hold history 2.5\n");
    ASSERT_EQ(sc.steps.size(), 25u);
    const auto& st = sc.steps;
    EXPECT_EQ(st[0].op, Op::Start);
    EXPECT_EQ(st[0].channel, 1);
    // The same field carries a template number here, a key number for a press and a stop code for
    // "expect run", depending on the step's op.
    EXPECT_EQ(*st[0].code, 3);
    EXPECT_EQ(st[1].op, Op::Stop);
    EXPECT_FALSE(st[1].code.has_value());
    EXPECT_EQ(*st[3].code, 8);
    // Volts, amperes and ampere-hours are entered in tenths, as the page holds them.
    EXPECT_EQ(st[4].addr, 0x9214);
    // 56.4 V times ten is 564. The value must be rounded to a whole number, since 56.4 has no
    // exact binary form.
    EXPECT_EQ(st[4].raw, 564u);
    // "cccv" is turned into the number the page holds for that mode, so a word and a number end up
    // in the same raw value.
    EXPECT_EQ(st[5].addr, 0x9213);
    EXPECT_EQ(st[5].raw, 1u);
    EXPECT_TRUE(st[6].entry_is_text);
    EXPECT_EQ(st[6].addr, 0x9230);
    // The three Chinese characters take two bytes each in GBK, while "-7" stays as it is in ASCII.
    EXPECT_EQ(st[6].entry, "\xB5\xE7\xB3\xD8\xD7\xE9-7") << "GBK, as the panel sends it";
    EXPECT_EQ(st[7].addr, 0x9250);
    EXPECT_EQ(st[7].entry, "2;30");
    // A key may be named or given by number: "apply" becomes 18 and 48 is taken directly. For
    // "prompt" the test looks at the kept name instead.
    EXPECT_EQ(*st[8].code, 18);
    EXPECT_EQ(*st[9].code, 48);
    EXPECT_EQ(st[10].text, "prompt");
    // The trailing "within 4" is taken off the popup's text and becomes the time-out, so it does
    // not take part in the match.
    EXPECT_EQ(st[11].text, "通道2使用模板:3启动充电成功");
    EXPECT_DOUBLE_EQ(st[11].timeout, 4.0);
    EXPECT_EQ(st[12].op, Op::ExpectRecord) << "\"wait for\" reads as \"expect\"";
    EXPECT_EQ(st[12].cmp, ">=");
    EXPECT_DOUBLE_EQ(st[12].value, 55.5);
    EXPECT_DOUBLE_EQ(st[12].timeout, 120.0);
    EXPECT_DOUBLE_EQ(st[13].value, 3.0) << "a state word in a record check";
    EXPECT_EQ(st[14].addr, 0x9330);
    // "expect text" takes a field name as well as an address. The address for showing the mode,
    // 0x9320, is not the one used for entering it, 0x9213.
    EXPECT_EQ(st[15].addr, 0x9320);
    // Written without 0x in the step, 931b is still read as hexadecimal.
    EXPECT_EQ(st[16].addr, 0x931B);
    EXPECT_EQ(st[17].cmp, ">");
    EXPECT_EQ(*st[18].code, 13);
    EXPECT_DOUBLE_EQ(st[19].timeout, 3.0);
    EXPECT_DOUBLE_EQ(st[20].value, 54.0);
    EXPECT_EQ(st[21].op, Op::ListRuns);
    EXPECT_EQ(st[22].op, Op::ExpectStops);
    EXPECT_EQ(st[22].channel, 1);
    // One inner list per run, in order: the first run must stop with 0, the second with 11 or 13,
    // the third with 3. The bar joins alternatives for a single run, a blank goes on to the next
    // run.
    EXPECT_EQ(st[22].stops, (std::vector<std::vector<int>>{{0}, {11, 13}, {3}}));
    EXPECT_DOUBLE_EQ(st[22].timeout, 20.0);
    EXPECT_TRUE(st[23].stops.empty()) << "no run at all";
    EXPECT_EQ(st[24].op, Op::Hold);
    EXPECT_EQ(st[24].text, "history");
    EXPECT_DOUBLE_EQ(st[24].value, 2.5);
    // The kinds of step that need the panel or the databases are told apart here because a runner
    // made without them refuses such steps at once.
    for (size_t i : {0u, 8u, 11u, 14u, 19u}) EXPECT_TRUE(st[i].uses_panel()) << i;
    for (size_t i : {17u, 18u, 21u, 22u, 24u}) EXPECT_TRUE(st[i].uses_store()) << i;
    // A setpoint is read from the simulated cabinet itself, so it needs neither.
    EXPECT_FALSE(st[20].uses_panel() || st[20].uses_store());
}

TEST(ScenarioParse, TextsMatchWithStars) {
    // The pattern must cover the whole text, so "ab" does not match "abc", and a star may stand
    // for nothing at all. In "abcbc" against "a*bc" the first "bc" leaves two characters over, so
    // the star has to be stretched to "bcb"-like lengths until the rest fits the end.
    struct Case {
        const char* text;
        const char* pattern;
        bool match;
    } cases[] = {
        {"CH3 实时容量:0.20Ah,达到预定值", "CH3 实时容量:*Ah,达到预定值", true},
        {"CH3 实时容量:0.20Ah,达到预定值", "CH3 实时容量:0.2*Ah,达到预定值", true},
        {"CH3 实时容量:0.20Ah,达到预定值", "CH1 实时容量:*", false},
        {"abc", "abc", true},
        {"abc", "ab", false},
        {"abcbc", "a*bc", true},
        {"abcbd", "a*bc", false},
        {"", "*", true},
        {"x", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sim::text_matches(c.text, c.pattern), c.match) << c.text << " ~ " << c.pattern;
}

TEST(ScenarioParse, PayloadsMatchAsTextOrAsHexBytes) {
    // The payloads are built with an explicit length because a zero byte would otherwise end the
    // string early. A text match ignores the final newline; a hex match works with or without
    // blanks but needs all the bytes, so "01" does not match 01 00.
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
    // With the host, the host steps act on the journal's calls.
    void start(const std::string& text, bool with_host = false) {
        // Each call replaces the runner, while the cabinet, the journal and the collected lines
        // live on. A second scenario in the same test therefore meets the faults and commands left
        // by the first.
        runner = std::make_unique<sim::ScenarioRunner>(
            parse(text), cab, [this] { return io->entries(); },
            [this](double, const std::string& line) { said.push_back(line); }, nullptr, std::string(),
            with_host ? io.get() : nullptr);
    }
    int send(uint32_t id, int code, const std::string& payload) { return io->SendCommand(id, code, payload, 5); }
    static std::string relay_word(int word) {
        // The newline belongs to the relay command. Tests that put this text into a step cut it
        // off, because there it would end the step's line.
        return "{\"SetValue\":" + std::to_string(word) + ",\"signal_id\":\"150800310010\"}\n";
    }

    sim::CabinetConfig config = [] {
        sim::CabinetConfig c;
        c.devices = sample_cabinet();
        return c;
    }();
    // Members are initialised in the order they are declared, so the configuration above is filled
    // before the cabinet is built from it.
    sim::SimCabinet cab{config};
    // The journal is attached to the cabinet while it is being made, so it has to be declared
    // after it.
    std::shared_ptr<JournalIo> io = [this] {
        auto j = make_journal_io();
        cab.attach(*j);
        return j;
    }();
    // Declared after the cabinet and the journal it works on, so it is destroyed before them.
    std::unique_ptr<sim::ScenarioRunner> runner;
    std::vector<std::string> said;
};

TEST_F(ScenarioRun, AnExpectedCommandPassesWhenItComesInTime) {
    start("expect command relay 310 within 5 payload " + relay_word(32).substr(0, relay_word(32).size() - 1));
    EXPECT_EQ(runner->poll(0.0), Status::Running);
    // Same device and same code, but word 8 instead of 32: only the payload tells it from the
    // expected command.
    send(100, 310, relay_word(8));  // another word
    EXPECT_EQ(runner->poll(4.9), Status::Running);
    send(100, 310, relay_word(32));
    EXPECT_EQ(runner->poll(4.95), Status::Passed);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("line 1: seen send 100 310"), std::string::npos) << said[0];
}

TEST_F(ScenarioRun, AnExpectedCommandThatDoesNotComeFailsAtItsTimeOut) {
    // The 2 s count from the moment the second step begins, at 1.0, and not from the start of the
    // scenario. The deadline is therefore 3.0, and a poll at exactly that time already fails.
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
    // The first step is met by the word 0, the later of the two commands, and the search for the
    // second step goes on behind it. The word 32 sent earlier is then out of reach, so the step
    // waits out its 1 s.
    start("expect command relay 310 payload " + relay_word(0).substr(0, relay_word(0).size() - 1) +
          "\nexpect command relay 310 within 1 payload " + relay_word(32).substr(0, relay_word(32).size() - 1));
    EXPECT_EQ(runner->poll(0.0), Status::Running) << "the word 32 came before the word 0";
    EXPECT_EQ(runner->poll(1.0), Status::Failed);
    EXPECT_EQ(runner->failure().rfind("test.scn:2:", 0), 0u) << runner->failure();
}

TEST_F(ScenarioRun, MarkHidesEarlierCommandsAndExpectNoneFailsOnAMatch) {
    // Sent before the scenario starts, this is just the command that "expect none" forbids. Only
    // the mark keeps it from counting.
    send(11, 58, std::string("\x00\x00", 2));
    start("mark\nexpect none ch1.m1 58 for 3\nprint quiet");
    EXPECT_EQ(runner->poll(0.0), Status::Running);
    send(11, 50, std::string("\x40\x02", 2));  // another code
    EXPECT_EQ(runner->poll(2.0), Status::Running);
    // The quiet time is over at 3.0, and the print step behind it runs in the same poll, so the
    // scenario passes without another call.
    EXPECT_EQ(runner->poll(3.0), Status::Passed);
    EXPECT_EQ(said.back(), "quiet");

    // No code is given, so any command to this module counts. The first one in the journal is the
    // switch-off with code 58, which is the one the failure names.
    start("expect none ch1.m1 for 3");
    EXPECT_EQ(runner->poll(3.5), Status::Failed) << "every earlier command counts without a mark";
    EXPECT_NE(runner->failure().find("unexpected command: send 11 58"), std::string::npos) << runner->failure();
}

TEST_F(ScenarioRun, FaultStepsActOnTheCabinet) {
    start(
        "silent ch1.m1\nrefuse ch1.m2 52\nset ch1 voltage 70\nset ch2 current 12\nset ch3 soc 0.9\n"
        "set ambient 61\nsilent sensor\nrefuse relay result -4");
    // None of these steps waits for anything, so a single poll carries out all eight, and each
    // leaves one line in the log.
    EXPECT_EQ(runner->poll(0.0), Status::Passed);
    EXPECT_EQ(said.size(), 8u);
    bool heard = false;
    // Nearly two seconds of cabinet time are stepped through, looking for a single frame from data
    // id 11, the silenced module.
    for (double t = 0.1; t < 2.0; t += 0.1)
        for (const auto& f : cab.step(t)) heard = heard || f.data_id == 11;
    EXPECT_FALSE(heard);
    // A refusal without a stated result answers -1, and it covers only the code it names, so code
    // 50 to the same module still gets through. The relay's refusal names no code and answers the
    // -4 it was given.
    EXPECT_EQ(cab.on_command(12, 52, std::string("\xfa\x00", 2)), -1);
    EXPECT_EQ(cab.on_command(12, 50, std::string("\x40\x02", 2)), 0);
    EXPECT_EQ(cab.on_command(100, 310, relay_word(8)), -4);
    EXPECT_DOUBLE_EQ(cab.channel(0).voltage, 70.0);
    EXPECT_DOUBLE_EQ(cab.channel(1).current, 12.0);
    EXPECT_NEAR(cab.channel(2).soc, 0.9, 1e-9);
    EXPECT_DOUBLE_EQ(cab.ambient(), 61.0);
    EXPECT_TRUE(cab.sensor_silent());

    // The steps undo the faults by device or channel. Clearing ch1 leaves its list of notes empty.
    start("resume ch1.m1\naccept ch1.m2\naccept relay\nclear ch1\nresume sensor");
    EXPECT_EQ(runner->poll(2.0), Status::Passed);
    EXPECT_EQ(cab.on_command(12, 52, std::string("\xfa\x00", 2)), 0);
    EXPECT_FALSE(cab.sensor_silent());
    EXPECT_TRUE(cab.channel(0).notes.empty());
}

TEST_F(ScenarioRun, AModuleReportsWhatItIsGivenUntilItsChannelIsCleared) {
    // Values that are not finite are accepted for a module's reading, so a scenario can feed the
    // plug-in numbers no real measurement would give.
    start("set ch1.m2 voltage nan\nset ch1.m2 current -inf\nset ch1.m1 capacity 7.5\nset ch2.m1 current 20");
    EXPECT_EQ(runner->poll(0.0), Status::Passed);
    const auto frames = cab.step(1.0);
    // A device without a frame yields an empty vector, which the size checks below turn into a
    // failure before any byte is read.
    auto frame_of = [&](uint32_t id) {
        for (const auto& f : frames)
            if (f.data_id == id) return f.bytes;
        return std::vector<unsigned char>();
    };
    const auto m2 = frame_of(12);
    ASSERT_EQ(m2.size(), 24u);
    // NaN is not equal to anything, itself included, so it needs isnan, while minus infinity can
    // be compared directly.
    EXPECT_TRUE(std::isnan(read_f32_le(&m2[4])));
    EXPECT_EQ(read_f32_le(&m2[12]), -std::numeric_limits<float>::infinity());
    EXPECT_FLOAT_EQ(read_f32_le(&frame_of(11)[16]), 7.5f);
    const auto yfy = frame_of(21);  // the YFY group's table: module 1's entry
    ASSERT_GE(yfy.size(), 200u);
    EXPECT_FLOAT_EQ(read_f32_le(&yfy[72]), 20.0f);
    EXPECT_FALSE(cab.channel(1).output_on) << "what a module reports does not switch it on";
    // Two settings on module 2 and one on module 1 make three notes for channel 1.
    EXPECT_EQ(cab.channel(0).notes.size(), 3u);
    start("clear ch1");
    EXPECT_EQ(runner->poll(1.0), Status::Passed);
    EXPECT_TRUE(cab.channel(0).notes.empty());
    EXPECT_EQ(cab.channel(1).notes.size(), 1u) << "another channel's module keeps its reading";
}

TEST_F(ScenarioRun, HostStepsMakeTheHostsCallsFailUntilHostOk) {
    // The number after the device narrows the rule: 58 is the command's code, and for a lock it is
    // the second argument of the call, so locking with 1 succeeds while 0 answers -2. The event
    // rule states no result and answers -1.
    start("host throw send ch1.m1 58 times 1\nhost fail lock any 0 result -2\nhost fail event relay", true);
    EXPECT_EQ(runner->poll(0.0), Status::Passed);
    EXPECT_THROW(send(11, 58, std::string("\x01\x00", 2)), std::runtime_error);
    EXPECT_EQ(send(11, 58, std::string("\x01\x00", 2)), 0) << "once only";
    EXPECT_EQ(io->LockDevice(21, 1), 0);
    EXPECT_EQ(io->LockDevice(21, 0), -2);
    EXPECT_EQ(io->ReportEvent(100, "t", "x"), -1);
    // A new runner with "host ok" takes back what the earlier one set up, since the rules act on
    // the journal that both share.
    start("host ok", true);
    EXPECT_EQ(runner->poll(0.0), Status::Passed);
    EXPECT_EQ(io->LockDevice(21, 0), 0);
    EXPECT_EQ(io->ReportEvent(100, "t", "x"), 0);
}

TEST_F(ScenarioRun, ChannelStatesAreWaitedFor) {
    start("expect ch2 idle\nexpect ch2 charging within 5\nexpect ch2 cc\nexpect ch2 cv within 600");
    EXPECT_EQ(runner->poll(0.0), Status::Running);
    // The relay is closed first, then the modules get their limits, and only then are they
    // switched on. The commands go straight to the cabinet, as these steps look at its state and
    // not at the journal.
    ASSERT_EQ(cab.on_command(100, 310, relay_word(32)), 0);
    ASSERT_EQ(cab.on_command(21, 51, "{\"current\":100,\"voltage\":576}\n"), 0);
    ASSERT_EQ(cab.on_command(21, 53, std::string("\x01\x00", 2)), 0);
    double t = 0.0;
    Status st = Status::Running;
    // The cabinet is moved on before each poll, so the runner sees the state for the time it is
    // told. The limit of 600 s ends the loop if the voltage is never reached.
    while (st == Status::Running && t < 600.0) {
        t += 0.1;
        cab.step(t);
        st = runner->poll(t);
    }
    EXPECT_EQ(st, Status::Passed) << runner->failure();
    EXPECT_GT(t, 60.0) << "constant current lasts a while before the voltage is reached";

    start("expect ch1 charging within 1");
    // The first poll starts the step's clock at t, so the 1 s is over at t + 1.0 and not earlier.
    runner->poll(t);
    EXPECT_EQ(runner->poll(t + 1.0), Status::Failed);
    EXPECT_NE(runner->failure().find("ch1 is idle, not charging after 1 s"), std::string::npos) << runner->failure();
}

TEST_F(ScenarioRun, StepsThatNeedThePanelTheDatabasesOrTheHostAreRefusedWithoutThem) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"wait 1\nexpect page 1", "test.scn:2: \"expect page 1\" needs the panel"},
        {"list runs", "test.scn:1: \"list runs\" needs the databases"},
        {"host ok", "test.scn:1: \"host ok\" needs the host"},
    };
    // The refusal comes while the runner is being built: start never polls, yet the page step
    // behind a wait is refused all the same.
    for (const auto& c : cases) EXPECT_EQ(refusal([&] { start(c.text); }), c.error) << c.text;
}

TEST_F(ScenarioRun, TheSetpointOfTheModulesIsWaitedFor) {
    start("expect ch2 setpoint 57.6 within 2\nexpect ch2 setpoint 54.0 within 2");
    EXPECT_EQ(runner->poll(0.0), Status::Running);
    // The voltage is given in tenths, so 576 is the 57.6 V the first step waits for.
    ASSERT_EQ(cab.on_command(21, 51, "{\"current\":100,\"voltage\":576}\n"), 0);
    ASSERT_EQ(cab.on_command(21, 53, std::string("\x01\x00", 2)), 0);
    EXPECT_EQ(runner->poll(0.5), Status::Running);
    // The first step is met at 0.5 and the second starts there, so its 2 s end at 2.5 and the poll
    // at 2.6 finds it overdue.
    EXPECT_EQ(runner->poll(2.6), Status::Failed);
    EXPECT_NE(runner->failure().find("ch2's modules are set to 57.6 V"), std::string::npos) << runner->failure();

    start("expect ch2 setpoint 54 within 1");
    // Once the modules are switched off they count as having no setpoint, and the failure says so
    // instead of naming the last voltage.
    ASSERT_EQ(cab.on_command(21, 53, std::string("\x00\x00", 2)), 0);
    runner->poll(3.0);
    EXPECT_EQ(runner->poll(4.0), Status::Failed);
    EXPECT_NE(runner->failure().find("ch2's modules are off"), std::string::npos) << runner->failure();
}

TEST_F(ScenarioRun, AStepNamingADeviceTheCabinetLacksIsRefusedBeforeTheRun) {
    EXPECT_THROW(start("wait 1\nsilent ch3.m1"), sim::ScenarioError);
    try {
        start("wait 1\nexpect command 9999 310");
        // Reached only if start throws nothing; without it the test would pass when the unknown
        // data id is accepted.
        ADD_FAILURE() << "accepted an unknown data id";
    } catch (const sim::ScenarioError& e) {
        EXPECT_EQ(std::string(e.what()), "test.scn:2: the cabinet has no device \"9999\"");
    }
}

}  // namespace
