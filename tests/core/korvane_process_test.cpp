// The process thread's network requests: one pass per queued message, with the real
// managers working in a temporary board root.
#include "core/korvane_process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "services/eth_manage.h"
#include "services/lte_manage.h"
#include "services/util_msg.h"
#include "services/wifi_manage.h"
#include "support/board_fixtures.h"
#include "support/fake_clock.h"
#include "support/fake_wpa_supplicant.h"
#include "support/log_capture.h"

namespace {

// The record travels through the queue as raw bytes, so all of it is zeroed first; text fields
// that a test does not fill are then empty strings.
msg_process_data request(uint32_t reg, uint32_t val, uint32_t silent) {
    msg_process_data m;
    std::memset(&m, 0, sizeof m);
    m.key_reg = reg;
    m.key_val = val;
    m.key_silent = silent;
    return m;
}

// A network request that carries an Ethernet address.
msg_process_data with_address(uint32_t val, uint32_t silent, const char* ip = "192.168.1.10",
                              const char* mask = "255.255.255.0", const char* gw = "192.168.1.1") {
    // 0x5CFF is the key under which network requests are accepted; the code in key_val selects the
    // action. The address texts are copied without a length check, so they must fit their fields.
    msg_process_data m = request(0x5CFF, val, silent);
    std::strcpy(m.eth_ip, ip);
    std::strcpy(m.eth_mask, mask);
    std::strcpy(m.eth_gw, gw);
    return m;
}

// A test builds a request record, and serve() queues it and runs one pass, which hands it to the
// manager in net and leaves the answer in state.reply. Request and reply both live on in state
// between passes, so the order of calls within a test matters. Programs the managers run are
// answered from the files under commands/, and commands() lists what was run.
class ProcessPassTest : public BoardRootTest {
protected:
    void SetUp() override {
        // These flags are static in EthManage and outlive each test's managers. They are reset
        // before and after, so that a first Ethernet change counts as one whichever tests ran
        // earlier.
        EthManage::reset_first_pass_flags();
        // An answer file, even an empty one, makes the command succeed; without it the command
        // exits with 127.
        root.write("commands/ifconfig.out", "");
        root.write("commands/S40network.out", "");
        root.write("opt/config/network/network_interfaces_static.tpl", "address #ip#\nnetmask #mask#\ngateway #gw#\n");
        root.write("opt/config/network/network_interfaces_dhcp.tpl", "dhcp\n");
        process_thread_reset(state);
    }
    void TearDown() override { EthManage::reset_first_pass_flags(); }

    // Queues the record and runs one pass; the reply as the display would receive it.
    iface_process serve(const msg_process_data& m, size_t size = sizeof(msg_process_data)) {
        // A size below that of the full record sends only its beginning.
        queue.send_message(&m, static_cast<unsigned>(size));
        EXPECT_TRUE(process_thread_pass(state, net, 0));
        return state.reply;
    }

