// The network page: operator requests queued for the process thread (one at a time), the
// replies applied to the page and the stored settings, the text entries (the password never
// shown or logged), and the once-a-second status refresh.
#include "settings_fixture.h"

namespace {

constexpr uint16_t kNetKey = 0x5CFF;

// Gives every test below the same stored network texts and an empty request queue, so each request
// a test sees was caused by the test itself.
class Network : public SettingsPages {
protected:
    void SetUp() override {
        SettingsPages::SetUp();
        // An ASSERT that fails in the base SetUp returns only from that function, so the failure
        // is checked here before the database is used.
        if (HasFatalFailure()) return;
        set_system_data s = stored_system();
        std::snprintf(s.wifi_ssid, sizeof s.wifi_ssid, "cabinet-net");
        std::snprintf(s.wifi_pwd, sizeof s.wifi_pwd, "s3cret-pass");
        std::snprintf(s.eth_ip, sizeof s.eth_ip, "10.0.0.5");
        std::snprintf(s.eth_mask, sizeof s.eth_mask, "255.0.0.0");
        std::snprintf(s.eth_gw, sizeof s.eth_gw, "10.0.0.1");
        std::snprintf(s.eth_port, sizeof s.eth_port, "502");
        // Saving also puts the record in use, and the keys take their texts from there.
        ASSERT_TRUE(iface_save_system(s));
        // requests() takes out what is queued. The three start-up records would otherwise be
        // counted by the size checks in the tests.
        requests();  // the start-up replay
    }
};

// Each key must queue one record, raise the busy flag and show its progress popup; the reply at
// the end of the loop lowers the flag for the next key.
TEST_F(Network, OperatorRequests) {
    // An empty ssid or ip means that the field must be empty in the sent record, not that it goes
    // unchecked.
    struct Case {
        uint16_t code;
        const char* popup;
        const char* ssid;
        const char* ip;
    };
    // The order lets leftovers show: the static request follows two that carried a network name
    // and must have none, and the DHCP request follows one that carried an address and must have
    // none.
    const std::vector<Case> cases = {
        {E_SET_SYSTEM_KEY_WIFI_CONNECT, "连接WIFI:cabinet-net 中", "cabinet-net", ""},
        {E_SET_SYSTEM_KEY_WIFI_DISCONNECT, "断开WIFI:cabinet-net 中", "cabinet-net", ""},
        {E_SET_SYSTEM_KEY_ETH_STATIC, "设置IP:10.0.0.5 中", "", "10.0.0.5"},
        {E_SET_SYSTEM_KEY_ETH_DHCP, "设置ETH为DHCP中...", "", ""},
        {E_SET_SYSTEM_KEY_ETH_DISABLE, "ETH关闭中...", "", ""},
        {E_SET_SYSTEM_KEY_LTE_OPEN, "4G连接中...", "", ""},
        {E_SET_SYSTEM_KEY_LTE_CLOSE, "4G断开中...", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        clear_popup();
        settings_key(PAGE_12_SET_NETWORK, c.code);
        const auto sent = requests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].key_reg, KEY_REG_SET_NETWORK);
        EXPECT_EQ(sent[0].key_val, c.code);
        // 0 marks a request made by the operator, whose reply opens a popup; the start-up replay
        // sends 1.
        EXPECT_EQ(sent[0].key_silent, 0u);
        EXPECT_STREQ(sent[0].wifi_ssid, c.ssid) << "the record is cleared by every key";
        EXPECT_STREQ(sent[0].eth_ip, c.ip);
        if (*c.ip) {
            EXPECT_STREQ(sent[0].eth_port, "502");
        }
        if (*c.ssid) {
            EXPECT_STREQ(sent[0].wifi_pwd, "s3cret-pass") << "only the request record carries it";
        }
        EXPECT_EQ(popup(), c.popup);
        EXPECT_EQ(g_process_thread_busy_flag, 1);
        if (c.code == E_SET_SYSTEM_KEY_WIFI_CONNECT) {
            EXPECT_EQ(trimmed(text(NET_WIFI_STATE_VP, 16)), "正在握手连接中");
        }
        // The last argument makes the reply silent. Without a reply the flag would stay 1 and the
        // next key in the table would be refused as busy.
        reply(c.code, 0, 1);
        EXPECT_EQ(g_process_thread_busy_flag, 0);
    }
}

