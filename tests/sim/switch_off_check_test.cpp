// The switch-off check that every scenario runs under: channels the panel's records call
// not charging against the simulated devices and the journal of their commands.
#include "switch_off_check.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <vector>

#include "support/korvane_fixture.h"

namespace {

// Plays timelines of channel records and sent commands against a simulated cabinet and checks when
// the switch-off rule reports a violation. A channel whose record says it is not charging has five
// seconds until its devices must be off. After that it passes only while its alert is set and
// switch-off commands for it keep appearing in the journal. Each step posts the record, hands over
// the journal and then asks for a verdict, because the verdict rests on both.
constexpr int kCh2 = 1;  // channel index: YFY modules 21, 22, 23 in sample_cabinet
// State values as the records carry them. The cases also use 0, which the failure text calls idle.
constexpr uint16_t kStopped = 3, kFault = 4, kCharging = 1;

JournalEntry send(uint32_t id, int code, const std::string& payload) {
    JournalEntry e;
    e.kind = JournalEntry::Send;
    e.data_id = id;
    e.code = code;
    e.payload = payload;
    return e;
}
const JournalEntry kModuleOff = send(21, 53, std::string("\x00\x00", 2));
const JournalEntry kPulseUp =
    send(100, 310, "{\"SetValue\":48,\"signal_id\":\"150800310010\"}\n");  // ch2's pulse bit 4
const JournalEntry kOtherChannel = send(100, 310, "{\"SetValue\":8,\"signal_id\":\"150800310010\"}\n");
// ch1's and ch2's pulse bits (2 and 4) in one word: both relays are being opened.
const JournalEntry kBothPulses = send(100, 310, "{\"SetValue\":60,\"signal_id\":\"150800310010\"}\n");

JournalEntry lock(uint32_t id, int flag) {
    JournalEntry e;
    e.kind = JournalEntry::Lock;
    e.data_id = id;
    e.flag = flag;
    return e;
}

struct Record {
    double t;
    uint16_t state, alert;
};
struct Case {
    const char* why;
    bool devices_on;
    std::vector<Record> records;                            // the record changes; the latest is posted every 0.5 s
    std::vector<std::pair<double, JournalEntry>> commands;  // sent at
    // End of the timeline in seconds. The rule is checked at every step up to here, not just at
    // the end.
    double at;
    bool holds;
    const char* says;           // part of the failure text
    double posted_until = 1e9;  // no record is posted after this (the channel neither shown nor alerting)
};

class SwitchOffCheckTest : public ::testing::TestWithParam<Case> {
protected:
    // Declared before cab, which is built from it.
    sim::CabinetConfig config = [] {
        sim::CabinetConfig c;
        c.devices = sample_cabinet();
        return c;
    }();
    sim::SimCabinet cab{config};
};

TEST_P(SwitchOffCheckTest, Rule) {
    const Case& c = GetParam();
    if (c.devices_on) {
        // Relay, set points and switch-on are sent straight to the devices, so the cabinet is
        // charging whatever the records say. The assertion on charging() guards the setup, since a
        // case with its devices off would pass for the wrong reason.
        ASSERT_EQ(cab.on_command(100, 310, "{\"SetValue\":32}"), 0);  // ch2's hold bit
        ASSERT_EQ(cab.on_command(21, 51, "{\"current\":100,\"voltage\":560}"), 0);
        ASSERT_EQ(cab.on_command(21, 53, std::string("\x01\x00", 2)), 0);
        ASSERT_TRUE(cab.channel(kCh2).charging());
    }
    sim::SwitchOffCheck check(cab);
    std::vector<JournalEntry> journal;
    size_t r = 0, k = 0;
    std::optional<std::string> why;
    std::optional<Record> latest;
    // Time is computed from a whole step number, so it does not drift and every fifth step falls
    // on a half second.
    for (int step = 0; step * 0.1 <= c.at + 1e-9; ++step) {
        const double t = step * 0.1;
        // Moves on to the last record that is due. It is then posted again and again, because a
        // record that is no longer repeated stops counting as evidence.
        for (; r < c.records.size() && c.records[r].t <= t + 1e-9; ++r) latest = c.records[r];
        if (latest && step % 5 == 0 && t <= c.posted_until) check.record(t, kCh2, latest->state, latest->alert);
        // The journal only grows, and the check receives all of it each time, so it has to
        // recognise the new entries itself.
        for (; k < c.commands.size() && c.commands[k].first <= t + 1e-9; ++k) journal.push_back(c.commands[k].second);
        // Handed over before the verdict, so that a command sent at this very moment counts.
        check.journal(t, journal);
        why = check.check(t);
        // The first violation ends the run and keeps its text. A channel that recovers later has
        // still broken the rule.
        if (why) break;
    }
    EXPECT_EQ(!why.has_value(), c.holds) << c.why << ": " << why.value_or("");
    if (why) {
        EXPECT_NE(why->find(c.says), std::string::npos) << *why;
    }
}

// The entries of one attempt, once a second: a command alone; or a locked command, whose
// lock the host refuses (nothing follows it) or grants (the command, then the release).
std::vector<std::pair<double, JournalEntry>> every_second(const std::vector<JournalEntry>& attempt, double from,
                                                          double to) {
    std::vector<std::pair<double, JournalEntry>> out;
    for (double t = from; t <= to + 1e-9; t += 1.0)
        for (const JournalEntry& e : attempt) out.emplace_back(t, e);
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SwitchOffCheckTest,
    ::testing::Values(Case{"stopped and switched off", false, {{0, kStopped, 1}}, {}, 30, true, ""},
                      Case{"never reported", true, {}, {}, 30, true, ""},
                      Case{"within the switch-off time", true, {{0, kStopped, 1}}, {}, 4.9, true, ""},
                      Case{
                          "on past the switch-off time without the alert",
                          true,
                          {{0, kStopped, 0}},
                          {},
                          5.2,
                          false,
                          "ch2 is stopped but its relay is closed and its modules are on for 5.1 s, without the alert"},
                      Case{"alert with the modules' switch-off retried",
                           true,
                           {{0, kFault, 1}},
                           every_second({kModuleOff}, 0, 20),
                           20.5,
                           true,
                           ""},
                      Case{"alert with the relay's opening retried",
                           true,
                           {{0, kFault, 1}},
                           every_second({kPulseUp}, 0, 20),
                           20.5,
                           true,
                           ""},
                      Case{"alert but the retries have stopped",
                           true,
                           {{0, kFault, 1}},
                           every_second({kModuleOff}, 0, 3),
                           20,
                           false,
                           "and no switch-off command went to it for 5.1 s"},
                      Case{"a word opening two channels' relays retries both",
                           true,
                           {{0, kFault, 1}},
                           every_second({kBothPulses}, 0, 20),
                           20.5,
                           true,
                           ""},
                      Case{"another channel's relay words are no retry",
                           true,
                           {{0, kFault, 1}},
                           every_second({kOtherChannel}, 0, 20),
                           20,
                           false,
                           "no switch-off command went to it"},
                      // A refused lock is an attempt whose command the host never let through.
                      Case{"alert with the module's lock refused at each retry",
                           true,
                           {{0, kFault, 1}},
                           every_second({lock(21, 1)}, 0, 20),
                           20.5,
                           true,
                           ""},
                      Case{"locks that commands follow are no retry",
                           true,
                           {{0, kFault, 1}},
                           every_second({lock(21, 1), send(21, 51, "{}"), lock(21, 0)}, 0, 20),
                           20,
                           false,
                           "no switch-off command went to it"},
                      // The operator's acknowledgement takes the alert down until the next retry.
                      Case{"the alert acknowledged while the retries go on",
                           true,
                           {{0, kFault, 1}, {10, kFault, 0}, {14.9, kFault, 1}},
                           every_second({kModuleOff}, 0, 20),
                           20.5,
                           true,
                           ""},
                      Case{"the alert acknowledged and not raised again",
                           true,
                           {{0, kFault, 1}, {10, kFault, 0}},
                           every_second({kModuleOff}, 0, 20),
                           20.5,
                           false,
                           "without the alert"},
                      Case{"charging again", true, {{0, kStopped, 0}, {2, kCharging, 0}}, {}, 30, true, ""},
                      // A start switches the devices on before its record says charging.
                      Case{"started within the time", true, {{0, 0, 0}, {4.5, kCharging, 0}}, {}, 30, true, ""},
                      Case{"still idle with the devices on",
                           true,
                           {{0, 0, 0}, {8, kCharging, 0}},
                           {},
                           30,
                           false,
                           "ch2 is idle but its relay is closed and its modules are on for 5.1 s"},
                      // Its latest record may be older than the channel's state: no judgement.
                      Case{"records stopped", true, {{0, 0, 0}}, {}, 30, true, "", 1.0}),
    [](const ::testing::TestParamInfo<Case>& info) {
        std::string n;
        for (const char* c = info.param.why; *c; ++c) n += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return n;
    });

// Only the relay is closed here and no module is on, which is enough for the channel to count as
// not yet switched off. Two seconds after the record no rule is broken, but settling asks the
// scenario to wait.
TEST(SwitchOffCheck, AChannelStillWithinItsTimeKeepsTheScenarioGoing) {
    sim::CabinetConfig config;
    config.devices = sample_cabinet();
    sim::SimCabinet cab(config);
    ASSERT_EQ(cab.on_command(100, 310, "{\"SetValue\":32}"), 0);
    sim::SwitchOffCheck check(cab);
    check.record(10.0, kCh2, kStopped, 1);
    EXPECT_FALSE(check.check(10.0));
    EXPECT_TRUE(check.settling(12.0));
    ASSERT_EQ(cab.on_command(100, 310, "{\"SetValue\":0}"), 0);  // the relay opens
    // Opening the relay ends the wait at once, without a new record. The later check passes
    // although the five seconds are long over.
    EXPECT_FALSE(check.settling(12.5));
    EXPECT_FALSE(check.check(20.0));
}

// The relay board opens one relay at a time: with ch1's relay waiting for it too, ch2's next
// failed attempt, and its alert, come an attempt later.
TEST(SwitchOffCheck, TheAlertMayComeLaterWhileAnotherChannelsRelayWaitsForTheBoard) {
    struct Row {
        const char* why;
        unsigned relay_word;  // the hold bits of the channels whose relay is closed
        double fails_after;   // since ch2's alert went down, or 0: holds to the end
    };
    const Row rows[] = {
        {"ch2's relay alone", 32, sim::SwitchOffCheck::kAlertGap},
        {"ch1's and ch2's relays", 40, 0.0},
    };
    for (const Row& row : rows) {
        sim::CabinetConfig config;
        config.devices = sample_cabinet();
        sim::SimCabinet cab(config);
        ASSERT_EQ(cab.on_command(100, 310, "{\"SetValue\":" + std::to_string(row.relay_word) + "}"), 0);
        sim::SwitchOffCheck check(cab);
        std::vector<JournalEntry> journal;
        std::optional<std::string> why;
        double failed_at = 0.0;
        for (int step = 0; step <= 190 && !why; ++step) {  // 19 s: the alert down from 10 s
            const double t = step * 0.1;
            if (step % 5 == 0) {
                check.record(t, 0, kFault, 1);
                check.record(t, kCh2, kFault, t < 10.0 ? 1 : 0);
            }
            if (step % 10 == 0) journal.push_back(kBothPulses);
            check.journal(t, journal);
            why = check.check(t);
            if (why) failed_at = t - 10.0;
        }
        if (row.fails_after == 0.0) {
            EXPECT_FALSE(why) << row.why << ": " << *why;
        } else {
            ASSERT_TRUE(why) << row.why;
            EXPECT_NE(why->find("ch2 is fault but its relay is closed"), std::string::npos) << *why;
            EXPECT_NE(why->find("without the alert"), std::string::npos) << *why;
            EXPECT_NEAR(failed_at, row.fails_after, 1.0) << row.why;
        }
    }
}

}  // namespace