    // The clock and the captures come before the managers, so they are in place while those are
    // constructed and are destroyed after them.
    FakeClock clock;
    StdCapture out{STDOUT_FILENO};
    StdCapture err{STDERR_FILENO};
    LogCapture log;
    UtilMsg queue;
    EthManage eth;
    LTEManage lte;                                     // its GPIO nodes are missing: an open stops at once
    NetworkServices net{&queue, nullptr, &eth, &lte};  // no Wi-Fi manager unless a test gives one
    ProcessThreadState state;
};

TEST_F(ProcessPassTest, EthernetOffRepliesWithTheRequestWordsAndItsState) {
    const iface_process r = serve(request(0x5CFF, 14, 0));
    EXPECT_EQ(r.key_reg, 0x5CFF);
    EXPECT_EQ(r.key_val, 14);
    EXPECT_EQ(r.key_state, 0);
    EXPECT_EQ(r.key_silent, 0);
    EXPECT_EQ(r.eth_state, 0);
    EXPECT_EQ(commands(), "ifconfig eth0 down\n");
    EXPECT_TRUE(log.contains("KEY_REG:0x5cff KEY_VAL:14"));
    EXPECT_TRUE(log.contains("Now ETH Disonnect......"));
}

// The cases run against one state and cannot be reordered. The first request sets eth_state to 1,
// and the LTE, Wi-Fi and unknown codes leave it there. Code 17 shows a key_state of 0 only because
// LTE off came just before it.
TEST_F(ProcessPassTest, RequestCodesGiveTheirStates) {
    struct Case {
        uint32_t code;
        uint16_t key_state;
        uint16_t eth_state;  // kept from the previous request unless an Ethernet one
        const char* why;
    } cases[] = {
        {12, 1, 1, "static address, a first change: with the restart"},
        {15, 1, 1, "LTE on is reported on even when the modem does not come up"},
        {13, 1, 1, "DHCP, a change from the static address"},
        {16, 0, 1, "LTE off"},
        {17, 0, 1, "an unknown code keeps key_state"},
        {12, 1, 1, "static address with the restart"},
        {11, 0, 1, "Wi-Fi off without a Wi-Fi manager"},
        {10, 0, 1, "Wi-Fi on without a Wi-Fi manager fails"},
    };
    for (const auto& c : cases) {
        const iface_process r = serve(with_address(c.code, 1));
        EXPECT_EQ(r.key_val, c.code) << c.why;
        EXPECT_EQ(r.key_silent, 1) << c.why;
        EXPECT_EQ(r.key_state, c.key_state) << c.why;
        EXPECT_EQ(r.eth_state, c.eth_state) << c.why;
    }
    EXPECT_NE(commands().find("/etc/init.d/S40network restart\n"), std::string::npos);
    // The DHCP case wrote this file in between; it holds the static address again because the last
    // Ethernet request in the table is a 12.
    EXPECT_EQ(root.read("opt/config/network/interfaces"),
              "address 192.168.1.10\nnetmask 255.255.255.0\ngateway 192.168.1.1\n");
    EXPECT_TRUE(log.contains("Now LTE Connect......"));
    EXPECT_TRUE(log.contains("Now LTE Disonnect......"));
}

// 256 does not fit in an address octet. The request has to fail before anything is run, so that a
// mistyped address cannot take down a working interface; hence the empty command list.
TEST_F(ProcessPassTest, AFailedStaticRequestReportsZero) {
    const iface_process r = serve(with_address(12, 0, "192.168.1.256"));
    EXPECT_EQ(r.key_state, 0);
    EXPECT_EQ(r.eth_state, 0);
    EXPECT_EQ(commands(), "");
}

// The reply tells the state of the interface, not whether the request worked. Failing to switch on
// (12 and 13) therefore gives 0, but failing to switch off (14) gives 1, since the interface is
// still up.
TEST_F(ProcessPassTest, AnEthernetCommandThatFailsIsReportedAsAFailure) {
    ::unlink(root.file("commands/ifconfig.out").c_str());  // ifconfig exits 127
    struct Case {
        uint32_t code;
        uint16_t key_state;
        const char* printed;
    } cases[] = {
        {12, 0, "Failed to execute 'ifconfig eth0 up' command.\n...... ETH IP Enable Fail......\n"},
        {13, 0, "Failed to execute 'ifconfig eth0 up' command.\n...... ETH IP DHCP Enable Fail......\n"},
        {14, 1, "Failed to execute 'ifconfig eth0 down' command.\n"},
    };
    for (const auto& c : cases) {
        const iface_process r = serve(with_address(c.code, 0));
        EXPECT_EQ(r.key_state, c.key_state) << c.code;
        EXPECT_EQ(r.eth_state, c.key_state) << c.code;
        EXPECT_NE(out.text().find(c.printed), std::string::npos) << c.printed;
    }
    // The captured output covers all three requests, so no success line may appear for any of
    // them.
    EXPECT_EQ(out.text().find("command executed successfully"), std::string::npos) << out.text();
    EXPECT_EQ(commands().find("S40network"), std::string::npos) << "nothing restarted";
}

// The second request has a valid code, 13 for DHCP, under a foreign key, so the key must be
// checked before the code. The pass still counts as served, and the reply keeps every byte of the
// previous one.
TEST_F(ProcessPassTest, AnotherKeyIsLoggedAndThePreviousReplyIsPostedAgain) {
    const iface_process before = serve(request(0x5CFF, 14, 0));
    const iface_process after = serve(request(0x1234, 13, 1));
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    EXPECT_EQ(log.texts(spdlog::level::err), (std::vector<std::string>{"Unknown key: 0x1234"}));
    EXPECT_EQ(commands(), "ifconfig eth0 down\n") << "nothing was carried out";
}

TEST_F(ProcessPassTest, AShortMessageIsCompletedByTheEarlierOne) {
    serve(with_address(12, 0, "10.0.0.2", "255.0.0.0", "10.0.0.1"));
    serve(request(0x5CFF, 12, 1), 12);
    EXPECT_STREQ(state.request.eth_ip, "10.0.0.2");
    EXPECT_EQ(state.reply.key_silent, 1);
    EXPECT_EQ(state.reply.key_state, 1);
}

TEST_F(ProcessPassTest, NothingQueuedMeansNoReply) {
    EXPECT_FALSE(process_thread_pass(state, net, 0));
    const std::vector<uint8_t> long_message(2000, 0);
    queue.send_message(long_message.data(), 2000);  // longer than the receive buffer: taken out and dropped
    EXPECT_FALSE(process_thread_pass(state, net, 0));
    // An oversized message must not stay at the head of the queue, where it would hold up the
    // requests behind it.
    EXPECT_EQ(queue.get_tick_queue_size(), 0u);
}

TEST_F(ProcessPassTest, AWifiConnectLogsTheNetworkNameButNeverThePassword) {
    root.write("commands/udhcpc.out", "");
    root.write("commands/ps.out", "");
    FakeWpaSupplicant wpa(root.path());
    wpa.set_access_point("Cabinet-Net", "Pa55-word!", "192.168.50.23");
    WifiManage wifi;
    // Replaces the null manager of the fixture. The fake daemon is created before the manager, so
    // it is there for the manager's first connection and outlasts it.
    net.wifi = &wifi;

    msg_process_data m = request(0x5CFF, 10, 0);
    std::strcpy(m.wifi_ssid, "Cabinet-Net");
    std::strcpy(m.wifi_pwd, "Pa55-word!");
    EXPECT_EQ(serve(m).key_state, 1);
    EXPECT_TRUE(log.contains("...... WIFI Connect Success......"));
    bool named = false;
    // Every level is searched for the password, while the name has to appear in at least one debug
    // line.
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.text.find("Pa55-word!"), std::string::npos) << line.text;
        if (line.level == spdlog::level::debug && line.text.find("Cabinet-Net") != std::string::npos) named = true;
    }
    EXPECT_TRUE(named) << "the network name is logged at debug";
    EXPECT_EQ(out.text().find("Pa55-word!"), std::string::npos);
    EXPECT_EQ(err.text().find("Pa55-word!"), std::string::npos);

    m.key_val = 11;
    EXPECT_EQ(serve(m).key_state, 0);
    EXPECT_FALSE(wifi.getConnectionInfo().isConnected);

    // Credentials that cannot be sent fail at once, without the 30 s of attempts, and a
    // network name is logged with its control characters escaped.
    wpa.clear_requests();
    // Connection attempts wait on the fake clock, so an unchanged number of sleeps shows that no
    // attempt was begun.
    const size_t sleeps = clock.sleeps().size();
    // One password is empty; the other contains a quote and a line break, which would end the
    // quoted value and start a new line if passed on as typed.
    for (const char* psk : {"", "pw\"1\nctrl_interface=/tmp/evil"}) {
        m.key_val = 10;
        // After its line break the name continues like a genuine disconnect message. Escaped, it
        // stays within one log line and cannot be mistaken for an entry of its own.
        std::strcpy(m.wifi_ssid, "Yard\nNow WIFI Disonnect......");
        std::strcpy(m.wifi_pwd, psk);
        EXPECT_EQ(serve(m).key_state, 0) << psk;
    }
    EXPECT_EQ(clock.sleeps().size(), sleeps);
    EXPECT_TRUE(wpa.requests().empty());
    EXPECT_TRUE(log.contains("WIFI Connect SSID:Yard\\nNow WIFI Disonnect......"));
    // The refusal itself must not print the password it turned down.
    EXPECT_EQ(err.text().find("ctrl_interface"), std::string::npos);
}

}  // namespace
