// The display start-up and the main menu on the emulated panel, and the storage check on a
// board root whose "df" answers are the test's.
#include <algorithm>

#include "pages_fixture.h"
#include "records/app_device_model.h"

namespace {

// The third byte counts the bytes after it: 4 here, 7 in the next frame. Then come the command
// 0x82 and the big-endian address, the places page_switch below looks at.
const Bytes kClose = {0x5A, 0xA5, 0x04, 0x82, 0x00, 0xE8, 0x00};
// The last two bytes are the page number, 1.
const Bytes kSwitchToMain = {0x5A, 0xA5, 0x07, 0x82, 0x00, 0x84, 0x5A, 0x01, 0x00, 0x01};

using StartUp = PagesTest;

TEST_F(StartUp, PagesThenWidgetsThenPopupStorageAndMainMenu) {
    for (int id = 0; id < PAGE_COUNT; ++id) ASSERT_NE(page[id], nullptr) << id;
    EXPECT_EQ(dwin_page_get_from_id(254), page[254]);
    EXPECT_EQ(dwin_page_get_from_id(255), nullptr) << "255 pages, ids 0 to 254";
    EXPECT_EQ(dwin_page_id, PAGE_1_MAIN);
    EXPECT_EQ(panel->page(), PAGE_1_MAIN);
    EXPECT_EQ(panel->popup(), 0);

    // The start-up's own lines, in this order; the page files log theirs in between.
    std::vector<std::string> info;
    for (const auto& l : startup_log)
        if (l.level == spdlog::level::info) info.push_back(l.text);
    // The rom_usage of -1 is what the check logs when "df" gives no answer, as the nullptr cases
    // of the storage test show.
    const std::vector<std::string> own = {
        "dwin_app_main init...\r\n",
        "set_system_func init...",
        "set_backend_func init...",
        "manage_func init...",
        "app_public_init init...",
        "....... GET BAT TYPE is 3 .......\r\n",
        "charger init...",
        "windows_popup_info state = 0, key_display = 0",
        "VAL:-1.000000 rom_usage:-1.00%",
        "........................................ dwin_app_main init over "
        "........................................\r\n",
    };
    auto at = info.begin();
    for (const auto& line : own) {
        // Each search starts behind the previous match, so other lines may lie in between but the
        // order must hold.
        at = std::find(at, info.end(), line);
        ASSERT_NE(at, info.end()) << "missing or out of order: " << line;
        ++at;
    }

    // The popup closes before the main menu opens, and the menu is the last page switch
    // (the configuration defaults fill their cells after it).
    const auto close = std::find(startup_frames.begin(), startup_frames.end(), kClose);
    const auto menu = std::find(startup_frames.begin(), startup_frames.end(), kSwitchToMain);
    ASSERT_NE(close, startup_frames.end());
    ASSERT_NE(menu, startup_frames.end());
    EXPECT_LT(close, menu);
    // The size test comes first because the address is read from bytes 4 and 5.
    const auto page_switch = [](const Bytes& f) {
        return f.size() >= 6 && f[3] == 0x82 && dwin_be16(&f[4]) == DWIN_SYS_PAGE_SWITCH;
    };
    // std::find stopped at the first switch to the main menu; finding no page switch after it
    // makes that one the last as well.
    EXPECT_EQ(std::find_if(menu + 1, startup_frames.end(), page_switch), startup_frames.end());
}

TEST_F(StartUp, StorageCheckWarnsAboveNinetyPercent) {
    struct Case {
        const char* host;
        const char* df;  // nullptr: no answer
        const char* logged;
        const char* popup;
    };
    // 90.0 stays quiet and 90.1 warns, so the limit itself is still allowed. A missing answer
    // counts as -1 and never warns. Hosts whose name begins with M41 report two figures, M and O.
    const std::vector<Case> cases = {
        {"cabinet", "90.0\n", "VAL:90.000000 rom_usage:90.00%", ""},
        {"cabinet", "90.1\n", "VAL:90.100000 rom_usage:90.10%",
         "硬盘已用:90.10%,请点击-系统设置-关于产品-系统信息-恢复出厂"},
        {"cabinet", nullptr, "VAL:-1.000000 rom_usage:-1.00%", ""},
        {"M41max", "95\n", "VAL:95.000000 rom_usage:M:95.0% O:95.0%",
         // 67 GBK bytes: cut after the last whole character within 63
         "硬盘已用:M:95.0% O:95.0%,请点击-系统设置-关于产品-系统信息-恢复"},
        {"M41-Hub", nullptr, "VAL:-1.000000 rom_usage:M:-1.0% O:-1.0%", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " " + (c.df ? c.df : "none"));
        root.write("etc/hostname", std::string(c.host) + "\n");
        // A missing file stands for no answer, so the one from the case before has to go.
        if (c.df)
            root.write("commands/df.out", c.df);
        else
            std::remove(root.file("commands/df.out").c_str());
        // Drops the commands of earlier cases, so that the searches below see those of this call
        // alone.
        std::remove(root.file("commands.log").c_str());
        // The third case expects no popup right after the second raised one, so window and text
        // are reset first.
        public_info_windows(0, 0, nullptr);
        clear_popup();
        log.clear();
        get_rom_usage();
        sync();
        EXPECT_EQ(log.texts(spdlog::level::info), std::vector<std::string>{c.logged});
        EXPECT_EQ(popup(), c.popup);
        EXPECT_EQ(panel->popup(), *c.popup ? PAGE_45_INFO_WINDOW : 0);
        const std::string commands = root.read("commands.log");
        EXPECT_NE(commands.find("df -P /opt "), std::string::npos) << commands;
        // rfind with position 0 tests for a prefix.
        const bool two = std::string(c.host).rfind("M41", 0) == 0;
        // The space after the slash matters: without it "df -P /opt " would match too, and the
        // second query would seem to be there for each host.
        EXPECT_EQ(commands.find("df -P / ") != std::string::npos, two) << commands;
    }
}

TEST_F(StartUp, MainMenuKeys) {
    struct Case {
        uint16_t key;
        uint16_t model;
        uint16_t page;
        const char* popup;
        bool warned;
    };
    // Key 4 depends on the device model: a multi-charger gets a refusal and stays on the main
    // page, a single charger opens the unit data. Keys 0 and 5 lie just outside the valid 1 to 4.
    const std::vector<Case> cases = {
        {1, 0, PAGE_64_MULTI_CHARGER_CHANNELS, "", false},
        {2, 0, PAGE_30_DATA_BAT_LIST, "", false},
        {3, 0, PAGE_10_SET_TIME, "", false},
        {4, E_DEVICE_MODEL_MULTI_CHG, PAGE_1_MAIN, "当前产品不支持此功能", false},
        {4, E_DEVICE_MODEL_CHG, PAGE_3_UNIT_DATA, "当前处于模板:1 的单体配置", false},
        {0, 0, PAGE_1_MAIN, "", true},
        {5, 0, PAGE_1_MAIN, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        device_model = c.model;
        // Cases before may have left the main page; a refused key can only be seen to stay there
        // if it starts there.
        panel->set_page(PAGE_1_MAIN);
        clear_popup();
        log.clear();
        key(KEY_MAIN_VP, c.key);
        EXPECT_EQ(panel->page(), c.page);
        EXPECT_EQ(popup(), c.popup);
        EXPECT_EQ(log.texts(spdlog::level::warn),
                  c.warned ? std::vector<std::string>{"Input key error...\r\n"} : std::vector<std::string>{});
    }
    // device_model is a global that outlives the test, so the last case's value must not reach the
    // next one.
    device_model = 0;
}

}  // namespace
