// The LTE manager: reply parsing, and whole command cycles against the modem emulator on a
// pseudo-terminal linked at <root>/dev/ttyEC800M. Time is stepped: a command times out only
// when a test moves the clock past its time-out, so a slow machine changes nothing.
#include "services/lte_manage.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "modem_emulator.h"
#include "support/board_fixtures.h"
#include "support/fake_clock.h"

namespace {

using namespace std::chrono_literals;

// Waits (really) until done() holds; false after a limit no loaded machine reaches.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 30000ms) {
    // The real clock is read here, since the injected one moves only when a test advances it.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

size_t occurrences(const std::string& text, const std::string& fragment) {
    size_t n = 0;
    for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++n;
    return n;
}

// The values index kEcho and are passed to sendNextCommand as they are, so both lists must keep
// the same order: kCSQ is 3 and kEcho[3] is "AT+CSQ".
enum Command : unsigned char { kATI, kCGSN, kQCCID, kCSQ, kCGREG };
const char* const kEcho[] = {"ATI", "AT+CGSN", "AT+QCCID", "AT+CSQ", "AT+CGREG?"};

// Lines received for one command, without a port or threads: the command's write is queued
// on an I/O context that never runs.
class LteParseTest : public ::testing::Test {
protected:
    // The command's echo, then the lines.
    void parse(Command command, std::initializer_list<const char*> lines) {
        // Three steps in the order the parser needs: the command becomes the current one, its echo
        // opens the answer, and the lines that follow are read as that answer. Without the echo
        // they would be ignored.
        lte.sendNextCommand(command);
        lte.receiveLine(kEcho[command]);
        for (const char* l : lines) lte.receiveLine(l);
    }
    StdCapture out{STDOUT_FILENO};
    StdCapture err{STDERR_FILENO};
    LTEManage lte;
};

TEST_F(LteParseTest, SignalQuality) {
    // The percentage is the first number times 100 over 31, cut to an integer: 18 gives 1800 / 31
    // = 58 and 1 gives 3. 99 gives 0 although it is above 31, while 45 is capped at 100.
    const std::pair<const char*, int> cases[] = {
        {"+CSQ: 18,99", 58}, {"+CSQ: 31,99", 100}, {"+CSQ: 0,99", 0},
        {"+CSQ: 1,0", 3},    {"+CSQ: 99,99", 0},  // not measurable
        {"+CSQ: 45,0", 100},
    };
    for (const auto& c : cases) {
        parse(kCSQ, {"+CSQ: 10,0"});  // 32: a known value first
        parse(kCSQ, {c.first});
        EXPECT_EQ(lte.getResults().signalStrength, c.second) << c.first;
    }
    // The good line sets 32; then come a missing second number, another echo and a line without
    // numbers, and none may replace it.
    parse(kCSQ, {"+CSQ: 10,0", "+CSQ: 18", "AT+CSQ", "+CSQ: ,"});
    EXPECT_EQ(lte.getResults().signalStrength, 32) << "lines that do not scan change nothing";
    EXPECT_NE(out.text().find("[INFO] Signal Strength: 58%\n"), std::string::npos);
}

TEST_F(LteParseTest, RegistrationState) {
    // Roaming, 5, is stored as the status but does not count as registered here; of the states
    // tried, 1 alone does.
    parse(kCGREG, {"+CGREG: 0,5"});
    EXPECT_EQ(lte.getResults().registrationStatus, 5);
    EXPECT_FALSE(lte.getResults().isRegistered);
    EXPECT_NE(out.text().find("[INFO] Network Registration Status: 已注册，漫游\n"), std::string::npos);

    parse(kCGREG, {"+CGREG: 2,1,\"1A2B\",\"01C2D3E4\",7"});
    EXPECT_EQ(lte.getResults().registrationStatus, 1);
    EXPECT_TRUE(lte.getResults().isRegistered);

    // No number, no second field, and a number too large for int. They follow a valid state 1, so
    // a refused line that still wrote something would show.
    parse(kCGREG, {"+CGREG: 0,abc", "+CGREG: 0", "+CGREG: 0,99999999999"});
    EXPECT_EQ(lte.getResults().registrationStatus, 1) << "refused lines change nothing";
    EXPECT_NE(err.text().find("[ERROR] Failed to convert network status to integer: "), std::string::npos);

    parse(kCGREG, {"+CGREG: 0,7"});
    EXPECT_NE(out.text().find("[INFO] Network Registration Status: 未知状态\n"), std::string::npos);
    EXPECT_FALSE(lte.getResults().isRegistered);
}

// Only the lines between a command's echo and its result are its answer.
TEST_F(LteParseTest, LinesCountOnlyAfterTheCommandsOwnEcho) {
    struct Case {
        Command command;
        std::vector<std::string> lines;  // as received, echo included where there is one
        std::string version, imei, iccid;
        const char* why;
    };
    // An expected empty text means the line was turned away: it came before the echo, after the
    // OK, behind another command's echo, or was not digits alone where an IMEI is due.
    const std::vector<Case> cases = {
        {kCGSN, {"AT+CGSN", "866123045678901", "OK"}, "", "866123045678901", "", "the IMEI after its echo"},
        {kCGSN, {"866123045678901", "OK"}, "", "", "", "no echo: a number and an OK of no command of ours"},
        {kCGSN, {"AT+CGSN", "AT+CGSN", "OK"}, "", "", "", "a second echo is not an IMEI"},
        {kCGSN, {"AT+CGSN", "86612304567890A", "+CGSN: 866123045678901", "OK"}, "", "", "", "an IMEI is digits only"},
        {kCGSN, {"ATI", "866123045678901", "OK"}, "", "", "", "another command's echo"},
        {kATI,
         {"Revision: LATE", "ATI", "Quectel", "Revision: EC800MCNGAR06A01M08", "OK"},
         "EC800MCNGAR06A01M08",
         "",
         "",
         "a revision line before the echo is a late answer"},
        {kATI, {"ATI", "OK", "Revision: AFTER"}, "", "", "", "nothing after the command's OK"},
        {kQCCID,
         {"+QCCID: 1111", "AT+QCCID", "+QCCID: 89860012345678901234", "OK"},
         "",
         "",
         "89860012345678901234",
         "the ICCID after its echo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // A new manager for each case: its texts start empty, so nothing carried over can pass for
        // a result.
        LTEManage fresh;
        fresh.sendNextCommand(c.command);
        for (const auto& l : c.lines) fresh.receiveLine(l);
        const LteInfo info = fresh.getResults();
        EXPECT_EQ(info.version, c.version);
        EXPECT_EQ(info.imei, c.imei);
        EXPECT_EQ(info.iccid, c.iccid);
    }
}

TEST_F(LteParseTest, VersionAndIccid) {
    parse(kATI, {"Quectel", "EC800M", "Revision: EC800MCNGAR06A01M08"});
    EXPECT_EQ(lte.getResults().version, "EC800MCNGAR06A01M08");
    // A revision line without text still counts as the answer and clears the version stored just
    // before.
    parse(kATI, {"Revision:"});
    EXPECT_EQ(lte.getResults().version, "");
    parse(kQCCID, {"+QCCID: 89860012345678901234"});
    EXPECT_EQ(lte.getResults().iccid, "89860012345678901234");
    parse(kCSQ, {"+QCCID: 1"});
    EXPECT_EQ(lte.getResults().iccid, "89860012345678901234") << "parsed only for AT+QCCID";
}

TEST(LteTrim, BlanksTabsAndLineEnds) {
    const std::pair<const char*, const char*> cases[] = {
        {"  OK\r\n", "OK"}, {"\t+CSQ: 1,2 \r", "+CSQ: 1,2"}, {"\r\n", ""}, {"", ""}, {"a b", "a b"}};
    for (const auto& c : cases) EXPECT_EQ(trim(c.first), c.second) << c.first;
}

// Stepped time for the modem: the fixed waits of opening and closing are noted but take no
// time, so only the test moves the clock. on_sleep runs before a wait returns.
class LteClock : public FakeClock {
public:
    void sleep_for(std::chrono::milliseconds d) override {
        record_sleep(d);
        // on_sleep runs in the thread that asked for the wait, which goes on when it returns; a
        // test can use it to hold an opening at a chosen wait.
        if (on_sleep) on_sleep(d);
    }
    std::function<void(std::chrono::milliseconds)> on_sleep;
};

// What an open sends: the network device command, then a cycle, which begins with the echo on.
const std::vector<std::string> kOneCycle = {
    "AT+QNETDEVCTL=1,1,1", "ATE1", "ATI", "AT+CGSN", "AT+QCCID", "AT+CSQ", "AT+CGREG?"};

class LteModemTest : public BoardRootTest {
protected:
    void SetUp() override {
        // Both pins start at 1 so that a test can tell an open, which writes 0, from one that
        // stopped early. The two command files stand in for the ps pipeline and the udhcpc call
        // that the open runs.
        root.write("proc/rp_gpio/4g_pwr", "1");
        root.write("proc/rp_gpio/4g_rst", "1");
        root.write("commands/ps.out", "");
        root.write("commands/udhcpc.out", "");
        modem = std::make_unique<ModemEmulator>(root.file("dev/ttyEC800M"));
    }
    // Builds the manager but opens nothing, so a test can still arrange the modem. Tests that step
    // through several time-outs pass a cycle of 60 s, lest the next cycle begin in the middle of
    // the count.
    void make(std::chrono::milliseconds cycle = 5000ms) {
        LteTiming timing;
        timing.cycle_period = cycle;
        lte = std::make_unique<LTEManage>(timing);
    }
    // The n-th cycle has ended: its last command answered or skipped.
    bool cycles_ended(size_t n) {
        // The last command ends in one of two ways, each with its own text on its own stream, and
        // both are added up. The captures keep the whole test's output, so n counts from the start
        // of the test and not from the last open.
        return wait_until([&] {
            return occurrences(out.text(), "Command executed successfully: AT+CGREG?\r\n") +
                       occurrences(err.text(), "Skipping to next command: AT+CGREG?\r\n") >=
                   n;
        });
    }
    // Lets the command's n-th attempt time out once it has been sent.
    void time_out(const std::string& command, size_t attempt) {
        // The attempt must have reached the modem before the clock moves; a jump made earlier
        // would not count against a command that was not yet sent.
        ASSERT_TRUE(wait_until([&] { return modem->count(command) >= attempt; })) << command << " " << attempt;
        clock.advance(1001ms);
    }
    std::vector<std::string> received_after(size_t first) const {
        const auto all = modem->received();
        return first < all.size() ? std::vector<std::string>(all.begin() + first, all.end())
                                  : std::vector<std::string>{};
    }

    // Members are destroyed from the last to the first: the manager goes while the modem, the
    // captures and the clock it uses still exist.
    LteClock clock;
    StdCapture out{STDOUT_FILENO};
    StdCapture err{STDERR_FILENO};
    std::unique_ptr<ModemEmulator> modem;
    std::unique_ptr<LTEManage> lte;  // goes first
};

TEST_F(LteModemTest, OpenRunsACycleThatFillsTheSnapshotAndCloseSwitchesOff) {
    make();
    lte->openLteModule();
    ASSERT_TRUE(cycles_ended(1)) << err.text();
    const LteInfo info = lte->getResults();
    EXPECT_EQ(info.version, "EC800MCNGAR06A01M08");
    EXPECT_EQ(info.imei, "866123045678901");
    EXPECT_EQ(info.iccid, "89860012345678901234");
    EXPECT_EQ(info.signalStrength, 58);
    EXPECT_EQ(info.registrationStatus, 1);
    EXPECT_TRUE(info.isRegistered);
    EXPECT_EQ(modem->received(), kOneCycle);
    // 0 on both pins is the powered state; the close sets 4g_pwr back to 1.
    EXPECT_EQ(root.read("proc/rp_gpio/4g_pwr"), "0");
    EXPECT_EQ(root.read("proc/rp_gpio/4g_rst"), "0");
    // The old usb0 processes are killed before the DHCP client is started; the log shows the
    // order.
    EXPECT_EQ(commands(), "ps|grep usb0|grep -v grep|awk '{print $1}'|xargs kill -9\nudhcpc -i usb0 -q -n\n");
    EXPECT_TRUE(lte->running());

    lte->closeLteModule();
    EXPECT_FALSE(lte->running());
    EXPECT_EQ(root.read("proc/rp_gpio/4g_pwr"), "1");
    const std::string o = out.text();
    EXPECT_NE(o.find("[INFO] LTEManage started successfully.\n"), std::string::npos);
    EXPECT_NE(o.find("[INFO] LTEManage stopped successfully.\n"), std::string::npos);
    EXPECT_NE(o.find("[INFO] Serial port closed successfully.\n"), std::string::npos);
    EXPECT_NE(o.find("网卡 usb0 不存在，无需操作\n"), std::string::npos);
    EXPECT_EQ(err.text().find("[ERROR]"), std::string::npos) << err.text();
    // The list pins down the fixed waits of the open and the close together, in order. LteClock
    // only notes them, so the test does not take the 7.2 seconds they add up to.
    EXPECT_EQ(clock.sleeps(), (std::vector<std::chrono::milliseconds>{200ms, 2000ms, 2000ms, 2000ms, 1000ms}));
}

TEST_F(LteModemTest, TheNetworkCommandIsAnsweredDuringTheSettleWaitAndTheFirstCycleParsesRight) {
    // The second settle wait of the start passes 2 s, as on the board, once the network
    // command's answer has been handled: the io thread must already be running.
    clock.on_sleep = [this](std::chrono::milliseconds d) {
        // Waits of another length, and 2 s waits before the modem has received the network
        // command, return at once. The one that follows it is held until the answer is logged, and
        // only then does the clock jump 2000 ms. Were the answer still open at the jump, the
        // command would time out, which the check on the error text would catch.
        if (d != 2000ms || !modem || modem->count("AT+QNETDEVCTL=1,1,1") == 0) return;
        wait_until([&] { return out.text().find("successfully: AT+QNETDEVCTL=1,1,1\r\n") != std::string::npos; });
        clock.advance(d);
    };
    make();
    lte->openLteModule();
    ASSERT_TRUE(cycles_ended(1)) << err.text();
    EXPECT_EQ(modem->received(), kOneCycle);
    const LteInfo info = lte->getResults();
    EXPECT_EQ(info.version, "EC800MCNGAR06A01M08");
    EXPECT_EQ(info.imei, "866123045678901");
    EXPECT_EQ(info.signalStrength, 58);
    EXPECT_EQ(out.text().find("未知状态"), std::string::npos) << "no reply taken for another command's";
    EXPECT_EQ(err.text().find("[ERROR] Command timed out"), std::string::npos) << err.text();
    lte->closeLteModule();
}

TEST_F(LteModemTest, ASecondOpenReusesTheIoThread) {
    make();
    lte->openLteModule();
    ASSERT_TRUE(cycles_ended(1));
    lte->closeLteModule();

    // 31 is the top of the scale and gives 100, while the first cycle read 18 and gave 58, so the
    // value can only come from the second cycle.
    modem->set_signal(31, 0);
    lte->openLteModule();
    ASSERT_TRUE(cycles_ended(2)) << err.text();
    EXPECT_EQ(lte->getResults().signalStrength, 100);
    std::vector<std::string> two_cycles = kOneCycle;
    two_cycles.insert(two_cycles.end(), kOneCycle.begin(), kOneCycle.end());
    EXPECT_EQ(modem->received(), two_cycles);
    // The io thread survived the close: the second open finds it running and says so, yet its
    // cycle goes through on that same thread.
    EXPECT_NE(err.text().find("[ERROR] io_context_thread is already running. Skipping start operation.\n"),
              std::string::npos);
    lte->closeLteModule();
}

// A modem that answers late: what it sends for a command of a closed cycle reaches no command
// of the next, and nothing of the old cycle is sent, retried or timed out after the close.
TEST_F(LteModemTest, AnAnswerLateAcrossACloseAndReopenGoesToNoCommandOfTheNewCycle) {
    make();
    modem->hold("AT+CSQ");
    lte->openLteModule();
    ASSERT_TRUE(wait_until([&] { return modem->held() == 1; }));
    lte->closeLteModule();
    clock.advance(10000ms);  // far past the time-out of the command that was cut off

    modem->set_signal(31, 0);
    modem->hold("ATI");
    lte->openLteModule();
    ASSERT_TRUE(wait_until([&] { return modem->held() == 2; }));
    modem->release();  // the old "+CSQ: 18,99" and OK arrive while the new ATI waits for its echo
    ASSERT_TRUE(cycles_ended(1)) << err.text();

    const std::vector<std::string> first = {"AT+QNETDEVCTL=1,1,1", "ATE1", "ATI", "AT+CGSN", "AT+QCCID", "AT+CSQ"};
    EXPECT_EQ(received_after(0), [&] {
        auto all = first;
        all.insert(all.end(), kOneCycle.begin(), kOneCycle.end());
        return all;
    }());
    const LteInfo info = lte->getResults();
    EXPECT_EQ(info.signalStrength, 100) << "the new cycle's own answer";
    EXPECT_EQ(info.version, "EC800MCNGAR06A01M08");
    EXPECT_TRUE(info.isRegistered);
    EXPECT_EQ(out.text().find("[INFO] Signal Strength: 58%"), std::string::npos) << out.text();
    EXPECT_EQ(err.text().find("[ERROR] Command timed out"), std::string::npos) << err.text();
    EXPECT_EQ(out.text().find("Retrying"), std::string::npos);
    lte->closeLteModule();
}

// Replies a real modem gives, and hostile ones: what the snapshot keeps, what the modem was
// sent and what is printed. withheld: commands echoed without an answer, and how often.
TEST_F(LteModemTest, HostileRepliesTable) {
    struct Case {
        const char* why;
        std::function<void(ModemEmulator&)> arrange;
        std::vector<std::pair<std::string, size_t>> time_outs;  // command, attempt that times out
        size_t release_when_held;                               // answers held back, then sent
        std::string imei, version;
        std::vector<std::string> sent;  // after the network command and the echo on
        const char* printed;            // on standard output or error
    };
    const std::string revision_fits(1024 - 10, 'R');  // "Revision: " and this: a 1024-byte line
    const std::vector<Case> cases = {
        {"an echo without an answer is not the IMEI",
         [](ModemEmulator& m) { m.fail_next("AT+CGSN", 1, {}); },
         {{"AT+CGSN", 1}},
         0,
         "866123045678901",
         "EC800MCNGAR06A01M08",
         {"ATI", "AT+CGSN", "AT+CGSN", "AT+QCCID", "AT+CSQ", "AT+CGREG?"},
         "[ERROR] Command timed out: AT+CGSN\r\n"},
        {"a command only ever echoed is skipped",
         [](ModemEmulator& m) { m.fail_next("AT+CGSN", 3, {}); },
         {{"AT+CGSN", 1}, {"AT+CGSN", 2}, {"AT+CGSN", 3}},
         0,
         "",
         "EC800MCNGAR06A01M08",
         {"ATI", "AT+CGSN", "AT+CGSN", "AT+CGSN", "AT+QCCID", "AT+CSQ", "AT+CGREG?"},
         "[ERROR] Failed after 2 retries. Skipping to next command: AT+CGSN\r\n"},
        {"both attempts answered late: the second answer is no answer to the next command",
         [](ModemEmulator& m) {
             m.hold("AT+CGSN");
             m.hold("AT+CGSN");
         },
         {{"AT+CGSN", 1}},
         2,
         "866123045678901",
         "EC800MCNGAR06A01M08",
         {"ATI", "AT+CGSN", "AT+CGSN", "AT+QCCID", "AT+CSQ", "AT+CGREG?"},
         "[INFO] Retrying command (1/2): AT+CGSN\r\n"},
        {"an answer that is not digits",
         [](ModemEmulator& m) {
             m.fail_next("AT+CGSN", 1, {"+CGSN: 866123045678901", "OK"});
         },
         {},
         0,
         "",
         "EC800MCNGAR06A01M08",
         {"ATI", "AT+CGSN", "AT+QCCID", "AT+CSQ", "AT+CGREG?"},
         "[DEBUG] Received line: +CGSN: 866123045678901\n"},
        {"a 1024-byte line is read",
         [&](ModemEmulator& m) { m.set_revision(revision_fits); },
         {},
         0,
         "866123045678901",
         revision_fits,
         {"ATI", "AT+CGSN", "AT+QCCID", "AT+CSQ", "AT+CGREG?"},
         "[INFO] Command executed successfully: ATI\r\n"},
        {"a 1025-byte line is dropped and the reading goes on",
         [&](ModemEmulator& m) { m.set_revision(revision_fits + "R"); },
         {},
         0,
         "866123045678901",
         "",
         {"ATI", "AT+CGSN", "AT+QCCID", "AT+CSQ", "AT+CGREG?"},
         "[ERROR] Reply line longer than 1024 bytes dropped.\n"},
        {"control characters are printed escaped",
         [](ModemEmulator& m) { m.set_revision("EC800M\x1b[2J\x07\x7f"); },
         {},
         0,
         "866123045678901",
         "EC800M\x1b[2J\x07\x7f",
         {"ATI", "AT+CGSN", "AT+QCCID", "AT+CSQ", "AT+CGREG?"},
         "[INFO] Version: EC800M\\x1B[2J\\x07\\x7F\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        modem.reset();  // its link goes with it
        modem = std::make_unique<ModemEmulator>(root.file("dev/ttyEC800M"));
        c.arrange(*modem);
        const size_t ended = occurrences(out.text(), "Command executed successfully: AT+CGREG?\r\n");
        make(60000ms);
        lte->openLteModule();
        for (const auto& [command, attempt] : c.time_outs) time_out(command, attempt);
        if (c.release_when_held > 0) {
            ASSERT_TRUE(wait_until([&] { return modem->held() == c.release_when_held; }));
            modem->release();
        }
        ASSERT_TRUE(wait_until([&] {
            return occurrences(out.text(), "Command executed successfully: AT+CGREG?\r\n") > ended;
        })) << out.text();
        const LteInfo info = lte->getResults();
        EXPECT_EQ(info.imei, c.imei);
        EXPECT_EQ(info.version, c.version);
        EXPECT_EQ(info.signalStrength, 58);
        EXPECT_TRUE(info.isRegistered);
        EXPECT_EQ(received_after(2), c.sent);
        EXPECT_NE((out.text() + err.text()).find(c.printed), std::string::npos) << c.printed;
        lte.reset();
    }
}

// What real modems send besides the answers: each value is read only from its own line, so
// the snapshot after a cycle holds the modem's own answers whatever came with them.
TEST_F(LteModemTest, HabitsOfRealModemsTable) {
    struct Case {
        const char* why;
        std::function<void(ModemEmulator&)> arrange;
        LteInfo expected;
    };
    LteInfo own;  // the emulator's answers, with registration 3 (denied)
    own.version = "EC800MCNGAR06A01M08";
    own.imei = "866123045678901";
    own.iccid = "89860012345678901234";
    own.signalStrength = 58;
    own.registrationStatus = 3;
    const std::vector<Case> cases = {
        {"an unsolicited line between the registration and its OK",
         [](ModemEmulator& m) { m.unsolicited("AT+CGREG?", {"+QIND: \"csq\",20,99"}); }, own},
        {"a late signal line in the registration's answer",
         [](ModemEmulator& m) { m.unsolicited("AT+CGREG?", {"+CSQ: 10,99"}); }, own},
        {"random bytes with a comma", [](ModemEmulator& m) { m.unsolicited("AT+CGREG?", {"\x7f\x02,4zz"}); }, own},
        {"another command's whole late answer right after the registration's echo",
         [](ModemEmulator& m) {
             m.late("AT+CGREG?", {"AT+CSQ", "+CSQ: 10,99", "OK"});
         },
         own},
        {"unsolicited lines in the signal's answer",
         [](ModemEmulator& m) {
             m.unsolicited("AT+CSQ", {"+QIND: \"csq\",20,99", "+CGREG: 5", "+CSQ: 7"});
         },
         own},
        {"a revision inside another line", [](ModemEmulator& m) { m.unsolicited("ATI", {"x Revision: FAKE"}); }, own},
        {"a late revision and a number after the IMEI's echo",
         [](ModemEmulator& m) {
             m.late("AT+CGSN", {"Revision: LATE", "+CME: 1"});
         },
         own},
        {"an ICCID inside another line", [](ModemEmulator& m) { m.unsolicited("AT+QCCID", {"URC +QCCID: 1111"}); },
         own},
        {"echo off: the cycle switches it on", [](ModemEmulator& m) { m.set_echo(false); }, own},
        {"echo off and an unsolicited line before the network command's OK",
         [](ModemEmulator& m) {
             m.set_echo(false);
             m.unsolicited("AT+QNETDEVCTL=1,1,1", {"+QNETDEVSTATUS: 1"});
         },
         own},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        modem.reset();
        modem = std::make_unique<ModemEmulator>(root.file("dev/ttyEC800M"));
        modem->set_registration(3);
        c.arrange(*modem);
        const size_t ended = occurrences(out.text(), "Command executed successfully: AT+CGREG?\r\n");
        make(60000ms);
        lte->openLteModule();
        ASSERT_TRUE(wait_until([&] {
            return occurrences(out.text(), "Command executed successfully: AT+CGREG?\r\n") > ended;
        })) << out.text();
        const LteInfo info = lte->getResults();
        EXPECT_EQ(info.version, c.expected.version);
        EXPECT_EQ(info.imei, c.expected.imei);
        EXPECT_EQ(info.iccid, c.expected.iccid);
        EXPECT_EQ(info.signalStrength, c.expected.signalStrength);
        EXPECT_EQ(info.registrationStatus, c.expected.registrationStatus);
        EXPECT_FALSE(info.isRegistered);
        EXPECT_EQ(modem->received(), kOneCycle) << "no command timed out";
        EXPECT_TRUE(modem->echo());
        lte.reset();
    }
}

// A modem that goes quiet, or away and back on its port: the status shows it as not
// connected once its command is skipped, and the modem is used again from the next cycle
// on, without a close and an open.
TEST_F(LteModemTest, AModemThatStopsAnsweringIsClearedAndOneThatComesBackIsUsedAgain) {
    const auto cleared = [&] {
        const LteInfo i = lte->getResults();
        return !i.isRegistered && i.registrationStatus == 0 && i.signalStrength == 0 && i.imei.empty() &&
               i.iccid.empty() && i.version.empty();
    };
    const auto whole = [&] {
        const LteInfo i = lte->getResults();
        return i.isRegistered && i.signalStrength == 58 && i.imei == "866123045678901" &&
               i.version == "EC800MCNGAR06A01M08";
    };
    const char* kCleared = "[ERROR] The modem does not answer: its status is cleared.\n";
    make();
    lte->openLteModule();
    ASSERT_TRUE(cycles_ended(1)) << err.text();
    ASSERT_TRUE(whole());

    // Quiet: the cycle's first command is tried three times, then the values go.
    modem->set_silent(true);
    clock.advance(5000ms);
    time_out("ATE1", 2);
    time_out("ATE1", 3);
    time_out("ATE1", 4);
    ASSERT_TRUE(wait_until(cleared)) << err.text();
    EXPECT_EQ(occurrences(err.text(), kCleared), 1u);
    modem->set_silent(false);
    clock.advance(5000ms);
    ASSERT_TRUE(wait_until(whole)) << out.text();

    // Unplugged: the port fails, and every command of the next cycle with it.
    modem->unplug();
    clock.advance(5000ms);
    ASSERT_TRUE(wait_until(cleared)) << err.text();
    EXPECT_NE(err.text().find("[ERROR] Serial port lost; it is opened again at the next cycle.\n"), std::string::npos);
    EXPECT_EQ(occurrences(err.text(), kCleared), 2u);

    // Plugged back on the same path: the next cycle opens it and sends the network command.
    modem->plug();
    const size_t heard = modem->received().size();
    clock.advance(5000ms);
    ASSERT_TRUE(wait_until(whole)) << out.text() << err.text();
    const std::vector<std::string> after = received_after(heard);
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.front(), "AT+QNETDEVCTL=1,1,1");
    EXPECT_NE(out.text().find("[INFO] Serial port opened again.\n"), std::string::npos);
    EXPECT_TRUE(lte->running());
    lte->closeLteModule();
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' runtimes export it; g++ ships no header that declares it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

// Bytes the process holds on its heap now: the sanitizers' count where one runs (their
// quarantine keeps freed blocks resident), the C library's otherwise.
long live_heap_bytes() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return static_cast<long>(__sanitizer_get_current_allocated_bytes());
#else
    // uordblks counts blocks in use in the arenas and hblkhd those mapped on their own. Large
    // buffers tend to be of the second kind, so leaving it out could hide the growth looked for.
    const struct mallinfo2 m = ::mallinfo2();
    return static_cast<long>(m.uordblks + m.hblkhd);
#endif
}

TEST_F(LteModemTest, AFloodWithoutALineEndIsDroppedWithoutGrowingTheHeap) {
    constexpr size_t kFlood = 8u << 20;
    make();
    modem->flood("ATI", kFlood);
    const long before = live_heap_bytes();
    lte->openLteModule();
    ASSERT_TRUE(cycles_ended(1)) << err.text();
    // The limit is 512 KiB, a sixteenth of the flood: room for what the open itself allocates, yet
    // far below what keeping the unended line would cost.
    EXPECT_LT(live_heap_bytes() - before, static_cast<long>(kFlood / 16)) << "bytes kept after a flood of 8 MiB";
    EXPECT_EQ(lte->getResults().version, "EC800MCNGAR06A01M08") << "the answer after the flood is read";
    EXPECT_EQ(modem->received(), kOneCycle);
    EXPECT_EQ(occurrences(err.text(), "[ERROR] Reply line longer than 1024 bytes dropped.\n"), 1u);
    lte->closeLteModule();
}

TEST_F(LteModemTest, SimErrorsAreStoredWhileOtherErrorsOfQccidAreRetried) {
    make();
    // SIM error 10 is a result in itself: its text takes the place of the ICCID and the cycle goes
    // on. CME error 3 is handled as a failed attempt and retried, as the second half shows.
    modem->set_sim_error(10);
    lte->openLteModule();
    ASSERT_TRUE(cycles_ended(1));
    EXPECT_EQ(lte->getResults().iccid, "SIM not inserted");
    EXPECT_EQ(modem->count("AT+QCCID"), 1u) << "no retry";
    EXPECT_EQ(modem->count("AT+CSQ"), 1u) << "the cycle went on";
    EXPECT_NE(err.text().find("[ERROR] QCCID Error: SIM not inserted\n"), std::string::npos);

    modem->set_sim_error(0);
    modem->fail_next("AT+QCCID", 1, {"+CME ERROR: 3"});
    clock.advance(5000ms);  // the next cycle
    ASSERT_TRUE(cycles_ended(2));
    // One from the first cycle, then the failed attempt and its retry.
    EXPECT_EQ(modem->count("AT+QCCID"), 3u) << "one retry in the second cycle";
    EXPECT_EQ(lte->getResults().iccid, "89860012345678901234");
    EXPECT_NE(out.text().find("[INFO] Retrying command (1/2): AT+QCCID\r\n"), std::string::npos);
    lte->closeLteModule();
}

TEST_F(LteModemTest, AnErrorReplyIsRetriedTwiceThenSkipped) {
    make();
    modem->fail_next("AT+CSQ", 3, {"ERROR"});
    lte->openLteModule();
    ASSERT_TRUE(cycles_ended(1));
    // The first attempt and two retries, after which the cycle moves on: AT+CGREG? is still
    // answered.
    EXPECT_EQ(modem->count("AT+CSQ"), 3u);
    EXPECT_TRUE(lte->getResults().isRegistered);
    EXPECT_EQ(lte->getResults().signalStrength, 0);
    EXPECT_NE(err.text().find("[ERROR] Failed after 2 retries. Skipping to next command: AT+CSQ\r\n"),
              std::string::npos);
    lte->closeLteModule();
}

TEST_F(LteModemTest, ASilentModemTimesEveryCommandOutThreeTimesAndTheCycleEnds) {
    make(60000ms);  // longer than the 18 time-outs stepped through
    modem->set_silent(true);
    lte->openLteModule();
    std::vector<std::string> three_each;
    for (const auto& command : kOneCycle) {
        for (size_t attempt = 1; attempt <= 3; ++attempt) {
            time_out(command, attempt);
            three_each.push_back(command);
        }
    }
    ASSERT_TRUE(cycles_ended(1)) << err.text();
    EXPECT_EQ(modem->received(), three_each);
    const LteInfo info = lte->getResults();
    EXPECT_EQ(info.version, "");
    EXPECT_EQ(info.imei, "");
    EXPECT_EQ(info.signalStrength, 0);
    EXPECT_FALSE(info.isRegistered);
    EXPECT_NE(err.text().find("[ERROR] Command timed out: ATI\r\n"), std::string::npos);

    // The ended cycle sends nothing more: the next thing the modem hears is the next cycle.
    clock.advance(60000ms);
    ASSERT_TRUE(wait_until([&] { return modem->received().size() > three_each.size(); }));
    EXPECT_EQ(modem->received()[three_each.size()], "ATE1");
    lte->closeLteModule();
}

TEST_F(LteModemTest, WithoutASerialPortTheStartGoesOnAndEveryWriteFails) {
    modem.reset();  // no device at the link
    make();
    lte->openLteModule();
    const std::string e = err.text();
    EXPECT_NE(e.find("[ERROR] Failed to initialize serial port (attempt 1): "), std::string::npos) << e;
    EXPECT_NE(e.find("[ERROR] Failed to initialize serial port (attempt 10): "), std::string::npos);
    EXPECT_NE(e.find("[ERROR] Failed to open serial port after 10 attempts. Exiting.\n"), std::string::npos);
    // Read before the close, whose own waits would join the list. Ten attempts have nine gaps.
    const auto sleeps = clock.sleeps();
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 1000ms), 9) << "1 s between the attempts";
    EXPECT_TRUE(lte->running());
    // The clock is not moved here, so the failing writes themselves must carry the cycle through
    // to its last command.
    EXPECT_TRUE(cycles_ended(1));
    EXPECT_NE(err.text().find("[ERROR] Write error: "), std::string::npos);
    lte->closeLteModule();
}

