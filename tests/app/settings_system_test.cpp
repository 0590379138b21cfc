// The system settings pages on the emulated panel: their start-up, the navigation of the
// settings key, the hidden keys that arm the backend code, the system values of page 11 and
// the cell-monitoring keys when no module answers.
#include <algorithm>

#include "base/clock.h"
#include "settings_fixture.h"

namespace {

using SystemPages = SettingsPages;

TEST_F(SystemPages, StartUpLoadsTheSettingsAndReplaysTheStoredNetworkSilently) {
    // The record of the test databases: Wi-Fi off, Ethernet on with a static address, LTE off.
    const auto replayed = requests();
    ASSERT_EQ(replayed.size(), 3u);
    // The order is part of the check: the replay queues Wi-Fi first, then Ethernet, then LTE, with
    // one request for each.
    const uint32_t codes[] = {E_SET_SYSTEM_KEY_WIFI_DISCONNECT, E_SET_SYSTEM_KEY_ETH_STATIC,
                              E_SET_SYSTEM_KEY_LTE_CLOSE};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(replayed[i].key_reg, KEY_REG_SET_NETWORK);
        EXPECT_EQ(replayed[i].key_val, codes[i]);
        EXPECT_EQ(replayed[i].key_silent, 1u);
    }
    EXPECT_STREQ(replayed[1].eth_ip, "192.168.1.100");
    EXPECT_STREQ(replayed[1].eth_gw, "192.168.1.1");
    EXPECT_EQ(g_process_thread_busy_flag, 0) << "the replay leaves operator requests free";

    // The settings record is dumped once it is loaded, and the calibration table logged.
    const auto has = [&](const std::string& text) {
        return std::any_of(startup_log.begin(), startup_log.end(), [&](const LogLine& l) { return l.text == text; });
    };
    EXPECT_TRUE(has("SET_SYS bat_num          24"));
    EXPECT_TRUE(has("Segment 15: k = 1.000, b = 0.000 Start:0.000 End:0.000"));
    EXPECT_EQ(device_model.load(), E_DEVICE_MODEL_MULTI_CHG);
    EXPECT_EQ(g_public_page_from_flag, E_DEVICE_MODEL_MULTI_CHG);
    for (const auto* w : {icon_global_wifi, icon_global_usb}) ASSERT_NE(w, nullptr);
    EXPECT_NE(num_cal_sys_current, nullptr) << "the charger page writes the live values here";
    ASSERT_NE(num_input_backend, nullptr);
}

TEST_F(SystemPages, ReplayFollowsEachStoredState) {
    struct Case {
        uint8_t wifi, eth, dhcp, lte;
        uint32_t codes[3];
    };
    // A flag of 2 counts as on, as the third row shows. eth is decisive when set and means a
    // static address, even if dhcp is 1 as well; with eth 0, dhcp chooses between DHCP and
    // switched off. So eth 0 with dhcp 1 asks for DHCP, while 1 and 1 ask for the static address.
    const std::vector<Case> cases = {
        {1, 0, 1, 1, {E_SET_SYSTEM_KEY_WIFI_CONNECT, E_SET_SYSTEM_KEY_ETH_DHCP, E_SET_SYSTEM_KEY_LTE_OPEN}},
        {0, 0, 0, 0, {E_SET_SYSTEM_KEY_WIFI_DISCONNECT, E_SET_SYSTEM_KEY_ETH_DISABLE, E_SET_SYSTEM_KEY_LTE_CLOSE}},
        {2, 1, 1, 2, {E_SET_SYSTEM_KEY_WIFI_CONNECT, E_SET_SYSTEM_KEY_ETH_STATIC, E_SET_SYSTEM_KEY_LTE_OPEN}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.wifi) * 1000 + c.eth * 100 + c.dhcp * 10 + c.lte);
        set_system.edit([&](set_system_data& s) {
            s.wifi_enable = c.wifi, s.eth_enable = c.eth, s.eth_dhcp = c.dhcp, s.lte_enable = c.lte;
            std::snprintf(s.wifi_ssid, sizeof s.wifi_ssid, "cabinet-net");
            std::snprintf(s.wifi_pwd, sizeof s.wifi_pwd, "s3cret-pass");
            std::snprintf(s.eth_ip, sizeof s.eth_ip, "192.168.100.200");  // 15 characters: fills the field
        });
        // Throws away what is still queued, so r holds this replay alone. On the first pass that
        // is the start-up's three records.
        requests();
        set_network_replay();
        const auto r = requests();
        ASSERT_EQ(r.size(), 3u);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(r[i].key_val, c.codes[i]) << i;
        if (c.wifi) {
            EXPECT_STREQ(r[0].wifi_ssid, "cabinet-net");
            EXPECT_STREQ(r[0].wifi_pwd, "s3cret-pass");
            sync();
            EXPECT_EQ(trimmed(text(NET_WIFI_STATE_VP, 16)), "正在握手连接中");
        }
        if (c.eth == 1) {
            EXPECT_EQ(field_text(r[1].eth_ip), "192.168.100.200") << "whole";
        }
    }
}

