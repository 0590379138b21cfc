// The diagnostic dumps of the settings snapshots: every field one line, texts cut to 24
// characters, and the Wi-Fi password never in the log.
#include <gtest/gtest.h>

#include <cstdio>

#include "app/app_setting_print.h"
#include "support/log_capture.h"

namespace {

// Fills a settings record by hand, prints it while a LogCapture listens, and compares the info
// lines by position. Field order, label padding and line count are therefore all fixed here, and a
// field added in the middle of a dump shifts the later indexes. The system tests share the helper
// below, while the backend test captures its own log.
std::vector<std::string> system_dump(const set_system_data& s) {
    LogCapture log;
    set_system_print(&s);
    return log.texts(spdlog::level::info);
}

TEST(SettingsDump, SystemRecord) {
    set_system_data s{};
    s.id = 1;
    s.env_temp_protect = -5;
    s.vol_protect = 57;
    s.storage_location = 1;
    s.wifi_enable = 1;
    // With 30 characters stored, the 24 expected in lines[19], a to x, show that the printing
    // makes the cut.
    std::snprintf(s.wifi_ssid, sizeof s.wifi_ssid, "%s", "abcdefghijklmnopqrstuvwxyz0123");  // 30 characters
    std::snprintf(s.eth_ip, sizeof s.eth_ip, "%s", "10.0.0.5");
    const auto lines = system_dump(s);
    ASSERT_EQ(lines.size(), 27u);
    EXPECT_EQ(lines[0], "SET_SYS id               1");
    EXPECT_EQ(lines[7], "SET_SYS env_temp_protect -5");
    EXPECT_EQ(lines[8], "SET_SYS vol_protect      57");
    EXPECT_EQ(lines[14], "SET_SYS storage_location 1");
    EXPECT_EQ(lines[17], "wifi_enable \t            1");
    EXPECT_EQ(lines[18], "lte_enable\t            0");
    EXPECT_EQ(lines[19], "SET_SYS wifi_ssid[32]    abcdefghijklmnopqrstuvwx");
    EXPECT_EQ(lines[21], "SET_SYS eth_ip[32]       10.0.0.5");
    EXPECT_EQ(lines[24], "SET_SYS bak_ip[32]       ");
    EXPECT_EQ(lines[26], "SET_SYS storage_location 1");
}

TEST(SettingsDump, PasswordIsAlwaysTheSameMask) {
    set_system_data empty{};
    set_system_data full{};
    // 31 characters and the terminator fill the 32-byte field, the longest password it can hold.
    std::snprintf(full.wifi_pwd, sizeof full.wifi_pwd, "%s", std::string(31, 'p').c_str());
    const auto a = system_dump(empty);
    const auto b = system_dump(full);
    ASSERT_EQ(a.size(), 27u);
    ASSERT_EQ(b.size(), 27u);
    EXPECT_EQ(a[20], "SET_SYS wifi_pwd[32]     ******");
    EXPECT_EQ(a[20], b[20]);
    // Searches the whole dump, since the password could also show up outside its own line.
    for (const auto& line : b) EXPECT_EQ(line.find("ppp"), std::string::npos) << line;
}

TEST(SettingsDump, BackendRecord) {
    set_backend_data b{};
    b.id = 1;
    b.dev_type = 10;
    b.ch1_vol_max = 58;
    b.ch6_dis_ctl = 9;
    LogCapture log;
    set_backend_print(&b);
    const auto lines = log.texts(spdlog::level::info);
    // Three leading lines and five for each of six channels: 3 + 6 * 5 = 33, so ch2 starts at
    // index 8.
    ASSERT_EQ(lines.size(), 33u);
    EXPECT_EQ(lines[0], "id                   :1");
    EXPECT_EQ(lines[2], "dev_type             :10");
    EXPECT_EQ(lines[3], "ch1_vol_max          :58");
    EXPECT_EQ(lines[8], "ch2_vol_max          :0");
    EXPECT_EQ(lines[32], "ch6_dis_ctl          :9");
}

}  // namespace