TEST_F(LteModemTest, AGpioNodeThatCannotBeWrittenEndsTheOpen) {
    ::unlink(root.file("proc/rp_gpio/4g_pwr").c_str());
    make();
    lte->openLteModule();
    EXPECT_FALSE(lte->running());
    // The power pin comes first: when its write fails, the reset pin keeps the 1 from SetUp, no
    // command runs and nothing goes to the modem.
    EXPECT_EQ(root.read("proc/rp_gpio/4g_rst"), "1");
    EXPECT_EQ(commands(), "");
    EXPECT_TRUE(modem->received().empty());
    EXPECT_NE(err.text().find("[ERROR] Failed to open /proc/rp_gpio/4g_pwr\n"), std::string::npos);
}

TEST_F(LteModemTest, CloseTakesUsb0DownWhenItExists) {
    struct Case {
        bool ifconfig_answers;
        const char* expected;
    } cases[] = {{true, "网卡 usb0 已成功关闭\n"}, {false, "关闭网卡 usb0 失败，返回码: 127\n"}};
    // The presence of the interface's directory decides whether the close runs ifconfig. The
    // module was never opened here, so closing must work without an open, and more than once.
    root.write("sys/class/net/usb0/operstate", "up\n");
    make();
    for (const auto& c : cases) {
        if (c.ifconfig_answers)
            root.write("commands/ifconfig.out", "");
        else
            ::unlink(root.file("commands/ifconfig.out").c_str());
        lte->closeLteModule();
        EXPECT_NE((out.text() + err.text()).find(c.expected), std::string::npos) << c.expected;
        EXPECT_EQ(root.read("proc/rp_gpio/4g_pwr"), "1");
    }
    EXPECT_EQ(commands(), "ifconfig usb0 down\nifconfig usb0 down\n");
    EXPECT_NE(out.text().find("网卡 usb0 存在，正在关闭...\n"), std::string::npos);
}

}  // namespace