TEST_F(SystemPages, NavigationKeys) {
    // model matters for code 0 on the calibration page; the rows for other keys put 0 there. A
    // null error means that no error line may appear at all.
    struct Case {
        uint16_t on_page;
        uint16_t code;
        uint16_t model;
        uint16_t page;
        const char* popup;
        const char* error;
    };
    // Code 0 leaves a settings page: from page 11 to the main page, from page 13 to the main page
    // of the device model. A model the key does not know, here 5, logs an error and the panel
    // stays where it is. The other codes lead to a page that does not depend on the model.
    const std::vector<Case> cases = {
        {PAGE_11_SET_SYSTEM, 0, 0, PAGE_1_MAIN, "", nullptr},
        {PAGE_13_SET_CALIBRATE, 0, E_DEVICE_MODEL_MULTI_CHG, PAGE_67_MULTI_CHARGER_MAIN, "", nullptr},
        {PAGE_13_SET_CALIBRATE, 0, E_DEVICE_MODEL_UPS, PAGE_13_SET_CALIBRATE, "", "Unknwon Device:5"},
        {PAGE_13_SET_CALIBRATE, 1, 0, PAGE_10_SET_TIME, "", nullptr},  // the same codes on every page
        {PAGE_10_SET_TIME, 2, 0, PAGE_11_SET_SYSTEM, "", nullptr},
        {PAGE_10_SET_TIME, 3, 0, PAGE_14_ABOUT, "当前不支持此功能...", nullptr},
        {PAGE_10_SET_TIME, 4, 0, PAGE_13_SET_CALIBRATE, "", nullptr},
        {PAGE_10_SET_TIME, 5, 0, PAGE_14_ABOUT, "", nullptr},
        {PAGE_14_ABOUT, 36, 0, PAGE_16_SYSTEM_INFO, "", nullptr},
    };
    // The board files of the system information, which key 36 shows.
    root.write("etc/hostname", "cabinet\n");
    root.write("proc/version", "Linux version 5.10.1 (build)\n");
    root.write("etc/os-release", "ID=cabinetos\nVERSION=\"2.1\"\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.on_page) + "/" + std::to_string(c.code));
        device_model = c.model;
        dwin_run(c.on_page);
        clear_popup();
        log.clear();
        settings_key(c.on_page, c.code);
        EXPECT_EQ(panel->page(), c.page);
        EXPECT_EQ(popup(), c.popup);
        EXPECT_EQ(log.texts(spdlog::level::err),
                  c.error ? std::vector<std::string>{c.error} : std::vector<std::string>{});
        EXPECT_TRUE(log.texts(spdlog::level::warn).empty());
    }

    log.clear();
    // 37 is 0x25, one above the highest code in the table. The warning text carries its own CR LF,
    // which the comparison includes.
    settings_key(PAGE_10_SET_TIME, 37);
    EXPECT_EQ(log.texts(spdlog::level::warn), std::vector<std::string>{"Input key system error...0x0025\r\n"});
}

