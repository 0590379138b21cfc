// The Wi-Fi manager against a fake wpa_supplicant control socket in a temporary board root.
#include "services/wifi_manage.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "support/board_fixtures.h"
#include "support/fake_clock.h"
#include "support/fake_wpa_supplicant.h"

namespace {

const char kSsid[] = "Cabinet-Net";
const char kPassphrase[] = "s3cret-Pass!";

class WifiManageTest : public BoardRootTest {
protected:
    void SetUp() override {
        root.write("commands/udhcpc.out", "");
        root.write("commands/ps.out", "");
        root.write("commands/ip.out", "");
        wpa = std::make_unique<FakeWpaSupplicant>(root.path());
        wpa->set_access_point(kSsid, kPassphrase, "192.168.50.23");
        wifi = std::make_unique<WifiManage>();
    }

    // Everything the passphrase could have leaked into.
    void expect_passphrase_nowhere() {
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
        {"RSSI=\n", 0},
    };
    for (const auto& c : cases) {
        wpa->set_signal_reply("RSSI=-40\n");
        wifi->sendCommand("SIGNAL_POLL");  // a known value first, so that every case must write
        wpa->set_signal_reply(c.reply);
        wifi->sendCommand("SIGNAL_POLL");
        EXPECT_EQ(wifi->getConnectionInfo().signalStrength, c.percent) << c.reply;
    }
    EXPECT_NE(out.text().find("Invalid RSSI value: -65dBm\n"), std::string::npos) << out.text();
    EXPECT_NE(out.text().find("RSSI percentage: 50%\n"), std::string::npos);
}

TEST_F(WifiManageTest, StatusStateCodes) {
    const std::pair<const char*, int> cases[] = {
        {"DISCONNECTED", 0},   {"SCANNING", 1},        {"AUTHENTICATING", 2}, {"ASSOCIATING", 3}, {"ASSOCIATED", 4},
        {"4WAY_HANDSHAKE", 6}, {"GROUP_HANDSHAKE", 6}, {"COMPLETED", 7},      {"INACTIVE", 0},
    };
    for (const auto& c : cases) {
        wpa->set_status_reply(std::string("wpa_state=") + c.first + "\nip_address=10.0.0.5\n");
        wifi->sendCommand("STATUS");
        EXPECT_EQ(wifi->getConnectionInfo().wifiStatus, c.second) << c.first;
        EXPECT_EQ(wifi->isConnected(), c.second == 7) << c.first;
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

    wpa->set_status_reply("wpa_state=SCANNING\naddress=aa:bb:cc:dd:ee:ff\n");
    wifi->sendCommand("STATUS");
    info = wifi->getConnectionInfo();
    EXPECT_EQ(info.ipAddress, "");
    EXPECT_EQ(info.macAddress, "") << "only p2p_device_address counts";
    EXPECT_NE(err.text().find("Failed to extract IP address.\n"), std::string::npos);
    EXPECT_NE(err.text().find("Failed to extract p2p_device_address MAC address.\n"), std::string::npos);
}

TEST(WifiExtractValue, KeyMustBeFollowedByEqualsAndEndsAtTheLine) {
    TempDir root;
    BoardRootScope scope(root.path());
    StdCapture err(STDERR_FILENO);
    WifiManage wifi;  // no control socket: only the parser is used
    const char* reply = "bssid=02:00\nssid=home\nwpa_state=COMPLETED\nip_address=10.1.2.3";
    EXPECT_EQ(wifi.extractValue(reply, "ssid"), "02:00") << "first occurrence, inside bssid";
    EXPECT_EQ(wifi.extractValue(reply, "wpa_state"), "COMPLETED");
    EXPECT_EQ(wifi.extractValue(reply, "ip_address"), "10.1.2.3") << "up to the end of the reply";
    EXPECT_EQ(wifi.extractValue(reply, "wpa"), "") << "not followed by '='";
    EXPECT_EQ(wifi.extractValue(reply, "freq"), "");
    EXPECT_NE(err.text().find("Failed to connect to wpa_supplicant control interface.\n"), std::string::npos);
}

TEST_F(WifiManageTest, ConnectSendsTheRequestsInOrderAndKeepsThePassphraseOffTheConsole) {
    EXPECT_TRUE(wifi->manualConnect(kSsid, kPassphrase, 30));
    EXPECT_EQ(wpa->requests(), (std::vector<std::string>{"RECONNECT", "REMOVE_NETWORK all", "ADD_NETWORK",
                                                         std::string("SET_NETWORK 0 ssid \"") + kSsid + "\"",
                                                         std::string("SET_NETWORK 0 psk \"") + kPassphrase + "\"",
                                                         "ENABLE_NETWORK 0", "SAVE_CONFIG", "STATUS"}));
    const auto info = wifi->getConnectionInfo();
    EXPECT_TRUE(info.isConnected);
    EXPECT_EQ(info.ipAddress, "192.168.50.23");
    EXPECT_TRUE(wifi->auto_reconnect());
    EXPECT_EQ(commands(),
              "ps | grep udhcpc | grep wlan0 | grep -v grep | awk '{print $1}' | xargs kill -9\n"
              "udhcpc -i wlan0 -q -n\n");
    EXPECT_NE(out.text().find("Successfully obtained IP address.\n"), std::string::npos);
    expect_passphrase_nowhere();
}

TEST_F(WifiManageTest, AWrongPassphraseFailsAfterThreeAttemptsInThirtySeconds) {
    ::unlink(root.file("commands/udhcpc.out").c_str());  // a DHCP client that gives up at once
    const auto started = clock.steady_now();
    EXPECT_FALSE(wifi->manualConnect(kSsid, "wrong-passphrase", 30));
    EXPECT_EQ(wpa->count("ADD_NETWORK"), 3u);
    EXPECT_GE(clock.steady_now() - started, std::chrono::seconds(30));
    EXPECT_FALSE(wifi->getConnectionInfo().isConnected);
    EXPECT_FALSE(wifi->auto_reconnect()) << "a failed connect leaves auto-reconnect as it was";
    EXPECT_NE(err.text().find("Failed to obtain IP address.\n"), std::string::npos);
    EXPECT_NE(err.text().find("Failed to run udhcpc (attempt 1)\n"), std::string::npos);
    EXPECT_EQ(err.text().find("wrong-passphrase"), std::string::npos);
}

TEST_F(WifiManageTest, EmptyCredentialsFailWithoutARequest) {
    EXPECT_FALSE(wifi->connectToWifi(kSsid, ""));
    EXPECT_FALSE(wifi->connectToWifi("", kPassphrase));
    EXPECT_TRUE(wpa->requests().empty());
    EXPECT_EQ(commands(), "");
    EXPECT_NE(err.text().find("SSID or password is empty. Cannot connect.\n"), std::string::npos);
}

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
    EXPECT_NE(e.find("Failed to send command: SET_NETWORK 0 psk\n"), std::string::npos) << e;
    EXPECT_NE(e.find(std::string("Failed to send command: SET_NETWORK 0 ssid \"") + kSsid + "\"\n"), std::string::npos);
    EXPECT_NE(e.find("Failed to obtain IP address.\n"), std::string::npos);
    EXPECT_EQ(e.find(kPassphrase), std::string::npos);
    EXPECT_EQ(out.text().find(kPassphrase), std::string::npos);
}

TEST_F(WifiManageTest, DisconnectClearsTheSnapshotAndStopsTheMonitor) {
    ASSERT_TRUE(wifi->manualConnect(kSsid, kPassphrase, 30));
    wifi->sendCommand("SIGNAL_POLL");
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
    EXPECT_NE(commands().find("ip link set wlan0 down\n"), std::string::npos);
    EXPECT_NE(out.text().find("wlan0 interface has been disabled.\n"), std::string::npos);

    wpa->clear_requests();
    wifi->monitor_pass();
    EXPECT_TRUE(wpa->requests().empty()) << "no refresh until the next successful connect";
}

TEST_F(WifiManageTest, DisconnectReportsAFailedLinkDown) {
    ::unlink(root.file("commands/ip.out").c_str());
    wifi->manualDisconnect();
    EXPECT_NE(err.text().find("Failed to disable wlan0 interface.\n"), std::string::npos);
}

TEST_F(WifiManageTest, MonitorReconnectsWhenTheRouterComesBackAndRefreshesTheSignal) {
    ASSERT_TRUE(wifi->manualConnect(kSsid, kPassphrase, 30));

    wpa->set_in_range(false);
    wifi->monitor_pass();
    EXPECT_NE(err.text().find("Router might be offline. Trying to reconnect...\n"), std::string::npos);
    EXPECT_NE(err.text().find("Reconnection failed. Will try again later.\n"), std::string::npos);
    EXPECT_FALSE(wifi->getConnectionInfo().isConnected);
    EXPECT_EQ(wifi->getConnectionInfo().wifiStatus, 1) << "the refresh after the attempt";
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
    EXPECT_EQ(info.signalStrength, 50);
    EXPECT_EQ(info.macAddress, "02:11:22:33:44:55");
    EXPECT_EQ(wpa->count(std::string("SET_NETWORK 0 psk \"") + kPassphrase + "\""), 1u)
        << "the stored credentials were used";

    wpa->clear_requests();
    wifi->monitor_pass();
    EXPECT_EQ(wpa->requests(), (std::vector<std::string>{"STATUS", "STATUS", "SIGNAL_POLL"}))
        << "while connected a pass only checks and refreshes";
    expect_passphrase_nowhere();
}

}  // namespace
