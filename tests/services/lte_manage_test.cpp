// The LTE manager: reply parsing, and whole command cycles against the modem emulator on a
// pseudo-terminal linked at <root>/dev/ttyEC800M.
#include "services/lte_manage.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "modem_emulator.h"
#include "support/board_fixtures.h"
#include "support/fake_clock.h"

namespace {

using namespace std::chrono_literals;

// Waits (really) until done() holds; false after the limit.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

enum Command : unsigned char { kATI, kCGSN, kQCCID, kCSQ, kCGREG };

// Lines parsed for one command, without a port or threads: the command's write is queued
// on an I/O context that never runs.
class LteParseTest : public ::testing::Test {
protected:
    void parse(Command command, std::initializer_list<const char*> lines) {
        lte.sendNextCommand(command);
        for (const char* l : lines) lte.processResponseLine(l);
    }
    StdCapture out{STDOUT_FILENO};
    StdCapture err{STDERR_FILENO};
    LTEManage lte;
};

TEST_F(LteParseTest, SignalQuality) {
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
    parse(kCSQ, {"+CSQ: 10,0", "+CSQ: 18", "AT+CSQ", "+CSQ: ,"});
    EXPECT_EQ(lte.getResults().signalStrength, 32) << "lines that do not scan change nothing";
    EXPECT_NE(out.text().find("[INFO] Signal Strength: 58%\n"), std::string::npos);
}

TEST_F(LteParseTest, RegistrationState) {
    parse(kCGREG, {"+CGREG: 0,5"});
    EXPECT_EQ(lte.getResults().registrationStatus, 5);
    EXPECT_FALSE(lte.getResults().isRegistered);
    EXPECT_NE(out.text().find("[INFO] Network Registration Status: 已注册，漫游\n"), std::string::npos);

    parse(kCGREG, {"+CGREG: 2,1,\"1A2B\",\"01C2D3E4\",7"});
    EXPECT_EQ(lte.getResults().registrationStatus, 1);
    EXPECT_TRUE(lte.getResults().isRegistered);

    parse(kCGREG, {"+CGREG: 0,abc", "+CGREG: 0", "+CGREG: 0,99999999999"});
    EXPECT_EQ(lte.getResults().registrationStatus, 1) << "refused lines change nothing";
    EXPECT_NE(err.text().find("[ERROR] Failed to convert network status to integer: "), std::string::npos);

    parse(kCGREG, {"+CGREG: 0,7"});
    EXPECT_NE(out.text().find("[INFO] Network Registration Status: 未知状态\n"), std::string::npos);
    EXPECT_FALSE(lte.getResults().isRegistered);
}

TEST_F(LteParseTest, ImeiFollowsTheEchoLine) {
    parse(kCGSN, {"866123045678901"});
    EXPECT_EQ(lte.getResults().imei, "") << "a number before the echo is ignored";
    parse(kCGSN, {"AT+CGSN", "866123045678901"});
    EXPECT_EQ(lte.getResults().imei, "866123045678901");
    parse(kCGSN, {"111111111111111"});
    EXPECT_EQ(lte.getResults().imei, "866123045678901") << "the next cycle waits for its echo again";
}

TEST_F(LteParseTest, VersionAndIccid) {
    parse(kATI, {"Quectel", "EC800M", "Revision: EC800MCNGAR06A01M08"});
    EXPECT_EQ(lte.getResults().version, "EC800MCNGAR06A01M08");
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

// Stepped time whose 2 s settle waits of the start also pass really, for settle_ms, so that
// they outlast a command time-out as they do on the board.
class SettleClock : public FakeClock {
public:
    void sleep_for(std::chrono::milliseconds d) override {
        FakeClock::sleep_for(d);
        if (d == 2000ms && settle_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms.load()));
    }
    std::atomic<int> settle_ms{0};
};

class LteModemTest : public BoardRootTest {
protected:
    void SetUp() override {
        root.write("proc/rp_gpio/4g_pwr", "1");
        root.write("proc/rp_gpio/4g_rst", "1");
        root.write("commands/ps.out", "");
        root.write("commands/udhcpc.out", "");
        modem = std::make_unique<ModemEmulator>(root.file("dev/ttyEC800M"));
    }
    void make(std::chrono::milliseconds cycle = 60000ms, std::chrono::milliseconds timeout = 50ms) {
        LteTiming timing;
        timing.cycle_period = cycle;
        timing.command_timeout = timeout;
        lte = std::make_unique<LTEManage>(timing);
    }
    bool cycles_done(size_t n) {
        return wait_until([&] { return modem && modem->count("AT+CGREG?") >= n; });
    }

