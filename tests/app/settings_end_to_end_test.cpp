// The settings and service road with the whole plug-in on the emulated panel: the clocks set
// from the date page, a refused and an accepted setting, a module read answered by the host,
// the backend menu behind the armed code, the network page by its code with a request that
// the process thread carries out, and the maintenance codes reaching the board runner.
#include <SQLiteCpp/Database.h>

#include "app/app_service_codes.h"
#include "charger_cabinet.h"
#include "settings_fixture.h"

namespace {

constexpr uint16_t kMainKey = 0x51FF;
constexpr uint16_t kSettingsKey = KEY_SET_SYSTEM_VP;  // + 0x100 per page from page 10

uint16_t settings_key_of(uint16_t page_id) { return static_cast<uint16_t>(kSettingsKey + 0x100 * (page_id - 10)); }

// Waits for a popup whose text, blanks aside, is the expected one, and notes what it shows.
void expect_trimmed_popup(Operator& op, const std::string& expected) {
    op.wait([&] { return trimmed(op.popup()) == expected; }, seconds(15));
    op.note("popup " + trimmed(op.popup()));
}

using SettingsRoad = ChargerCabinet;

TEST_F(SettingsRoad, ClocksSettingsModulesBackendNetworkAndMaintenance) {
    board.write("opt/config/network/network_interfaces_static.tpl",
                "auto eth0\niface eth0 inet static\naddress #ip#\nnetmask #mask#\ngateway #gw#\n");
    board.write("opt/config/network/network_interfaces_dhcp.tpl", "auto eth0\niface eth0 inet dhcp\n");
    board.write("commands/ifconfig.out", "");
    board.write("commands/S40network.out", "");
    const auto script = [](JournalIo& journal) { journal.script(0, 60, {85}); };  // band 5 answered
    const auto result = run(
        [](Operator& op) {
            op.key_at(PAGE_1_MAIN, kMainKey, 3);
            op.expect_page(PAGE_10_SET_TIME);
            op.clear_popup();
            op.entry(PAGE_10_SET_TIME, SET_DATE_INPUT_VP, "2024.02.29");
            expect_trimmed_popup(op, "设置成功");
            op.wait([&] { return op.panel().clock().year == 2024; }, seconds(15));
            const PanelEmulator::Clock c = op.panel().clock();
            op.note("panel clock " + std::to_string(c.year) + "-" + std::to_string(c.month) + "-" +
                    std::to_string(c.day) + " " + std::to_string(c.hour));

            op.key_at(PAGE_10_SET_TIME, settings_key_of(PAGE_10_SET_TIME), 2);
            op.expect_page(PAGE_11_SET_SYSTEM);
            op.clear_popup();
            op.number(PAGE_11_SET_SYSTEM, SYS_SET_INPUT_VP + 16, 1000);
            op.expect_popup("通道1保护电流不能超过999A");
            op.number(PAGE_11_SET_SYSTEM, SYS_SET_INPUT_VP + 22, 10);
            op.wait([&] { return op.panel().word(SYS_SET_SHOW_VP + 22) == 10; }, seconds(15));
            op.note("scroll time shown " + std::to_string(op.panel().word(SYS_SET_SHOW_VP + 22)));
            op.clear_popup();
            op.key_at(PAGE_11_SET_SYSTEM, settings_key_of(PAGE_11_SET_SYSTEM), 6);
            op.expect_popup("当前频段:5 频率:433.5MHz");
            op.note("band shown " + std::to_string(op.panel().word(SYS_SET_SHOW_VP + 3)));

            op.key_at(PAGE_11_SET_SYSTEM, settings_key_of(PAGE_11_SET_SYSTEM), 5);
            op.expect_page(PAGE_14_ABOUT);
            op.number(PAGE_14_ABOUT, SERVICE_CODE_VP, service_code::kBackendAccess);  // not armed
            for (uint16_t k : {32, 34, 33, 33, 33, 35, 35}) op.key_at(PAGE_14_ABOUT, settings_key_of(PAGE_14_ABOUT), k);
            op.number(PAGE_14_ABOUT, SERVICE_CODE_VP, service_code::kBackendAccess);
            op.expect_page(PAGE_21_BACKEND_DEV_TYPE);
            op.note("device type marked " + std::to_string(op.panel().word(BKD_TYPE_ICON_VP + 10)));
            op.key_at(PAGE_21_BACKEND_DEV_TYPE, KEY_SET_BACKEND_VP, 0);
            op.expect_page(PAGE_14_ABOUT);

            op.number(PAGE_14_ABOUT, SERVICE_CODE_VP, service_code::kOpenNetworkPage);
            op.expect_page(PAGE_12_SET_NETWORK);
            op.note("address " + op.text(NET_RJ45_IP_VP));
            op.clear_popup();
            op.key_at(PAGE_12_SET_NETWORK, settings_key_of(PAGE_12_SET_NETWORK), E_SET_SYSTEM_KEY_ETH_DHCP);
            op.expect_popup("设置DHCP成功!", seconds(10));

            op.key_at(PAGE_12_SET_NETWORK, settings_key_of(PAGE_12_SET_NETWORK), 5);
            op.expect_page(PAGE_14_ABOUT);
            op.number(PAGE_14_ABOUT, SERVICE_CODE_VP, service_code::kRestartSoftware);
            op.expect_popup("   系统正在软重启...");
            op.number(PAGE_14_ABOUT, SERVICE_CODE_VP, service_code::kReboot);
            op.expect_popup("   系统正在硬重启...");
        },
        seconds(60), script);
    ASSERT_TRUE(result.error.empty()) << result.error << console_end(result);
    EXPECT_EQ(result.report,
              "page 10\n"
              "popup 设置成功\n"
              "panel clock 2024-2-29 0\n"
              "page 11\n"
              "popup 通道1保护电流不能超过999A\n"
              "scroll time shown 10\n"
              "popup 当前频段:5 频率:433.5MHz\n"
              "band shown 5\n"
              "page 14\n"
              "page 21\n"
              "device type marked 1\n"
              "page 14\n"
              "page 12\n"
              // The replayed static address brought Ethernet up: its live address is shown,
              // which the board root does not have.
              "address get ip addr    \n"
              "popup 设置DHCP成功!\n"
              "page 14\n"
              "popup    系统正在软重启...\n"
              "popup    系统正在硬重启...\n")
        << console_end(result);

    // The clocks went through the board runner, as did the maintenance commands.
    const std::string commands = board.read("commands.log");
    for (const char* line : {"rtc-set /dev/rtc0 2024-02-29 00:00:00\n", "/opt/script/kill-qtx.sh\n", "reboot\n",
                             "/etc/init.d/S40network restart\n"})
        EXPECT_NE(commands.find(line), std::string::npos) << line << commands;
    EXPECT_NE(commands.find("settimeofday "), std::string::npos) << commands;

    // What the pages stored: the setting, and the interface state the request left.
    SQLite::Database history(work.file(storage::kHistoryDbName));
    SQLite::Statement s(history, "SELECT eth_enable, eth_dhcp FROM wmb_setting WHERE id = 1");
    ASSERT_TRUE(s.executeStep());
    EXPECT_EQ(s.getColumn(0).getInt(), 0);
    EXPECT_EQ(s.getColumn(1).getInt(), 1);
    SQLite::Database main(work.file(storage::kMainDbName));
    EXPECT_EQ(main.execAndGet("SELECT value FROM config WHERE key = 'scroll_time'").getString(), "10");
    EXPECT_EQ(main.execAndGet("SELECT value FROM config WHERE key = 'chg1_cur_prot'").getString(), "80");
}

}  // namespace