TEST_F(SystemPages, TimeKeyShowsTheSystemClockOnThePanel) {
    settings_key(PAGE_11_SET_SYSTEM, 1);
    // tm_year counts from 1900 and tm_mon from 0, hence the additions below: March 2025 is held as
    // 125 and 2. Just the date is compared, since the seconds may move on between the key and this
    // call.
    const std::tm now = kclock::local_tm(kclock::wall_now());
    const PanelEmulator::Clock c = panel->clock();
    EXPECT_EQ(c.year, now.tm_year + 1900);
    EXPECT_EQ(c.month, now.tm_mon + 1);
    EXPECT_EQ(c.day, now.tm_mday);
    EXPECT_EQ(rtc.year, now.tm_year + 1900);
}

TEST_F(SystemPages, NavigationKeysResetTheHiddenSequenceOthersDoNot) {
    // Keys 32 to 35 each act on one of the four flags, in order. Key 33 is pressed twice and its
    // flag counts to 2, while 32 switches its flag on and off.
    for (uint16_t k : {32, 33, 33, 34, 35}) settings_key(PAGE_14_ABOUT, k);
    EXPECT_EQ(std::vector<uint8_t>(key_bs_flag, key_bs_flag + 4), (std::vector<uint8_t>{1, 2, 1, 1}));
    settings_key(PAGE_14_ABOUT, 32);  // a toggle
    EXPECT_EQ(key_bs_flag[0], 0);
    for (uint16_t k : {6, 7, 9, 17, 36}) {
        dwin_run(PAGE_14_ABOUT);
        settings_key(PAGE_14_ABOUT, k);
    }
    EXPECT_EQ(std::vector<uint8_t>(key_bs_flag, key_bs_flag + 4), (std::vector<uint8_t>{0, 2, 1, 1}));
    for (uint16_t k = 0; k <= 5; ++k) {
        SCOPED_TRACE(k);
        // Set again for each key, or only key 0 would be tested: after the first reset the flag
        // would be 0 whatever the others did.
        key_bs_flag[1] = 3;
        settings_key(PAGE_14_ABOUT, k);
        EXPECT_EQ(key_bs_flag[1], 0);
    }
}

TEST_F(SystemPages, SystemValueCells) {
    // stored is given apart from popup because a value can be refused without a popup, as 1000 in
    // cell 5 is. field is null for cell 7, whose value is read from cur_protect instead.
    struct Case {
        int cell;
        uint32_t value;
        bool stored;
        int32_t set_system_data::*field;
        const char* popup;
    };
    // 0x10005 is 65541; its low 16 bits are 5, and 5 is what the stored record and the cell must
    // hold. Cell 7 opens a popup and stores its value all the same.
    const std::vector<Case> cases = {
        {0, 30, true, &set_system_data::data_save_time, ""},
        {5, 999, true, &set_system_data::env_temp_protect, ""},
        {5, 1000, false, &set_system_data::env_temp_protect, ""},
        {12, 0, true, &set_system_data::storage_location, ""},
        {4, 0x10005, true, &set_system_data::module_addr, ""},  // taken as 16 bits: 5
        {7, 120, true, nullptr, "不支持此设置，请设置分路电流"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.cell) + "=" + std::to_string(c.value));
        const set_system_data before = stored_system();
        clear_popup();
        console.clear();
        number_on(PAGE_11_SET_SYSTEM, static_cast<uint16_t>(SYS_SET_INPUT_VP + c.cell), c.value);
        const set_system_data after = stored_system();
        const uint16_t v = static_cast<uint16_t>(c.value);
        if (c.field) {
            EXPECT_EQ(after.*c.field, c.stored ? v : before.*c.field);
            EXPECT_EQ((set_system.get().*c.field), after.*c.field);
        } else {
            EXPECT_EQ(after.cur_protect, v);
        }
        EXPECT_EQ(panel->word(static_cast<uint16_t>(SYS_SET_SHOW_VP + c.cell)), c.stored ? v : 0);
        EXPECT_EQ(console.count("save success"), c.stored ? 1u : 0u);
        EXPECT_EQ(popup(), c.popup);
        // Zeroes the cell so that a refused value can be expected to leave 0 there. Without this,
        // cell 5 would still read 999 from the row before when 1000 is refused.
        panel->set_word(static_cast<uint16_t>(SYS_SET_SHOW_VP + c.cell), 0);
    }
    // Cells without a setting change nothing (24 has no widget: called as the panel would).
    for (int cell : {14, 15, 24}) {
        console.clear();
        const set_system_data before = stored_system();
        num_input_sys_set_callback(SYS_SET_INPUT_VP + cell, 7);
        EXPECT_EQ(console.count("input val ERROR...\t\t[\33[32mFail\33[0m]"), 1u) << cell;
        const set_system_data after = stored_system();
        EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << cell;
    }
}

