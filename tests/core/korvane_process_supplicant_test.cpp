// Wi-Fi requests of the network page carried out as the process thread does, against the real
// wpa_supplicant: a daemon that starts after the manager and one that restarts under it are
// used by the next request, and the texts typed at the panel reach the daemon whole or not at
// all. Skipped where the daemon cannot run (see RealWpaSupplicant::unavailable).
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "app/settings_fixture.h"
#include "core/korvane_process.h"
#include "services/wifi_manage.h"
#include "support/board_fixtures.h"
#include "support/fake_clock.h"
#include "support/real_wpa_supplicant.h"

namespace {

class RealSupplicant : public SettingsPages {
protected:
    void SetUp() override {
        if (!RealWpaSupplicant::unavailable().empty())
            GTEST_SKIP() << "the real wpa_supplicant cannot run here: " << RealWpaSupplicant::unavailable();
        SettingsPages::SetUp();
        if (HasFatalFailure()) return;
        requests();  // the start-up replay
        // The DHCP client and the ip tool answer through the board runner; the daemon is real.
        root.write("commands/udhcpc.out", "");
        root.write("commands/ps.out", "");
        root.write("commands/ip.out", "");
        daemon = std::make_unique<RealWpaSupplicant>(root.path());
        wifi = std::make_unique<WifiManage>();  // before the daemon
        gWifiManage = wifi.get();
    }
    void TearDown() override {
        gWifiManage = nullptr;
        wifi.reset();
        daemon.reset();
        if (!RealWpaSupplicant::unavailable().empty()) return;
        SettingsPages::TearDown();
    }

    // The one request the page queued, carried out as the process thread does; its reply
    // goes back to the page.
    iface_process carry_out(uint16_t code) {
        const auto sent = requests();
        EXPECT_EQ(sent.size(), 1u);
        iface_process r{};
        if (sent.size() != 1) return r;
        msg_process_data m = sent[0];
        EXPECT_EQ(m.key_val, code);
        iface_process_set_net(NetworkServices{nullptr, wifi.get(), nullptr, nullptr}, &m, &r);
        reply(r.key_val, r.key_state);
        return r;
    }

    FakeClock clock;  // the attempts' waits pass at once
    StdCapture out{STDOUT_FILENO};
    StdCapture err{STDERR_FILENO};
    std::unique_ptr<RealWpaSupplicant> daemon;
    std::unique_ptr<WifiManage> wifi;
};

TEST_F(RealSupplicant, TextsThatFillTheirFieldsReachTheDaemonWholeAndLongerOnesAreRefused) {
    const std::string ssid = "Cabinet \"yard\" \\ net-0123456789";  // 31 bytes, quote and backslash
    const std::string psk = "Pass phrase #1 with 31 chars ok";
    ASSERT_EQ(ssid.size(), 31u);
    ASSERT_EQ(psk.size(), 31u);
    EXPECT_NE(err.text().find("Failed to connect to wpa_supplicant control interface.\n"), std::string::npos);

    ASSERT_TRUE(daemon->start()) << daemon->output();
    entry_on(PAGE_12_SET_NETWORK, NET_WIFI_SSID_VP, ssid);
    entry_on(PAGE_12_SET_NETWORK, NET_WIFI_PSSWD_VP, psk);
    settings_key(PAGE_12_SET_NETWORK, E_SET_SYSTEM_KEY_WIFI_CONNECT);
    const iface_process r = carry_out(E_SET_SYSTEM_KEY_WIFI_CONNECT);
    EXPECT_EQ(r.key_state, 1) << out.text() << err.text() << daemon->output();
    EXPECT_EQ(popup(), "WIFI 连接成功!");
    EXPECT_EQ(wifi->getConnectionInfo().ipAddress, RealWpaSupplicant::kAddress);
    // The daemon saved what it was given.
    std::string quoted_ssid;
    for (const char c : ssid) quoted_ssid += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
    const std::string saved = daemon->config();
    EXPECT_NE(saved.find("\tpsk=\"" + psk + "\"\n"), std::string::npos) << saved;
    EXPECT_TRUE(saved.find("\tssid=\"" + ssid + "\"\n") != std::string::npos ||
                saved.find("\tssid=\"" + quoted_ssid + "\"\n") != std::string::npos ||
                saved.find("\tssid=436162696e657420227961726422205c206e65742d30313233343536373839\n") !=
                    std::string::npos)
        << saved;
    EXPECT_EQ(out.text().find(psk), std::string::npos);
    EXPECT_EQ(err.text().find(psk), std::string::npos);
    EXPECT_FALSE(log.contains(psk));

    // One byte more than the fields hold: refused at the panel, nothing stored or sent.
    clear_popup();
    entry_on(PAGE_12_SET_NETWORK, NET_WIFI_SSID_VP, ssid + "X");
    EXPECT_EQ(popup(), "输入过长! 最多31字节");
    entry_on(PAGE_12_SET_NETWORK, NET_WIFI_PSSWD_VP, psk + "X");
    EXPECT_EQ(field_text(stored_system().wifi_ssid), ssid);
    EXPECT_EQ(field_text(stored_system().wifi_pwd), psk);
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(daemon->config(), saved) << "the daemon heard nothing of them";
}

TEST_F(RealSupplicant, ADaemonStartedLateOrRestartedIsUsedByTheNextRequest) {
    const std::string ssid = "late-daemon", psk = "late-daemon-pass";
    entry_on(PAGE_12_SET_NETWORK, NET_WIFI_SSID_VP, ssid);
    entry_on(PAGE_12_SET_NETWORK, NET_WIFI_PSSWD_VP, psk);

    // No daemon yet: the request fails.
    settings_key(PAGE_12_SET_NETWORK, E_SET_SYSTEM_KEY_WIFI_CONNECT);
    EXPECT_EQ(carry_out(E_SET_SYSTEM_KEY_WIFI_CONNECT).key_state, 0);
    EXPECT_EQ(popup(), "WIFI 连接失败!");

    // Started after the manager: the next request reaches it.
    ASSERT_TRUE(daemon->start()) << daemon->output();
    settings_key(PAGE_12_SET_NETWORK, E_SET_SYSTEM_KEY_WIFI_CONNECT);
    EXPECT_EQ(carry_out(E_SET_SYSTEM_KEY_WIFI_CONNECT).key_state, 1) << err.text() << daemon->output();
    EXPECT_EQ(popup(), "WIFI 连接成功!");

    // Restarted under it (it starts with the network it saved): the very next request, the
    // monitor's included, reaches the new daemon.
    daemon->stop();
    ASSERT_TRUE(daemon->start()) << daemon->output();
    wifi->sendCommand("STATUS");
    EXPECT_EQ(wifi->getConnectionInfo().ipAddress, RealWpaSupplicant::kAddress) << err.text();
    daemon->stop();
    ASSERT_TRUE(daemon->start()) << daemon->output();
    const size_t printed = out.text().size();
    wifi->monitor_pass();
    EXPECT_NE(out.text().find("IP address: " + std::string(RealWpaSupplicant::kAddress), printed), std::string::npos)
        << out.text().substr(printed) << err.text();
    EXPECT_NE(daemon->config().find("\tpsk=\"" + psk + "\"\n"), std::string::npos);
}

}  // namespace
