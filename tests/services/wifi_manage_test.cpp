// The Wi-Fi manager against a fake wpa_supplicant control socket in a temporary board root.
#include "services/wifi_manage.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "base/escaped_text.h"
#include "support/board_fixtures.h"
#include "support/fake_clock.h"
#include "support/fake_wpa_supplicant.h"

namespace {

const char kSsid[] = "Cabinet-Net";
const char kSsidHex[] = "436162696e65742d4e6574";  // the name as the supplicant is sent it
const char kPassphrase[] = "s3cret-Pass!";

// A STATUS reply of a station joined to a network with a 30-byte non-ASCII name, which the
// supplicant shows escaped: 420 bytes, with the fields the manager needs after byte 255.
std::string long_status_reply() {
    // The double backslash makes each round add four plain characters, not one byte, so the
    // 30-byte name takes up 120 characters of the reply.
    std::string name;
    for (int i = 0; i < 30; ++i) name += "\\xe5";
    std::string r = "bssid=02:00:00:00:01:00\nfreq=2437\nssid=" + name +
                    "\nid=0\nmode=station\nwifi_generation=4\npairwise_cipher=CCMP\ngroup_cipher=CCMP\n"
                    "key_mgmt=WPA2-PSK\nwpa_state=COMPLETED\nip_address=192.168.100.23\n"
                    "p2p_device_address=aa:bb:cc:dd:ee:ff\naddress=aa:bb:cc:dd:ee:ff\n"
                    "uuid=5b1e2c4a-8d3f-5e6a-9b7c-0d1e2f3a4b5c\nieee80211ac=1\n";
    // The text so far is 418 bytes, so one x and a newline complete it. It must stay below 420:
    // the subtraction is unsigned and would wrap to a huge length.
    r += std::string(420 - r.size() - 1, 'x') + "\n";  // the rest of a longer reply, up to 420 bytes
    return r;
}

// Sets up a manager that can connect: the commands it runs succeed and the fake supplicant knows
// one network. Members are destroyed in reverse order, so the manager goes first, while the fake,
// the captures and the clock still exist. Keep it declared last.
class WifiManageTest : public BoardRootTest {
protected:
    void SetUp() override {
        // Empty answer files are enough to make these commands succeed. Tests delete one of them
        // to make that command fail.
        root.write("commands/udhcpc.out", "");
        root.write("commands/ps.out", "");
        root.write("commands/ip.out", "");
        // The fake must be listening before the manager is built, because the manager looks for
        // the control socket when it is constructed.
        wpa = std::make_unique<FakeWpaSupplicant>(root.path());
        wpa->set_access_point(kSsid, kPassphrase, "192.168.50.23");
        wifi = std::make_unique<WifiManage>();
    }

    // Everything the passphrase could have leaked into.
    void expect_passphrase_nowhere() {
        // Searches the three places a test can see: standard output, standard error and the
        // recorded command lines. The requests on the control socket are left out, since the
        // passphrase has to travel there.
        EXPECT_EQ(out.text().find(kPassphrase), std::string::npos) << out.text();
        EXPECT_EQ(err.text().find(kPassphrase), std::string::npos) << err.text();
        EXPECT_EQ(commands().find(kPassphrase), std::string::npos) << commands();
    }