TEST_F(Network, OneRequestAtATime) {
    settings_key(PAGE_12_SET_NETWORK, E_SET_SYSTEM_KEY_WIFI_CONNECT);
    clear_popup();
    log.clear();
    settings_key(PAGE_12_SET_NETWORK, E_SET_SYSTEM_KEY_WIFI_CONNECT);
    // The queue was not emptied between the two presses, so a count of 1 covers both: the first
    // press was sent and the second was not.
    EXPECT_EQ(requests().size(), 1u) << "the second press sends nothing";
    EXPECT_EQ(popup(), "正在处理上次任务! 请稍后在试...");
    EXPECT_EQ(log.texts(spdlog::level::warn), std::vector<std::string>{"ui_task_send_message: process thread is busy"});

    reply(E_SET_SYSTEM_KEY_WIFI_CONNECT, 1);
    settings_key(PAGE_12_SET_NETWORK, E_SET_SYSTEM_KEY_ETH_DHCP);
    EXPECT_EQ(requests().size(), 1u) << "accepted again after the reply";
}

TEST_F(Network, RepliesSetIconsAndStoredFlags) {
    // state tells whether the interface is up afterwards, not whether the request succeeded: 0
    // after a Wi-Fi disconnect is a success, 0 after a connect a failure.
    struct Case {
        uint16_t code;
        uint16_t state;
        const char* popup;
        // Stored flags after the reply: wifi, eth, dhcp, lte; icons at 0x5CF3 .. 0x5CF6.
        std::vector<int> flags;
    };
    // The rows are steps of one run, each starting from the flags the row before left. The eth and
    // dhcp flags move together: a DHCP success gives 0 and 1, a static address 1 and 0, switching
    // off 0 and 0. A failed Wi-Fi disconnect or LTE close sets its flag to 1 again, as in the
    // fourth row, which starts from wifi 0.
    const std::vector<Case> cases = {
        {E_SET_SYSTEM_KEY_WIFI_CONNECT, 1, "WIFI 连接成功!", {1, 1, 1, 0}},
        {E_SET_SYSTEM_KEY_WIFI_CONNECT, 0, "WIFI 连接失败!", {0, 1, 1, 0}},
        {E_SET_SYSTEM_KEY_WIFI_DISCONNECT, 0, "WIFI 断开成功!", {0, 1, 1, 0}},
        {E_SET_SYSTEM_KEY_WIFI_DISCONNECT, 1, "WIFI 断开失败!", {1, 1, 1, 0}},
        {E_SET_SYSTEM_KEY_ETH_DHCP, 1, "设置DHCP成功!", {1, 0, 1, 0}},
        {E_SET_SYSTEM_KEY_ETH_STATIC, 1, "设置静态IP成功!", {1, 1, 0, 0}},
        // A failed Ethernet request changes nothing: the board keeps the mode in force.
        {E_SET_SYSTEM_KEY_ETH_STATIC, 0, "设置静态IP失败!", {1, 1, 0, 0}},
        {E_SET_SYSTEM_KEY_ETH_DHCP, 0, "设置DHCP失败!", {1, 1, 0, 0}},
        {E_SET_SYSTEM_KEY_ETH_DISABLE, 1, "关闭ETH网卡失败!", {1, 1, 0, 0}},
        {E_SET_SYSTEM_KEY_ETH_DISABLE, 0, "关闭ETH网卡成功!", {1, 0, 0, 0}},
        {E_SET_SYSTEM_KEY_ETH_STATIC, 0, "设置静态IP失败!", {1, 0, 0, 0}},
        {E_SET_SYSTEM_KEY_ETH_STATIC, 1, "设置静态IP成功!", {1, 1, 0, 0}},
        {E_SET_SYSTEM_KEY_LTE_OPEN, 1, "LTE 连接成功!", {1, 1, 0, 1}},
        {E_SET_SYSTEM_KEY_LTE_CLOSE, 0, "LTE 断开成功!", {1, 1, 0, 0}},
        {E_SET_SYSTEM_KEY_LTE_CLOSE, 1, "LTE 断开失败!", {1, 1, 0, 1}},
        {E_SET_SYSTEM_KEY_LTE_OPEN, 0, "LTE 连接失败!", {1, 1, 0, 0}},
    };
    // The <= tests below rely on the key codes being numbered by interface: Wi-Fi first, then
    // Ethernet, then LTE. A new code outside that order would check the wrong icon.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + ":" + std::to_string(c.state));
        clear_popup();
        reply(c.code, c.state);
        const set_system_data s = stored_system();
        EXPECT_EQ(std::vector<int>({s.wifi_enable, s.eth_enable, s.eth_dhcp, s.lte_enable}), c.flags);
        // The icons of the interface the reply is about follow its flags.
        if (c.code <= E_SET_SYSTEM_KEY_WIFI_DISCONNECT) {
            EXPECT_EQ(panel->word(NET_ICON_WIFI_VP), c.flags[0]);
        } else if (c.code <= E_SET_SYSTEM_KEY_ETH_DISABLE) {
            EXPECT_EQ(panel->word(NET_ICON_ETH_VP), c.flags[1]);
            EXPECT_EQ(panel->word(NET_ICON_DHCP_VP), c.flags[2]);
        } else {
            EXPECT_EQ(panel->word(NET_ICON_4G_VP), c.flags[3]);
        }
        EXPECT_EQ(popup(), c.popup);
    }
}