    SettleClock clock;  // the fixed waits of opening and closing pass at once
    StdCapture out{STDOUT_FILENO};
    StdCapture err{STDERR_FILENO};
    std::unique_ptr<ModemEmulator> modem;
    std::unique_ptr<LTEManage> lte;  // goes first
};

TEST_F(LteModemTest, OpenRunsACycleThatFillsTheSnapshotAndCloseSwitchesOff) {
    make();
    lte->openLteModule();
    ASSERT_TRUE(cycles_done(1)) << err.text();
    ASSERT_TRUE(wait_until([&] { return lte->getResults().isRegistered; }));
    const LteInfo info = lte->getResults();
    EXPECT_EQ(info.version, "EC800MCNGAR06A01M08");
    EXPECT_EQ(info.imei, "866123045678901");
    EXPECT_EQ(info.iccid, "89860012345678901234");
    EXPECT_EQ(info.signalStrength, 58);
    EXPECT_EQ(info.registrationStatus, 1);
    EXPECT_EQ(modem->received(),
              (std::vector<std::string>{"AT+QNETDEVCTL=1,1,1", "ATI", "AT+CGSN", "AT+QCCID", "AT+CSQ", "AT+CGREG?"}));
    EXPECT_EQ(root.read("proc/rp_gpio/4g_pwr"), "0");
    EXPECT_EQ(root.read("proc/rp_gpio/4g_rst"), "0");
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
}

TEST_F(LteModemTest, TheNetworkCommandIsAnsweredWithinItsTimeOutAndTheFirstCycleParsesRight) {
    clock.settle_ms = 150;  // each settle wait outlasts the 50 ms time-out
    make();
    lte->openLteModule();
    ASSERT_TRUE(cycles_done(1)) << err.text();
    ASSERT_TRUE(wait_until([&] { return lte->getResults().isRegistered; }, 1000ms)) << out.text();
    EXPECT_EQ(modem->received(),
              (std::vector<std::string>{"AT+QNETDEVCTL=1,1,1", "ATI", "AT+CGSN", "AT+QCCID", "AT+CSQ", "AT+CGREG?"}));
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
    ASSERT_TRUE(cycles_done(1));
    lte->closeLteModule();

    modem->set_signal(31, 0);
    lte->openLteModule();
    ASSERT_TRUE(cycles_done(2)) << err.text();
    EXPECT_TRUE(wait_until([&] { return lte->getResults().signalStrength == 100; }));
    EXPECT_EQ(modem->count("AT+QNETDEVCTL=1,1,1"), 2u);
    EXPECT_EQ(modem->count("ATI"), 2u);
    EXPECT_NE(err.text().find("[ERROR] io_context_thread is already running. Skipping start operation.\n"),
              std::string::npos);
    lte->closeLteModule();
}

TEST_F(LteModemTest, SimErrorsAreStoredWhileOtherErrorsOfQccidAreRetried) {
    make(300ms);
    modem->set_sim_error(10);
    lte->openLteModule();
    ASSERT_TRUE(cycles_done(1));
    EXPECT_EQ(lte->getResults().iccid, "SIM not inserted");
    EXPECT_EQ(modem->count("AT+QCCID"), 1u) << "no retry";
    EXPECT_EQ(modem->count("AT+CSQ"), 1u) << "the cycle went on";
    EXPECT_NE(err.text().find("[ERROR] QCCID Error: SIM not inserted\n"), std::string::npos);

    modem->set_sim_error(0);
    modem->fail_next("AT+QCCID", 1, {"+CME ERROR: 3"});
    ASSERT_TRUE(cycles_done(2));
    EXPECT_EQ(modem->count("AT+QCCID"), 3u) << "one retry in the second cycle";
    EXPECT_TRUE(wait_until([&] { return lte->getResults().iccid == "89860012345678901234"; }));
    EXPECT_NE(out.text().find("[INFO] Retrying command (1/2): AT+QCCID\r\n"), std::string::npos);
    lte->closeLteModule();
}

TEST_F(LteModemTest, AnErrorReplyIsRetriedTwiceThenSkipped) {
    make();
    modem->fail_next("AT+CSQ", 3, {"ERROR"});
    lte->openLteModule();
    ASSERT_TRUE(cycles_done(1));
    EXPECT_EQ(modem->count("AT+CSQ"), 3u);
    EXPECT_TRUE(wait_until([&] { return lte->getResults().isRegistered; }));
    EXPECT_EQ(lte->getResults().signalStrength, 0);
    EXPECT_NE(err.text().find("[ERROR] Failed after 2 retries. Skipping to next command: AT+CSQ\r\n"),
              std::string::npos);
    lte->closeLteModule();
}

TEST_F(LteModemTest, ASilentModemTimesEveryCommandOutThreeTimesAndTheCycleEnds) {
    make(60000ms, 40ms);
    modem->set_silent(true);
    lte->openLteModule();
    ASSERT_TRUE(cycles_done(3)) << err.text();
    std::this_thread::sleep_for(200ms);  // five time-outs: nothing more may be sent
    const std::vector<std::string> three_each = {"AT+QNETDEVCTL=1,1,1",
                                                 "AT+QNETDEVCTL=1,1,1",
                                                 "AT+QNETDEVCTL=1,1,1",
                                                 "ATI",
                                                 "ATI",
                                                 "ATI",
                                                 "AT+CGSN",
                                                 "AT+CGSN",
                                                 "AT+CGSN",
                                                 "AT+QCCID",
                                                 "AT+QCCID",
                                                 "AT+QCCID",
                                                 "AT+CSQ",
                                                 "AT+CSQ",
                                                 "AT+CSQ",
                                                 "AT+CGREG?",
                                                 "AT+CGREG?",
                                                 "AT+CGREG?"};
    EXPECT_EQ(modem->received(), three_each);
    const LteInfo info = lte->getResults();
    EXPECT_EQ(info.version, "");
    EXPECT_EQ(info.imei, "");
    EXPECT_EQ(info.signalStrength, 0);
    EXPECT_FALSE(info.isRegistered);
    EXPECT_NE(err.text().find("[ERROR] Command timed out: ATI\r\n"), std::string::npos);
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
    const auto sleeps = clock.sleeps();
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 1000ms), 9) << "1 s between the attempts";
    EXPECT_TRUE(lte->running());
    EXPECT_TRUE(
        wait_until([&] { return err.text().find("Skipping to next command: AT+CGREG?\r\n") != std::string::npos; }));
    EXPECT_NE(err.text().find("[ERROR] Write error: "), std::string::npos);
    lte->closeLteModule();
}

TEST_F(LteModemTest, AGpioNodeThatCannotBeWrittenEndsTheOpen) {
    ::unlink(root.file("proc/rp_gpio/4g_pwr").c_str());
    make();
    lte->openLteModule();
    EXPECT_FALSE(lte->running());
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