    FakeClock clock;
    StdCapture out{STDOUT_FILENO};
    StdCapture err{STDERR_FILENO};
    std::unique_ptr<FakeWpaSupplicant> wpa;
    std::unique_ptr<WifiManage> wifi;
};

TEST_F(WifiManageTest, SignalPollRssiBecomesAPercentage) {
    struct Case {
        const char* reply;
        int percent;
    } cases[] = {
        {"RSSI=-30\nLINKSPEED=72\n", 100},
        {"RSSI=-31\nLINKSPEED=72\n", 98},
        {"RSSI=-65\nLINKSPEED=72\n", 50},
        {"RSSI=-99\nLINKSPEED=72\n", 1},
        {"RSSI=-100\nLINKSPEED=72\n", 0},
        {"RSSI=-20", 100},
        {"RSSI=-65dBm\n", 0},
        {"RSSI=99999999999999999999\n", 0},  // beyond a long: not a value
        {"RSSI=-99999999999999999999\n", 0},
        {"RSSI=\n", 0},
        {"NOISE=RSSI=-20\nRSSI=-65\n", 50},  // only the line whose own key is RSSI
        {"LINKSPEED=72\nXRSSI=-20\n", -1},   // no RSSI line: the signal is not touched
    };
    for (const auto& c : cases) {
        wpa->set_signal_reply("RSSI=-40\n");
        wifi->sendCommand("SIGNAL_POLL");  // a known value first, so that every case must write
        wpa->set_signal_reply(c.reply);
        wifi->sendCommand("SIGNAL_POLL");
        EXPECT_EQ(wifi->getConnectionInfo().signalStrength, c.percent < 0 ? 85 : c.percent) << c.reply;
    }
    EXPECT_NE(out.text().find("Invalid RSSI value: -65dBm\n"), std::string::npos) << out.text();
    EXPECT_NE(out.text().find("Invalid RSSI value: 99999999999999999999\n"), std::string::npos);
    EXPECT_NE(out.text().find("RSSI percentage: 50%\n"), std::string::npos);
}

// Both handshake states share the code 6, and INACTIVE shares 0 with DISCONNECTED.
TEST_F(WifiManageTest, StatusStateCodes) {
    const std::pair<const char*, int> cases[] = {
        {"DISCONNECTED", 0},   {"SCANNING", 1},        {"AUTHENTICATING", 2}, {"ASSOCIATING", 3}, {"ASSOCIATED", 4},
        {"4WAY_HANDSHAKE", 6}, {"GROUP_HANDSHAKE", 6}, {"COMPLETED", 7},      {"INACTIVE", 0},
    };
    for (const auto& c : cases) {
        wpa->set_status_reply(std::string("wpa_state=") + c.first + "\nip_address=10.0.0.5\n");
        wifi->sendCommand("STATUS");
        EXPECT_EQ(wifi->getConnectionInfo().wifiStatus, c.second) << c.first;
        // The replies all contain an address, so this shows that the state alone decides: only
        // code 7 counts as connected.
        EXPECT_EQ(wifi->isConnected(), c.second == 7) << c.first;
        // Read again because isConnected makes a STATUS request of its own, which must leave the
        // same code behind.
        EXPECT_EQ(wifi->getConnectionInfo().wifiStatus, c.second) << c.first;
    }
}

TEST_F(WifiManageTest, StatusRefreshesAddressAndMacAndReportsWhatIsMissing) {
    wpa->set_status_reply("wpa_state=COMPLETED\nip_address=192.168.50.23\np2p_device_address=aa:bb:cc:dd:ee:ff\n");
    wifi->sendCommand("STATUS");
    auto info = wifi->getConnectionInfo();
    EXPECT_EQ(info.ipAddress, "192.168.50.23");
    EXPECT_EQ(info.macAddress, "aa:bb:cc:dd:ee:ff");
    EXPECT_NE(out.text().find("Wifi status: 0x7\n"), std::string::npos);

    // The second reply lacks an address and has the plain address key. The values of the first
    // reply must disappear, not linger as if still true.
    wpa->set_status_reply("wpa_state=SCANNING\naddress=aa:bb:cc:dd:ee:ff\n");
    wifi->sendCommand("STATUS");
    info = wifi->getConnectionInfo();
    EXPECT_EQ(info.ipAddress, "");
    EXPECT_EQ(info.macAddress, "") << "only p2p_device_address counts";
    EXPECT_NE(err.text().find("Failed to extract IP address.\n"), std::string::npos);
    EXPECT_NE(err.text().find("Failed to extract p2p_device_address MAC address.\n"), std::string::npos);
}

TEST(WifiExtractValue, AValueIsTheRestOfTheLineWhoseOwnKeyMatches) {
    TempDir root;
    // Points the manager at an empty folder, so it finds no supplicant, not even one running on
    // the test machine.
    BoardRootScope scope(root.path());
    StdCapture err(STDERR_FILENO);
    WifiManage wifi;  // no control socket: only the parser is used
    // Two traps in one text: the first line ends in letters that spell another key, and the
    // network name contains what looks like an address field. The last line has no newline, so the
    // end of the reply must end the value as well.
    const char* reply = "bssid=02:00\nssid=home ip_address=6.6.6.6\nwpa_state=COMPLETED\nip_address=10.1.2.3";
    EXPECT_EQ(wifi.extractValue(reply, "ssid"), "home ip_address=6.6.6.6") << "not the tail of bssid";
    EXPECT_EQ(wifi.extractValue(reply, "wpa_state"), "COMPLETED");
    EXPECT_EQ(wifi.extractValue(reply, "ip_address"), "10.1.2.3") << "its own line, up to the end of the reply";
    EXPECT_EQ(wifi.extractValue(reply, "wpa"), "") << "a key is the whole text before '='";
    EXPECT_EQ(wifi.extractValue(reply, "freq"), "");
    EXPECT_NE(err.text().find("Failed to connect to wpa_supplicant control interface.\n"), std::string::npos);
}

// Replies a real board meets, and hostile ones: what the snapshot keeps and what is printed.
TEST_F(WifiManageTest, StatusRepliesAreReadWholeAndTakenLineByLine) {
    using namespace std::string_literals;
    const std::string long_reply = long_status_reply();
    ASSERT_EQ(long_reply.size(), 420u);
    std::string at_limit = "wpa_state=COMPLETED\n" + std::string(4096 - 78, 'y') + "\n";
    at_limit += "ip_address=10.0.0.9\np2p_device_address=02:00:00:00:00:09\n";
    ASSERT_EQ(at_limit.size(), 4096u);
    struct Case {
        std::string reply;
        const char* ip;
        const char* mac;
        int state;
        const char* printed;  // a line of standard output or error
        const char* why;
    };
    const std::vector<Case> cases = {
        {long_reply, "192.168.100.23", "aa:bb:cc:dd:ee:ff", 7, "IP address: 192.168.100.23\n",
         "a 420-byte reply keeps the fields after byte 255"},
        {at_limit, "10.0.0.9", "02:00:00:00:00:09", 7, "MAC address: 02:00:00:00:00:09\n",
         "a reply of the interface's full 4096 bytes"},
        {"ssid=x ip_address=6.6.6.6 wpa_state=COMPLETED\nwpa_state=SCANNING\np2p_device_address=02:11:22:33:44:55\n",
         "", "02:11:22:33:44:55", 1, "Failed to extract IP address.\n", "a name cannot fake the address or the state"},
        {"wpa_state=COMPLETED\nip_address=192.168.100\n", "", "", 7, "Failed to extract IP address.\n",
         "an address cut mid-value is not an address"},
        {"wpa_state=COMPLETED\nip_address=10.1.2.3 up\np2p_device_address=02:11:22:33:44:55\x1b[2J\n", "", "", 7,
         "Failed to extract p2p_device_address MAC address.\n", "values with anything after them are refused"},
        {"bssid=\0\nwpa_state=ASSOCIATED\nip_address=10.4.4.4\n"s, "10.4.4.4", "", 4, "IP address: 10.4.4.4\n",
         "a zero byte does not end the reply"},
        {"Xwpa_state=COMPLETED\nxip_address=10.1.1.1\n", "", "", 0, "Wifi status: 0x0\n",
         "a key must be the whole text before '='"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        wpa->set_status_reply("wpa_state=ASSOCIATING\nip_address=1.1.1.1\n");  // a known state first
        wifi->sendCommand("STATUS");
        wpa->clear_requests();
        wpa->set_status_reply(c.reply);
        const size_t out_before = out.text().size(), err_before = err.text().size();
        wifi->sendCommand("STATUS");
        const auto info = wifi->getConnectionInfo();
        EXPECT_EQ(info.ipAddress, c.ip);
        EXPECT_EQ(info.macAddress, c.mac);
        EXPECT_EQ(info.wifiStatus, c.state);
        EXPECT_EQ(wpa->requests(), std::vector<std::string>{"STATUS"});
        const std::string printed = out.text().substr(out_before) + err.text().substr(err_before);
        EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
    }

    // Longer than the interface sends: refused whole, and nothing of the last status holds.
    wpa->set_status_reply(long_reply);
    wifi->sendCommand("STATUS");
    ASSERT_EQ(wifi->getConnectionInfo().ipAddress, "192.168.100.23");
    wpa->set_status_reply("wpa_state=SCANNING\nip_address=6.6.6.6\n" + std::string(5000, 'z') + "\n");
    EXPECT_FALSE(wifi->isConnected()) << "a refused reply is a failed request";
    wifi->sendCommand("STATUS");
    const auto info = wifi->getConnectionInfo();
    EXPECT_EQ(info.ipAddress, "");
    EXPECT_EQ(info.macAddress, "");
    EXPECT_EQ(info.wifiStatus, 0);
    EXPECT_FALSE(info.isConnected);
    EXPECT_NE(err.text().find("Reply to STATUS longer than 4096 bytes refused.\nFailed to send command: STATUS\n"),
              std::string::npos);
}

// Names and passphrases an operator may type: what reaches the supplicant, what is refused
// before anything is sent, and that no passphrase is ever printed.
TEST_F(WifiManageTest, NamesGoInHexAndPassphrasesThatCouldEndTheirQuotesAreRefused) {
    struct Case {
        std::string ssid;
        std::string psk;
        const char* sent_ssid;  // the name's request, nullptr when nothing may be sent
        const char* printed;    // a line of standard error
    };
    // The line break would start a second line in a plain request. In hexadecimal it is just 0a
    // between 78 for x and 69 for i, so it reaches the supplicant as part of the name.
    const std::string name_with_a_line = "x\nip_address=6.6.6.6";
    // Accepted lengths are tested at both ends, 8 and 63 characters, and the refused ones just
    // outside, at 7 and 64. The name may have 32 bytes, so 33 is refused. The literal with the
    // delete character is split in two because the letters d and e after it would be read as more
    // hexadecimal digits.
    const std::vector<Case> cases = {
        {kSsid, kPassphrase, "SET_NETWORK 0 ssid 436162696e65742d4e6574", nullptr},
        {"a\"b", "eight888", "SET_NETWORK 0 ssid 612262", nullptr},
        {name_with_a_line, std::string(63, 'p'), "SET_NETWORK 0 ssid 780a69705f616464726573733d362e362e362e36",
         nullptr},
        {kSsid, "pw\"1\nctrl_interface=/tmp/evil", nullptr,
         "Password refused: it holds a control character or a double quote. Cannot connect.\n"},
        {kSsid, "tab\there-ok", nullptr, "Password refused: it holds a control character or a double quote."},
        {kSsid,
         "del\x7f"
         "del-ok",
         nullptr, "Password refused: it holds a control character or a double quote."},
        {kSsid, "seven77", nullptr, "Password refused: it must have 8 to 63 characters. Cannot connect.\n"},
        {kSsid, std::string(64, 'p'), nullptr, "Password refused: it must have 8 to 63 characters."},
        {kSsid, "", nullptr, "SSID or password is empty. Cannot connect.\n"},
        {"", kPassphrase, nullptr, "SSID or password is empty. Cannot connect.\n"},
        {std::string(33, 'n'), kPassphrase, nullptr, "SSID longer than 32 bytes. Cannot connect.\n"},
    };
    for (const auto& c : cases) {
        // The trace shows line breaks in the name in escaped form and gives only the length of the
        // passphrase.
        SCOPED_TRACE(escaped_text(c.ssid) + " / " + std::to_string(c.psk.size()));
        wpa->set_access_point(c.ssid, c.psk, "192.168.50.23");
        // The request list and the command log are both emptied for each round, so that what is
        // found afterwards belongs to this case.
        wpa->clear_requests();
        ::unlink(root.file("commands.log").c_str());
        const size_t err_before = err.text().size();
        const size_t sleeps_before = clock.sleeps().size();
        const bool connected = wifi->manualConnect(c.ssid, c.psk, 30);
        const auto sent = wpa->requests();
        if (c.sent_ssid) {
            EXPECT_TRUE(connected);
            // Guards the two indexes below. The name and the passphrase follow RECONNECT,
            // REMOVE_NETWORK and ADD_NETWORK, which puts them at 3 and 4.
            ASSERT_GE(sent.size(), 5u);
            EXPECT_EQ(sent[3], c.sent_ssid);
            // Unlike the name, the passphrase is sent between double quotes. That is why a quote
            // or control character in it is refused and not sent.
            EXPECT_EQ(sent[4], "SET_NETWORK 0 psk \"" + c.psk + "\"");
            EXPECT_EQ(wifi->getConnectionInfo().ipAddress, "192.168.50.23") << "from the address's own line";
            wifi->sendCommand("STATUS");
            EXPECT_EQ(wifi->getConnectionInfo().wifiStatus, 7);
        } else {
            EXPECT_FALSE(connected);
            // The message is built only when the expectation fails, so front() is not called on an
            // empty list.
            EXPECT_TRUE(sent.empty()) << sent.front();
            EXPECT_EQ(commands(), "") << "no DHCP client either";
            // The fake clock records each wait, so an unchanged count proves that no retry pause
            // took place.
            EXPECT_EQ(clock.sleeps().size(), sleeps_before) << "refused at once, without the 30 s of attempts";
            EXPECT_NE(err.text().find(c.printed, err_before), std::string::npos) << err.text();
        }
        // An empty text is found in any string, so the search would fail for the case without a
        // passphrase.
        if (!c.psk.empty()) {
            EXPECT_EQ(out.text().find(c.psk), std::string::npos);
            EXPECT_EQ(err.text().find(c.psk), std::string::npos);
        }
    }
}

// Credentials are checked before they are stored. Otherwise one mistyped passphrase would leave
// the monitor unable to rejoin a network that worked.
TEST_F(WifiManageTest, RefusedCredentialsDoNotReplaceTheStoredOnes) {
    ASSERT_TRUE(wifi->manualConnect(kSsid, kPassphrase, 30));
    EXPECT_FALSE(wifi->manualConnect("Other-Net", "short", 30));
    wpa->forget_networks();  // the daemon restarted: the monitor joins again
    wpa->clear_requests();
    // Runs one round of the monitor directly, so the test does not have to wait for a background
    // thread.
    wifi->monitor_pass();
    EXPECT_TRUE(wifi->getConnectionInfo().isConnected);
    // One count each for the first network's name and passphrase shows that the monitor used the
    // earlier pair, and used it once.
    EXPECT_EQ(wpa->count(std::string("SET_NETWORK 0 ssid ") + kSsidHex), 1u);
    EXPECT_EQ(wpa->count(std::string("SET_NETWORK 0 psk \"") + kPassphrase + "\""), 1u);
}

TEST_F(WifiManageTest, ConnectSendsTheRequestsInOrderAndKeepsThePassphraseOffTheConsole) {
    EXPECT_TRUE(wifi->manualConnect(kSsid, kPassphrase, 30));
    // The order matters: old networks are removed before a new one is added, the number 0 given to
    // the new one is used in the requests after it, and it is enabled only once name and
    // passphrase are set. The STATUS at the end reads the address that decides about success.
    EXPECT_EQ(wpa->requests(), (std::vector<std::string>{"RECONNECT", "REMOVE_NETWORK all", "ADD_NETWORK",
                                                         std::string("SET_NETWORK 0 ssid ") + kSsidHex,
                                                         std::string("SET_NETWORK 0 psk \"") + kPassphrase + "\"",
                                                         "ENABLE_NETWORK 0", "SAVE_CONFIG", "STATUS"}));
    const auto info = wifi->getConnectionInfo();
    EXPECT_TRUE(info.isConnected);
    EXPECT_EQ(info.ipAddress, "192.168.50.23");
    // A successful manual connect is what turns automatic reconnecting on.
    EXPECT_TRUE(wifi->auto_reconnect());
    // An earlier DHCP client on wlan0 is stopped before a new one starts. The options -q and -n
    // make the client exit with or without a lease, so the manager is not held up for good.
    EXPECT_EQ(commands(),
              "ps | grep udhcpc | grep wlan0 | grep -v grep | awk '{print $1}' | xargs kill -9\n"
              "udhcpc -i wlan0 -q -n\n");
    EXPECT_NE(out.text().find("Successfully obtained IP address.\n"), std::string::npos);
    expect_passphrase_nowhere();
}

TEST_F(WifiManageTest, AWrongPassphraseFailsAfterThreeAttemptsInThirtySeconds) {
    ::unlink(root.file("commands/udhcpc.out").c_str());  // a DHCP client that gives up at once
    // This is the fake clock's time, so the thirty seconds are counted without being spent.
    const auto started = clock.steady_now();
    EXPECT_FALSE(wifi->manualConnect(kSsid, "wrong-passphrase", 30));
    // Each attempt adds the network anew, so the number of ADD_NETWORK requests is the number of
    // attempts.
    EXPECT_EQ(wpa->count("ADD_NETWORK"), 3u);
    EXPECT_GE(clock.steady_now() - started, std::chrono::seconds(30));
    EXPECT_FALSE(wifi->getConnectionInfo().isConnected);
    EXPECT_FALSE(wifi->auto_reconnect()) << "a failed connect leaves auto-reconnect as it was";
    EXPECT_NE(err.text().find("Failed to obtain IP address.\n"), std::string::npos);
    EXPECT_NE(err.text().find("Failed to run udhcpc (attempt 1)\n"), std::string::npos);
    EXPECT_EQ(err.text().find("wrong-passphrase"), std::string::npos);
}

// Calls the inner step directly to show that it checks the credentials itself and does not rely on
// manualConnect having done so.
TEST_F(WifiManageTest, EmptyCredentialsFailWithoutARequest) {
    EXPECT_FALSE(wifi->connectToWifi(kSsid, ""));
    EXPECT_FALSE(wifi->connectToWifi("", kPassphrase));
    EXPECT_FALSE(wifi->connectToWifi(kSsid, "pw\"\nx=1"));
    EXPECT_TRUE(wpa->requests().empty());
    EXPECT_EQ(commands(), "");
    EXPECT_NE(err.text().find("SSID or password is empty. Cannot connect.\n"), std::string::npos);
}

// Without a socket each request fails, yet the connect carries on: the failures for both name and
// passphrase are reported, then the missing address.
TEST(WifiWithoutControlSocket, EveryRequestFailsAndThePassphraseIsNotShown) {
    TempDir root;
    BoardRootScope scope(root.path());
    FakeClock clock;
    StdCapture out(STDOUT_FILENO);
    StdCapture err(STDERR_FILENO);
    WifiManage wifi;
    EXPECT_FALSE(wifi.isConnected());
    EXPECT_FALSE(wifi.connectToWifi(kSsid, kPassphrase));
    EXPECT_EQ(wifi.getConnectionInfo().wifiStatus, 0);
    const std::string e = err.text();
    // The report for a passphrase request stops at the word psk and leaves the value out, while
    // the one for the name shows it in full, in hexadecimal.
    EXPECT_NE(e.find("Failed to send command: SET_NETWORK 0 psk\n"), std::string::npos) << e;
    EXPECT_NE(e.find(std::string("Failed to send command: SET_NETWORK 0 ssid ") + kSsidHex + "\n"), std::string::npos);
    EXPECT_NE(e.find("Failed to obtain IP address.\n"), std::string::npos);
    EXPECT_EQ(e.find(kPassphrase), std::string::npos);
    EXPECT_EQ(out.text().find(kPassphrase), std::string::npos);
}

// The daemon is reached whenever it is there: one that starts after the manager, and one that
// restarts under it, answers the very next request, the monitor's included.
TEST_F(WifiManageTest, ADaemonThatStartsLateOrRestartsIsUsedByTheNextRequest) {
    wpa.reset();
    wifi = std::make_unique<WifiManage>();  // no daemon yet
    EXPECT_NE(err.text().find("Failed to connect to wpa_supplicant control interface.\n"), std::string::npos);
    EXPECT_FALSE(wifi->isConnected());
    EXPECT_FALSE(wifi->manualConnect(kSsid, kPassphrase, 0));

    wpa = std::make_unique<FakeWpaSupplicant>(root.path());
    wpa->set_access_point(kSsid, kPassphrase, "192.168.50.23");
    ASSERT_TRUE(wifi->manualConnect(kSsid, kPassphrase, 30));
    EXPECT_EQ(wpa->requests().front(), "RECONNECT") << "the first request reached it";

    // Restarted: a new daemon at the same socket, without the network.
    wpa.reset();
    wpa = std::make_unique<FakeWpaSupplicant>(root.path());
    wpa->set_access_point(kSsid, kPassphrase, "192.168.50.23");
    wifi->sendCommand("SIGNAL_POLL");
    EXPECT_EQ(wpa->requests(), std::vector<std::string>{"SIGNAL_POLL"});
    EXPECT_EQ(wifi->getConnectionInfo().signalStrength, 60);

    // Restarted again: the monitor's own pass finds it and joins the network once more.
    wpa.reset();
    wpa = std::make_unique<FakeWpaSupplicant>(root.path());
    wpa->set_access_point(kSsid, kPassphrase, "192.168.50.23");
    wifi->monitor_pass();
    EXPECT_EQ(wpa->requests().front(), "STATUS");
    EXPECT_EQ(wpa->count(std::string("SET_NETWORK 0 ssid ") + kSsidHex), 1u);
    EXPECT_TRUE(wifi->getConnectionInfo().isConnected);
    EXPECT_NE(out.text().find("Reconnected to the Wi-Fi network.\n"), std::string::npos);

    // Gone: the requests fail, and the status does not keep the last address.
    wpa.reset();
    wifi->sendCommand("STATUS");
    EXPECT_EQ(wifi->getConnectionInfo().ipAddress, "");
    EXPECT_FALSE(wifi->getConnectionInfo().isConnected);
    expect_passphrase_nowhere();
}

// Disconnecting leaves the network, removes it and takes the interface down. It also empties the
// snapshot, so no old address or MAC is shown, and turns automatic reconnecting off; otherwise the
// monitor would join again against the user's wish.
TEST_F(WifiManageTest, DisconnectClearsTheSnapshotAndStopsTheMonitor) {
    ASSERT_TRUE(wifi->manualConnect(kSsid, kPassphrase, 30));
    wifi->sendCommand("SIGNAL_POLL");
    // Drops the requests of the connect, so that the list below holds those of the disconnect
    // alone.
    wpa->clear_requests();

    wifi->manualDisconnect();
    EXPECT_EQ(wpa->requests(), (std::vector<std::string>{"DISCONNECT", "REMOVE_NETWORK all"}));
    const auto info = wifi->getConnectionInfo();
    EXPECT_FALSE(info.isConnected);
    EXPECT_EQ(info.ipAddress, "");
    EXPECT_EQ(info.signalStrength, 0);
    EXPECT_EQ(info.macAddress, "");
    EXPECT_EQ(info.wifiStatus, 0);
    EXPECT_FALSE(wifi->auto_reconnect());
    // Searched for and not compared whole, because the log still has the commands of the connect
    // before it.
    EXPECT_NE(commands().find("ip link set wlan0 down\n"), std::string::npos);
    EXPECT_NE(out.text().find("wlan0 interface has been disabled.\n"), std::string::npos);

    wpa->clear_requests();
    wifi->monitor_pass();
    EXPECT_TRUE(wpa->requests().empty()) << "no refresh until the next successful connect";
}

// With its answer file gone, the ip command fails. The failure is reported on standard error, as
// the call has no result to show it.
TEST_F(WifiManageTest, DisconnectReportsAFailedLinkDown) {
    ::unlink(root.file("commands/ip.out").c_str());
    wifi->manualDisconnect();
    EXPECT_NE(err.text().find("Failed to disable wlan0 interface.\n"), std::string::npos);
}

// Follows one manager through three passes: router out of range, router back with an empty
// supplicant, and a quiet pass while connected. Each pass starts from the state the one before it
// left.
TEST_F(WifiManageTest, MonitorReconnectsWhenTheRouterComesBackAndRefreshesTheSignal) {
    ASSERT_TRUE(wifi->manualConnect(kSsid, kPassphrase, 30));

    wpa->set_in_range(false);
    wifi->monitor_pass();
    EXPECT_NE(err.text().find("Router might be offline. Trying to reconnect...\n"), std::string::npos);
    EXPECT_NE(err.text().find("Reconnection failed. Will try again later.\n"), std::string::npos);
    EXPECT_FALSE(wifi->getConnectionInfo().isConnected);
    // Code 1 is SCANNING: the snapshot shows what the supplicant is doing now, not the last good
    // state.
    EXPECT_EQ(wifi->getConnectionInfo().wifiStatus, 1) << "the refresh after the attempt";
    // A failed attempt by the monitor must leave this on, or one outage would end reconnecting
    // until someone connects by hand.
    EXPECT_TRUE(wifi->auto_reconnect()) << "the monitor keeps trying";

    // The router is back but wpa_supplicant restarted without the network.
    wpa->set_in_range(true);
    wpa->forget_networks();
    wpa->set_signal_reply("RSSI=-65\n");
    wpa->clear_requests();
    wifi->monitor_pass();
    EXPECT_NE(out.text().find("Reconnected to the Wi-Fi network.\n"), std::string::npos);
    const auto info = wifi->getConnectionInfo();
    EXPECT_TRUE(info.isConnected);
    EXPECT_EQ(info.wifiStatus, 7);
    // The reading of -65 lies halfway between -100 and -30. It is fetched in the same pass that
    // reconnected.
    EXPECT_EQ(info.signalStrength, 50);
    EXPECT_EQ(info.macAddress, "02:11:22:33:44:55");
    EXPECT_EQ(wpa->count(std::string("SET_NETWORK 0 psk \"") + kPassphrase + "\""), 1u)
        << "the stored credentials were used";

    wpa->clear_requests();
    wifi->monitor_pass();
    // The first STATUS answers whether the link is up; the second one and the poll refresh the
    // snapshot. No network is removed or added, so a working link is not disturbed.
    EXPECT_EQ(wpa->requests(), (std::vector<std::string>{"STATUS", "STATUS", "SIGNAL_POLL"}))
        << "while connected a pass only checks and refreshes";
    expect_passphrase_nowhere();
}

}  // namespace