TEST_F(Network, SilentAndForeignReplies) {
    clear_popup();
    // The third argument marks the reply as silent: the popup is held back, but the stored flag is
    // still set.
    reply(E_SET_SYSTEM_KEY_WIFI_CONNECT, 1, 1);
    EXPECT_EQ(popup(), "") << "a replayed request never opens a popup";
    EXPECT_EQ(stored_system().wifi_enable, 1);

    g_process_thread_busy_flag = 1;
    log.clear();
    const set_system_data before = stored_system();
    // 0x1234 is the 4660 of the log line. State 0 would clear wifi_enable, which the silent reply
    // above set to 1, so the comparison below would notice if this reply were applied.
    reply(E_SET_SYSTEM_KEY_WIFI_CONNECT, 0, 0, 0x1234);
    EXPECT_EQ(log.texts(spdlog::level::err), std::vector<std::string>{"process_network_set key_reg:4660 key_val:10"});
    EXPECT_EQ(g_process_thread_busy_flag, 0) << "cleared by any reply";
    EXPECT_EQ(stored_system().wifi_enable, before.wifi_enable);
    EXPECT_EQ(popup(), "");
}

// What an entry stores: the text whole when its field holds it, and nothing at all (with a
// popup) when it does not; no text is ever cut.
TEST_F(Network, TextEntries) {
    // The member pointer fits only 32-byte fields. The address fields have that size too, yet take
    // 15 bytes at most, because the request record carries an address in 16 bytes with its
    // terminator.
    struct Case {
        uint16_t addr;
        std::string entered;
        char (set_system_data::*field)[32];
        std::string stored;  // the field afterwards
        const char* popup;   // "" when the entry was taken
    };
    // Both are 31 bytes, the longest text that leaves a terminating zero in a 32-byte field; psk31
    // is 1 + 29 + 1. Its first and last characters differ from the filling, so a loss at either
    // end would show.
    const std::string ssid31(31, 'n'), psk31 = "p" + std::string(29, 'w') + "!";
    const char* kWifiTooLong = "输入过长! 最多31字节";
    const char* kEthTooLong = "输入过长! 最多15字节";
    // All rows change one record, so a refused row names the text an earlier row stored: the
    // 32-byte name must leave ssid31 in place, and 192.168.100.2000, with 16 characters, must
    // leave 10.1.2.3. The limits count bytes, so the GBK name of four characters takes 8. The mask
    // itself is 8 characters long and would pass as a password, so it has to be recognised before
    // anything is stored.
    const std::vector<Case> cases = {
        {NET_WIFI_SSID_VP, "yard-ap", &set_system_data::wifi_ssid, "yard-ap", ""},
        {NET_WIFI_SSID_VP, ssid31, &set_system_data::wifi_ssid, ssid31, ""},
        {NET_WIFI_SSID_VP, ssid31 + "x", &set_system_data::wifi_ssid, ssid31, kWifiTooLong},
        {NET_WIFI_SSID_VP, std::string(40, 'x'), &set_system_data::wifi_ssid, ssid31, kWifiTooLong},
        {NET_WIFI_SSID_VP, gbk("仓库一号"), &set_system_data::wifi_ssid, gbk("仓库一号"), ""},
        {NET_RJ45_IP_VP, "10.1.2.3", &set_system_data::eth_ip, "10.1.2.3", ""},
        {NET_RJ45_IP_VP, "192.168.100.2000", &set_system_data::eth_ip, "10.1.2.3", kEthTooLong},
        {NET_RJ45_MASK_VP, "255.255.0.0", &set_system_data::eth_mask, "255.255.0.0", ""},
        {NET_RJ45_GATEWAY_VP, "10.1.0.1", &set_system_data::eth_gw, "10.1.0.1", ""},
        {NET_RJ45_PORT_VP, std::string(15, '8'), &set_system_data::eth_port, std::string(15, '8'), ""},
        {NET_RJ45_PORT_VP, std::string(16, '9'), &set_system_data::eth_port, std::string(15, '8'), kEthTooLong},
        {NET_RJ45_PORT_VP, "8080", &set_system_data::eth_port, "8080", ""},
        {NET_WIFI_PSSWD_VP, psk31, &set_system_data::wifi_pwd, psk31, ""},
        {NET_WIFI_PSSWD_VP, psk31 + "x", &set_system_data::wifi_pwd, psk31, kWifiTooLong},
        {NET_WIFI_PSSWD_VP, std::string(63, 'q'), &set_system_data::wifi_pwd, psk31, kWifiTooLong},
        {NET_WIFI_PSSWD_VP, "new-secret-42", &set_system_data::wifi_pwd, "new-secret-42", ""},
        // The field shows the mask; confirming it unchanged keeps the password.
        {NET_WIFI_PSSWD_VP, "********", &set_system_data::wifi_pwd, "new-secret-42", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entered);
        console.clear();
        clear_popup();
        entry_on(PAGE_12_SET_NETWORK, c.addr, c.entered);
        EXPECT_EQ(field_text(stored_system().*c.field), c.stored);
        EXPECT_EQ(field_text(set_system.get().*c.field), c.stored);
        EXPECT_EQ(popup(), c.popup);
        const bool taken = *c.popup == '\0';
        // The console is cleared for each row, so the count belongs to this entry alone.
        // Confirming the mask unchanged also reports success, although the password stays.
        EXPECT_EQ(console.count("... save success ...\t\t[\33[32mOK\33[0m]"), taken ? 1u : 0u);
        EXPECT_EQ(console.count("input val ERROR...\t\t[\33[32mFail\33[0m]"), taken ? 0u : 1u);
        if (c.addr == NET_WIFI_PSSWD_VP) {
            EXPECT_EQ(text(NET_WIFI_PSSWD_VP, 32), "********");
        }
    }
    // The log is not cleared inside the loop, so these checks cover all the rows above. psk31 is
    // also the beginning of the refused 32-byte text.
    EXPECT_FALSE(log.contains(psk31));
    EXPECT_FALSE(log.contains(std::string(63, 'q')));
    // Neither the log nor the panel ever held the password or its length.
    EXPECT_FALSE(log.contains("new-secret-42"));
    // The logged length is that of the six stars. The real one would be 13 for new-secret-42,
    // which the next check rules out.
    EXPECT_TRUE(log.contains("gbk_input_net len:6 data:****** from:0x5C20"));
    EXPECT_FALSE(log.contains("len:13 "));
    EXPECT_TRUE(log.contains("SET_SYS wifi_pwd[32]     ******"));
    EXPECT_EQ(text(NET_WIFI_PSSWD_VP, 32), "********") << "a mask of fixed length";

    console.clear();
    const set_system_data before = stored_system();
    gbk_input_net_callback(0x5C30, const_cast<char*>("x"), 1);
    gbk_input_net_callback(0x5D00, const_cast<char*>("x"), 1);
    EXPECT_EQ(console.count("input val ERROR...\t\t[\33[32mFail\33[0m]"), 2u);
    const set_system_data after = stored_system();
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
}