TEST_F(SystemPages, ASystemValueThatCannotBeStoredIsRefused) {
    number_on(PAGE_11_SET_SYSTEM, SYS_SET_INPUT_VP + 0, 30);
    {
        // The system record is stored in the history database, unlike the key/value settings,
        // which are in the main one. The lock's life ends with this block, before stored_system()
        // reads the record.
        WriteLock lock(folder.history_file());  // another writer, for longer than every attempt
        clear_popup();
        console.clear();
        number_on(PAGE_11_SET_SYSTEM, SYS_SET_INPUT_VP + 0, 45);
        EXPECT_EQ(popup(), "保存失败");
        EXPECT_EQ(console.count("save failed"), 1u);
        EXPECT_EQ(console.count("save success"), 0u);
    }
    EXPECT_EQ(set_system.get().data_save_time, 30) << "charging goes on with the setting in use";
    EXPECT_EQ(stored_system().data_save_time, 30);
    EXPECT_EQ(panel->word(SYS_SET_SHOW_VP + 0), 30);
}

// The page shows the settings in use, as charging reads them: a row changed behind the
// plug-in's back is not what the page shows.
TEST_F(SystemPages, SystemKeyShowsTheSettingsInUse) {
    set_system_data s = stored_system();
    s.data_save_time = 15;
    s.bat_unit_num = 12;
    s.storage_location = 0;
    // Puts 12 both in the stored row and in use. The update below writes 13 to the row alone, so
    // the two differ when the key is pressed.
    ASSERT_TRUE(iface_save_system(s));
    s.bat_unit_num = 13;
    iface_db_update_system(s);
    settings_key(PAGE_10_SET_TIME, 2);
    // The 13 words are cells 0 to 12 in order: data_save_time 15 is first, bat_unit_num 12 is at
    // index 9 and storage_location 0 is last. A 13 at index 9 would mean that the page had read
    // the row.
    EXPECT_EQ(panel->words(SYS_SET_SHOW_VP, 13),
              (std::vector<uint16_t>{15, 0, 0, 9600, 1, 60, 60, 100, 24, 12, 9600, 1, 0}));
    EXPECT_EQ(set_system.get().bat_unit_num, 12);
}

TEST_F(SystemPages, ModuleKeysWithoutAnAnsweringModule) {
    // No controller: every module command fails.
    set_system.edit([](set_system_data& s) { s.module_addr = 2; });
    struct Case {
        uint16_t code;
        std::vector<std::string> popups;
    };
    // For key 7, module_addr works as a count: 2 means addresses 0 and 1, and a failed address
    // does not stop the round. Each address gives a progress text and a failure text, the last of
    // which says that the end is reached. The other keys show one progress text and one failure.
    const std::vector<Case> cases = {
        {6, {"读取中..", "读取失败"}},
        {7,
         {"共召测2个地址,当前第 0 个地址", "召测地址 0 失败，继续召测", "共召测2个地址,当前第 1 个地址",
          "召测地址 1 失败，已到最大召测数"}},
        {8, {"设置中..", "设置失败"}},
        {9, {"设置中..", "设置失败"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        panel->clear_frames();
        settings_key(PAGE_11_SET_SYSTEM, c.code);
        std::vector<std::string> shown;
        for (const auto& t : popup_texts()) shown.push_back(trimmed(t));
        EXPECT_EQ(shown, c.popups);
    }
    set_system.edit([](set_system_data& s) { s.module_addr = 0; });
    panel->clear_frames();
    settings_key(PAGE_11_SET_SYSTEM, 7);
    EXPECT_TRUE(popup_texts().empty()) << "no address to poll";
}

}  // namespace