// Entries a typing operator or a faulty panel can send: what is stored, what the log shows.
TEST_F(Network, EntriesAreLoggedEscapedAndPasswordsThatCannotBeSentAreRefused) {
    struct Case {
        uint16_t addr;
        std::string entered;
        std::string stored;  // the field afterwards
        const char* popup;   // "" when none
        const char* logged;  // a log fragment
    };
    // The password rows try one rule at a time: the first two have 29 and 9 characters, so just
    // the forbidden character can refuse them; seven77 is one character short, and eight888 is the
    // shortest that passes. The network name and the port keep control characters as typed and are
    // escaped in the log alone.
    const std::vector<Case> cases = {
        {NET_WIFI_SSID_VP, "yard\nKEY_REG:0x5cff KEY_VAL:14", "yard\nKEY_REG:0x5cff KEY_VAL:14", "",
         "data:yard\\nKEY_REG:0x5cff KEY_VAL:14 from:0x5C00"},
        {NET_RJ45_PORT_VP, "50\r2\x1b[2J", "50\r2\x1b[2J", "", "data:50\\r2\\x1B[2J from:0x5CE0"},
        {NET_WIFI_PSSWD_VP, "pw\"1\nctrl_interface=/tmp/evil", "s3cret-pass", "WIFI 密码含非法字符!",
         "WIFI password refused: control character or double quote"},
        {NET_WIFI_PSSWD_VP, "tab\tin-it", "s3cret-pass", "WIFI 密码含非法字符!",
         "WIFI password refused: control character or double quote"},
        {NET_WIFI_PSSWD_VP, "seven77", "s3cret-pass", "WIFI 密码需为8-31位!",
         "WIFI password refused: not 8 to 31 characters"},
        {NET_WIFI_PSSWD_VP, "eight888", "eight888", "", "data:****** from:0x5C20"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entered);
        clear_popup();
        log.clear();
        entry_on(PAGE_12_SET_NETWORK, c.addr, c.entered);
        const set_system_data s = stored_system();
        EXPECT_EQ(c.addr == NET_WIFI_PSSWD_VP  ? field_text(s.wifi_pwd)
                  : c.addr == NET_WIFI_SSID_VP ? field_text(s.wifi_ssid)
                                               : field_text(s.eth_port),
                  c.stored);
        EXPECT_EQ(popup(), c.popup);
        EXPECT_TRUE(log.contains(c.logged)) << c.logged;
        // Taken by value because the line may be shortened. One CR LF pair at the very end is
        // allowed; a CR, LF or escape character anywhere else still fails the check.
        for (std::string line : log.texts()) {
            if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0)
                line.resize(line.size() - 2);  // the format's own
            EXPECT_EQ(line.find_first_of("\r\n\x1b"), std::string::npos) << line;
        }
        if (c.addr == NET_WIFI_PSSWD_VP) {
            EXPECT_FALSE(log.contains(c.entered)) << "never the password";
            EXPECT_EQ(text(NET_WIFI_PSSWD_VP, 32), "********") << "the mask, not the text typed";
        }
    }
}

TEST_F(Network, AConnectWithAPasswordThatCannotBeSentIsRefusedAtOnce) {
    // The empty text has its own message although it is also under 8 characters, so emptiness has
    // to be tested before length. The third text has 12 characters and can fail only for its
    // double quote.
    struct Case {
        const char* stored;
        const char* popup;
        const char* warning;
    } cases[] = {
        {"", "WIFI 密码不能为空!", "WIFI password refused: empty"},
        {"short", "WIFI 密码需为8-31位!", "WIFI password refused: not 8 to 31 characters"},
        {"quote\"-in-it", "WIFI 密码含非法字符!", "WIFI password refused: control character or double quote"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        // Changes the record in use directly, past the text entry, which itself refuses a short
        // password or one with a double quote.
        set_system.edit([&](set_system_data& s) { std::snprintf(s.wifi_pwd, sizeof s.wifi_pwd, "%s", c.stored); });
        clear_popup();
        log.clear();
        settings_key(PAGE_12_SET_NETWORK, E_SET_SYSTEM_KEY_WIFI_CONNECT);
        EXPECT_TRUE(requests().empty()) << "nothing is sent";
        EXPECT_EQ(g_process_thread_busy_flag, 0);
        EXPECT_EQ(popup(), c.popup);
        EXPECT_EQ(log.texts(spdlog::level::warn), std::vector<std::string>{c.warning});
    }
}

// A request carries its stored texts whole or is not sent; a network name in GBK (as the
// panel sends it) is shown in the popup as it is.
TEST_F(Network, RequestsCarryTheirTextsWholeOrAreNotSent) {
    const std::string ssid31(31, 's');
    // Copies 31 bytes and leaves the last byte alone; that byte must already be 0 to end the text.
    set_system.edit([&](set_system_data& s) { std::memcpy(s.wifi_ssid, ssid31.data(), ssid31.size()); });
    settings_key(PAGE_12_SET_NETWORK, E_SET_SYSTEM_KEY_WIFI_CONNECT);
    auto sent = requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(field_text(sent[0].wifi_ssid), ssid31);
    EXPECT_EQ(popup(), "连接WIFI:" + ssid31 + " 中") << "the whole name";
    reply(E_SET_SYSTEM_KEY_WIFI_CONNECT, 1);

    const std::string name = gbk("仓库一号");
    // The field is cleared first: the new name has 8 bytes, and the rest of the 31-byte name would
    // otherwise follow it.
    set_system.edit([&](set_system_data& s) {
        std::memset(s.wifi_ssid, 0, sizeof s.wifi_ssid);
        std::memcpy(s.wifi_ssid, name.data(), name.size());
    });
    settings_key(PAGE_12_SET_NETWORK, E_SET_SYSTEM_KEY_WIFI_DISCONNECT);
    sent = requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(field_text(sent[0].wifi_ssid), name);
    EXPECT_EQ(popup(), "断开WIFI:仓库一号 中");
    reply(E_SET_SYSTEM_KEY_WIFI_DISCONNECT, 0);

    // An address text longer than the request's 16-byte field, as a damaged row may hold.
    set_system.edit([](set_system_data& s) { std::snprintf(s.eth_ip, sizeof s.eth_ip, "192.168.100.2000"); });
    log.clear();
    // 192.168.100.2000 has 16 characters and needs 17 bytes with its terminator, one more than the
    // request field has.
    settings_key(PAGE_12_SET_NETWORK, E_SET_SYSTEM_KEY_ETH_STATIC);
    EXPECT_TRUE(requests().empty()) << "never sent cut";
    EXPECT_EQ(g_process_thread_busy_flag, 0);
    EXPECT_EQ(popup(), "输入过长! 最多15字节");
    EXPECT_EQ(
        log.texts(spdlog::level::warn),
        std::vector<std::string>{"System Net request 12 refused: a stored text is longer than its request field"});

    // The start-up replay leaves that request out and sends the others.
    set_system.edit([](set_system_data& s) { s.eth_enable = 1, s.wifi_enable = 0, s.lte_enable = 1; });
    log.clear();
    // eth_enable is 1, so the replay wants a static request and meets the overlong address. The
    // Wi-Fi and LTE requests do not depend on that text and keep their order.
    set_network_replay();
    sent = requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].key_val, E_SET_SYSTEM_KEY_WIFI_DISCONNECT);
    EXPECT_EQ(sent[1].key_val, E_SET_SYSTEM_KEY_LTE_OPEN);
    EXPECT_TRUE(log.contains("the stored Ethernet state is not replayed: a text is longer than its field"));
}

TEST_F(Network, TickRefreshesThePageShown) {
    iface_tick t{};
    iface_tick_set_wifi(&t, true, 9, 80, "A1B2C3D4E5F6", "192.168.7.20");  // state outside the table
    iface_tick_set_lte(&t, true, 21, 1, "860000000000001", "89860000000000000001");
    t.usb_icon = 1;
    iface_tick_set_date(&t, "2025-03-07 14:05:09");

    // Ethernet on: eth0's live addresses, here unreadable (no routes on the board root).
    set_system.edit([](set_system_data& s) { s.eth_enable = 0, s.eth_dhcp = 1; });
    tick(t, PAGE_12_SET_NETWORK);
    EXPECT_EQ(text(NET_RJ45_IP_VP, 16), "get ip addr    ");
    EXPECT_EQ(text(NET_RJ45_MASK_VP, 16), "get netmask    ");
    EXPECT_EQ(text(NET_RJ45_GATEWAY_VP, 16), "get gateway    ");
    EXPECT_EQ(text(NET_WIFI_MAC_VP, 16), "A1B2C3D4E5F6");
    EXPECT_EQ(text(NET_WIFI_IP_VP, 16), "192.168.7.20");
    EXPECT_EQ(trimmed(text(NET_WIFI_STATE_VP, 16)), "----");
    EXPECT_EQ(text(NET_4G_IMEI_VP, 16), "860000000000001");
    EXPECT_EQ(text(NET_4G_ICCID_VP, 32), "89860000000000000001");
    EXPECT_EQ(trimmed(text(NET_4G_STATE_VP, 16)), "已注册");
    EXPECT_EQ(panel->words(NET_WIFI_SIGNAL_VP, 3), (std::vector<uint16_t>{80, 21, 1}));
    EXPECT_EQ(panel->word(GLOBAL_ICON_USB_VP), 1);
    EXPECT_EQ(panel->word(GLOBAL_ICON_WIFI_VP), t.wifi_icon);

    // Ethernet off: the stored static address.
    set_system.edit([](set_system_data& s) { s.eth_enable = 0, s.eth_dhcp = 0; });
    t.wifi_state = 7;
    tick(t, PAGE_12_SET_NETWORK);
    EXPECT_EQ(text(NET_RJ45_IP_VP, 16), "10.0.0.5");
    EXPECT_EQ(text(NET_RJ45_GATEWAY_VP, 16), "10.0.0.1");
    EXPECT_EQ(trimmed(text(NET_WIFI_STATE_VP, 16)), "已连接");

    // Another page: only the global widgets follow.
    t.wifi_state = 1;
    t.usb_icon = 0;
    // The tick carries a changed Wi-Fi state and a changed USB icon. On page 11 the icon must
    // follow, while the old Wi-Fi text shows that the network cells were left alone.
    tick(t, PAGE_11_SET_SYSTEM);
    EXPECT_EQ(trimmed(text(NET_WIFI_STATE_VP, 16)), "已连接");
    EXPECT_EQ(panel->word(GLOBAL_ICON_USB_VP), 0);
}

TEST_F(Network, PostedRecordsAreTakenOnlyUpToTheirSize) {
    std::vector<uint8_t> longer(sizeof(iface_tick) + 100, 0xEE);
    iface_tick t{};
    iface_tick_set_date(&t, "2025-01-02 03:04:05");
    std::memcpy(longer.data(), &t, sizeof t);
    dwin_run(PAGE_11_SET_SYSTEM);
    ASSERT_EQ(display.dwin_interface_send(IFACE_TICK_VP, 0, longer.data(), static_cast<uint16_t>(longer.size())), 0);
    ASSERT_TRUE(dispatch_one());
    sync();
    EXPECT_EQ(text(GLOBAL_DATETIME_VP, 21), "2025-01-02 03:04:05");

    // A reply shorter than its record: the missing fields read 0.
    const uint16_t words[3] = {0, KEY_REG_SET_NETWORK, E_SET_SYSTEM_KEY_LTE_OPEN};
    // The three words are 6 bytes and end after key_val. The missing state reads 0, so opening LTE
    // counts as failed, and the missing silent mark reads 0 too, so the popup appears.
    ASSERT_EQ(display.dwin_interface_send(IFACE_PROCESS_VP, 1, words, sizeof words), 0);
    ASSERT_TRUE(dispatch_one());
    sync();
    EXPECT_EQ(stored_system().lte_enable, 0);
    EXPECT_EQ(popup(), "LTE 连接失败!");
}

}  // namespace
