// The about and system-information pages, their maintenance keys and the service-code field:
// what the pages show from the board root, what the maintenance actions ask of the board
// runner and the databases, and the arming of the backend code.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "app/app_service_codes.h"
#include "base/escaped_text.h"
#include "settings_fixture.h"
#include "storage/schema.h"

namespace {

// The column row that Linux puts first in /proc/net/route. The fake file keeps the kernel's
// tab-separated layout, blanks after Gateway included.
const char kRouteHeader[] = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
// Destination and mask are both zero, which is what makes a route the default one; flags 0003 mean
// up and through a gateway. Only the interface name varies, so a case picks the connection type by
// that name alone.
std::string default_route(const std::string& ifname) {
    return std::string(kRouteHeader) + ifname + "\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n";
}

// The MAC expected on a page depends on the machine that runs the test: its own eth0 where it has
// one, otherwise the text given. The fallback is a parameter because the product page shows "No
// MAC" and the system page "N/A". The 18 bytes hold 17 characters and the terminator.
std::string eth0_mac_or(const char* fallback) {
    char mac[18] = {};
    return util_get_mac_address("eth0", mac) == 0 ? mac : fallback;
}

// Checks the text helpers behind the pages at their limits: exact fit, too long, empty, size one
// and size zero, then malformed MAC texts, and figures of which some or all are zero.
TEST(AboutHelpers, PadCutAndConvert) {
    struct Pad {
        const char* src;
        unsigned size;
        std::string field;
    };
    // The last byte of a field is its terminator, so six bytes hold at most five characters: "abc"
    // gets two blanks, "abcdefgh" is cut to "abcde", and a field of one byte has room for the
    // terminator only. The lengths are given explicitly because a std::string made from the bare
    // literal would stop at the NUL.
    const std::vector<Pad> pads = {
        {"abc", 6, std::string("abc  \0", 6)},   {"abcdefgh", 6, std::string("abcde\0", 6)},
        {"abcde", 6, std::string("abcde\0", 6)}, {"", 3, std::string("  \0", 3)},
        {"x", 1, std::string("\0", 1)},
    };
    for (const auto& p : pads) {
        // The buffer is longer than the largest field (6), so the byte right after the field still
        // exists and must keep its '#'.
        std::string out(8, '#');
        str_copy_pad_zero(&out[0], p.src, p.size);
        EXPECT_EQ(out.substr(0, p.size), p.field) << p.src;
        EXPECT_EQ(out[p.size], '#') << "nothing written past the field";
    }
    // With size 0 there is no room even for the terminator, so nothing may be written.
    std::string untouched(4, '#');
    str_copy_pad_zero(&untouched[0], "abc", 0);
    EXPECT_EQ(untouched, "####");

    struct Mac {
        const char* hex;
        int result;
        const char* colon;
    };
    // Exactly twelve hex digits are accepted, in either case, and come out in capitals. The last
    // entry has the right length, but a sscanf hex conversion takes a leading sign as part of a
    // number, so the sign has to be refused separately.
    const std::vector<Mac> macs = {
        {"a1b2c3d4e5f6", 0, "A1:B2:C3:D4:E5:F6"},
        {"A1B2C3D4E5F", -1, ""},    // 11 digits
        {"A1B2C3D4E5F60", -1, ""},  // 13 digits
        {"A1B2C3D4E5ZZ", -1, ""},
        {"+1B2C3D4E5F6", -1, ""},
    };
    for (const auto& m : macs) {
        // Zeroed for each entry, so that the empty text expected after a refusal shows that no
        // half-converted address was left behind.
        char out[18] = {};
        EXPECT_EQ(format_mac_with_sscanf(m.hex, out), m.result) << m.hex;
        EXPECT_STREQ(out, m.colon) << m.hex;
    }
    char out[18];
    EXPECT_EQ(format_mac_with_sscanf(nullptr, out), -1);

    // A zero is skipped and does not end the search: the minimum is 7 rather than 0, and 58 is
    // found behind the second zero. With nothing but zeros the answer is 0.
    const unsigned short some[] = {0, 42, 7, 0, 58};
    const unsigned short none[] = {0, 0, 0};
    EXPECT_EQ(find_min_excluding_zero(some, 5), 7);
    EXPECT_EQ(find_max_excluding_zero(some, 5), 58);
    EXPECT_EQ(find_min_excluding_zero(none, 3), 0);
    EXPECT_EQ(find_max_excluding_zero(none, 3), 0);
    char ip[16];
    EXPECT_EQ(get_ip_address("no-such-if0", ip), -1);
}

using About = SettingsPages;

// Each case sets up the three sources of the page, which are the backend limits, the storage
// setting and the route file, then draws the page and reads the fields back from the panel.
TEST_F(About, ProductPage) {
    struct Case {
        std::vector<backend_limits> channels;  // sets 1..6
        uint8_t storage;
        const char* route;  // default route's interface, nullptr: no route file
        const char* range;
        const char* path;
        const char* store;
    };
    // In the first case the range comes from 58, 42, 29 and 21: the 100 in third place does not
    // count, and the all-zero set 3 keeps the 120 and 10 of set 4 out. In the second a zero in the
    // very first place gives 0 and 0, although 42, 29 and 21 follow. In the third the zero after
    // 58 is skipped, so 58 is both minimum and maximum.
    const std::vector<Case> cases = {
        // Channel 3 ends the count although channel 4 has a value.
        {{{58, 42, 100, 0, 0}, {29, 21, 0, 0, 0}, {0, 0, 0, 0, 0}, {120, 10, 0, 0, 0}},
         1,
         "wlan0",
         "Min:21 Max:58",
         "WIFI通讯",
         "外部存储"},
        {{{0, 42, 0, 0, 0}, {29, 21, 0, 0, 0}}, 0, nullptr, "Min:0 Max:0", "N/A", "内部存储"},
        {{{58, 0, 0, 0, 0}}, 2, "eth0", "Min:58 Max:58", "有线通讯", "外部存储"},
        {{{58, 42, 0, 0, 0}}, 0, "usb0", "Min:42 Max:58", "4G通讯", "内部存储"},
        {{{58, 42, 0, 0, 0}}, 0, "ppp0", "Min:42 Max:58", "N/A", "内部存储"},
        {{{58, 42, 0, 0, 0}}, 0, "e\x1b[2J", "Min:42 Max:58", "N/A", "内部存储"},  // a name from the board
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        // Starts from zeros, so sets that a case does not list are empty and nothing of the case
        // before remains.
        set_backend_data b{};
        for (size_t n = 0; n < c.channels.size(); ++n) set_backend_channel(b, static_cast<int>(n + 1), c.channels[n]);
        set_backend.set(b);
        set_system.edit([&](set_system_data& s) { s.storage_location = c.storage; });
        // The root folder is shared by all cases, so the file of the case before has to be deleted
        // when this one wants no route.
        if (c.route)
            root.write("proc/net/route", default_route(c.route));
        else
            std::remove(root.file("proc/net/route").c_str());
        about_product_display();
        sync();
        EXPECT_EQ(text(ABOUT_SHORT_VP, 16), c.range);
        EXPECT_EQ(text(ABOUT_SHORT_VP + 0x10, 16), "Max:150 A");
        // Kept as the panel holds it, because the 15 bytes are counted in the panel's encoding.
        // After utf8() a Chinese character takes another number of bytes and the count would no
        // longer fit the field.
        const std::string path = panel->text(ABOUT_SHORT_VP + 0x20, 16);
        EXPECT_EQ(path.size(), 15u) << "blank-padded to the field";
        EXPECT_EQ(trimmed(utf8(path)), c.path);
        EXPECT_EQ(text(ABOUT_SHORT_VP + 0x30, 16), util_get_so_version());
        EXPECT_EQ(trimmed(text(ABOUT_SHORT_VP + 0x50, 16)), c.store);
        EXPECT_EQ(trimmed(text(ABOUT_SHORT_VP + 0x80, 32)), eth0_mac_or("No MAC"));
        EXPECT_TRUE(log.contains("com_type_str:[" + escaped_text(c.route ? c.route : "") + "]"));
    }
    // The loop builds its expectation with escaped_text() itself; this literal pins the escaped
    // form, so a control byte in an interface name reaches the log as readable text. The log is
    // not cleared between the cases, so the line is still there.
    EXPECT_TRUE(log.contains("com_type_str:[e\\x1B[2J]"));
}

TEST_F(About, TickFillsTheModemAndWirelessFields) {
    struct Case {
        const char* mac;
        const char* imei;
        const char* mac_shown;
        const char* imei_shown;
    };
    // An empty MAC shows "N/A", while one that is present but malformed shows a blank field.
    const std::vector<Case> cases = {
        {"A1B2C3D4E5F6", "860000000000001", "A1:B2:C3:D4:E5:F6", "860000000000001"},
        {"", "", "N/A", "N/A"},
        {"A1B2C3D4E5F", "1234567890123456", "", "1234567890123456"},  // 11 digits: an empty field
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mac);
        iface_tick t{};
        iface_tick_copy_text(t.wifi_mac, sizeof t.wifi_mac, c.mac);
        // memcpy leaves out the terminator. The zeroed struct supplies one after 15 digits, but
        // after 16 there is none, so the display has to stop at the field's length.
        std::memcpy(t.cat1_imei, c.imei, std::strlen(c.imei));  // 16 digits fill the field
        log.clear();
        tick(t, PAGE_14_ABOUT);
        EXPECT_EQ(trimmed(text(ABOUT_LONG_VP + 32 * 8, 32)), c.mac_shown);
        EXPECT_EQ(trimmed(text(ABOUT_LONG_VP + 32 * 6, 32)), c.imei_shown);
        EXPECT_EQ(trimmed(text(ABOUT_LONG_VP + 32 * 9, 32)), "N/A") << "no tun0 here";
        EXPECT_TRUE(log.contains(std::string("wifi_mac:[") + c.mac + "]"));
    }
    // Shown only on the about page, logged on it only.
    iface_tick t{};
    iface_tick_copy_text(t.cat1_imei, sizeof t.cat1_imei, "999");
    log.clear();
    tick(t, PAGE_11_SET_SYSTEM);
    EXPECT_FALSE(log.contains("imei_4g"));
    // The field still shows the number of the last case above, not 999, so a tick on another page
    // writes nothing here.
    EXPECT_EQ(trimmed(text(ABOUT_LONG_VP + 32 * 6, 32)), "1234567890123456");
}

TEST_F(About, SystemInformation) {
    root.write("etc/os-release", "ID=cabinetos\nVERSION=\"2.1\"\n");
    root.write("proc/version", "Linux version 5.10.160-rt (builder@host) #1 SMP\n");
    root.write("proc/stat", "cpu  100 0 100 800 0 0 0 0 0 0\n");
    // Used memory is 1000 - 250 - 0 - 0 = 750 of 1000 kB, hence the 75.00% below.
    root.write("proc/meminfo", "MemTotal: 1000 kB\nMemFree: 250 kB\nBuffers: 0 kB\nCached: 0 kB\n");
    root.write("proc/net/route", default_route("wlan0"));
    root.write("commands/df.out", "42\n");
    struct Case {
        const char* host;
        const char* uptime;
        const char* host_shown;
        const char* uptime_shown;
        const char* rom;
    };
    // The first name is cut to 15 characters, which leaves room for the terminator. The uptimes
    // lie around the day limit: 86340 s is 23 h 59 min and has no day part, 86400 s is exactly one
    // day, and 90061 s is one day, one hour, one minute and a second that is not shown. Names
    // beginning with M41 get two storage figures instead of one.
    const std::vector<Case> cases = {
        {"cabinet-with-a-long-name", "86340.5 100.0\n", "cabinet-with-a-", "23时59分", "42.00%"},
        {"M41-Hub", "86400.0 1.0\n", "M41-Hub", "01天00时00分", "M:42.0% O:42.0%"},
        {"M41max", "90061 1\n", "M41max", "01天01时01分", "M:42.0% O:42.0%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        root.write("etc/hostname", std::string(c.host) + "\n");
        root.write("proc/uptime", c.uptime);
        // Reading the recorded commands also drops them, so the check at the end of the loop sees
        // only what this key press ran.
        commands();
        settings_key(PAGE_14_ABOUT, 36);
        EXPECT_EQ(panel->page(), PAGE_16_SYSTEM_INFO);
        EXPECT_EQ(text(SYS_INFO_MODEL_VP, 16), c.host_shown);
        EXPECT_EQ(text(SYS_INFO_RUN_TIME_VP, 16), c.uptime_shown);
        EXPECT_EQ(text(SYS_INFO_ROM_VP, 16), c.rom);
        // The counters in proc/stat stay the same through the whole test, so there is no change to
        // take a load from. The totals alone would give 20% (200 of 1000).
        EXPECT_EQ(text(SYS_INFO_CPU_VP, 16), "0.00%");
        EXPECT_EQ(text(SYS_INFO_RAM_VP, 16), "75.00%");
        EXPECT_EQ(text(SYS_INFO_NET_USER_VP, 16), "wlan0");
        EXPECT_EQ(text(SYS_INFO_ETH_MAC_VP, 32), eth0_mac_or("N/A"));
        EXPECT_EQ(text(SYS_INFO_SOFTWARE_VP, 32), util_get_qtxdevice_version());
        // The builder and build number after the release are left off.
        EXPECT_EQ(text(SYS_INFO_KERNEL_VP, 32), "Linux version 5.10.160-rt");
        EXPECT_EQ(text(SYS_INFO_FILESYSTEM_VP, 32), "cabinetos 2.1");
        // Both sides are truth values: the root file system is asked about exactly when the host
        // name begins with M41.
        EXPECT_EQ(commands().find("df -P / ") != std::string::npos, std::string(c.host).rfind("M41", 0) == 0);
    }

    // Without the board files every figure has its fallback.
    for (const char* f : {"etc/hostname", "proc/version", "proc/net/route"}) std::remove(root.file(f).c_str());
    log.clear();
    display_about_info();
    sync();
    EXPECT_EQ(text(SYS_INFO_MODEL_VP, 16), "N/A");
    EXPECT_EQ(text(SYS_INFO_KERNEL_VP, 32), "N/A");
    EXPECT_EQ(text(SYS_INFO_NET_USER_VP, 16), "N/A");
    // The list must match exactly: the missing host name and kernel version are logged as errors,
    // the missing route file is not.
    EXPECT_EQ(log.texts(spdlog::level::err), (std::vector<std::string>{"fsu_model empty", "kernel_version empty"}));

    // While the page is shown the tick refreshes it.
    root.write("etc/hostname", "refreshed\n");
    tick(iface_tick{}, PAGE_16_SYSTEM_INFO);
    EXPECT_EQ(text(SYS_INFO_MODEL_VP, 16), "refreshed");
}

// Gives each test one row in each of the four tables and an empty record of commands and frames,
// so whatever a test finds afterwards comes from its own keys and codes. The log folder is the
// test's own as well.
class Maintenance : public SettingsPages {
protected:
    void SetUp() override {
        SettingsPages::SetUp();
        // A fatal assertion in the base class only returns from its own SetUp(), so without this
        // check the code below would go on with databases that may not be there.
        if (HasFatalFailure()) return;
        // An alert as the host writes it into its own table.
        auto main = folder.open(folder.main_file());
        const auto& alerts = storage::table_of<qtxdevice_alert>();
        SQLite::Statement st(*main, alerts.insert_all);
        qtxdevice_alert alert;
        alerts.insert(*main, st, alert);
        wmb_data_management run;
        db().ManageAddEvent(run);
        wmb_device_history sample;
        db().HistoryAddEvent(sample);
        wmb_device_history_vector vector;
        db().HistoryVectorAddEvent(vector);
        commands();
        panel->clear_frames();
    }
    // Rows left in the alert, run-record, history and history-vector tables.
    std::vector<int> counts() {
        // Three tables are counted in the history file itself, the alerts through db(). The order
        // of the result is the one the expected lists use: alerts, runs, history, vectors.
        auto history = folder.open(folder.history_file());
        auto count = [&](const char* table) {
            return history->execAndGet(std::string("SELECT COUNT(*) FROM ") + table).getInt();
        };
        return {db().AlertGetAllNum(), count("wmb_data_management"), count("wmb_device_history"),
                count("wmb_device_history_vector")};
    }
    void code(uint32_t value) { number_on(PAGE_14_ABOUT, SERVICE_CODE_VP, value); }
    // The names in a folder, sorted; none when it is not there.
    static std::vector<std::string> entries(const std::string& folder) {
        std::vector<std::string> names;
        std::error_code ec;
        // With an error code given, a folder that cannot be opened yields an empty range instead
        // of an exception. An empty result therefore does not tell an empty folder from a missing
        // one.
        for (const auto& e : std::filesystem::directory_iterator(folder, ec)) names.push_back(e.path().filename());
        // The order of a directory iteration is unspecified.
        std::sort(names.begin(), names.end());
        return names;
    }
    // The plug-in's log folder lies beside its working directory: a folder of the test's own.
    TempDir work;
    // Has to stay below work: it needs that folder's path when it is built, and being destroyed
    // first it is gone before the folder is.
    CwdScope cwd{work.path()};
};

TEST_F(Maintenance, ClearKeyEmptiesTheTablesAndTheFolders) {
    // The folders as a cabinet has them; a link in the data folder points outside them all.
    TempDir outside;
    outside.write("kept.txt", "not the cabinet's");
    work.write("logs/discharger2025.1.log", "old lines\n");
    root.write("opt/QTXDevice/logs/host.log", "host lines\n");
    root.write("opt/data/20250307140509T0073.CDY", "exported");
    root.write("opt/data/.20250307140509T0073.CDY.0123456789abcdef.tmp", "left by a power cut");
    root.write("opt/data/old/20240101000000T0010.CDY", "exported");
    // A recursive delete that followed this link would empty the outside folder, which the check
    // of kept.txt would show.
    std::filesystem::create_directory_symlink(outside.path(), root.file("opt/data/elsewhere"));
    // Confirms the starting rows, so that the zeros below mean cleared and not never filled.
    ASSERT_EQ(counts(), (std::vector<int>{1, 1, 1, 1}));

    panel->set_page(PAGE_16_SYSTEM_INFO);
    key(KEY_SET_SYS_INFO_VP, 1);
    EXPECT_EQ(counts(), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(commands(), "") << "no shell";
    EXPECT_TRUE(entries(work.file("logs")).empty());
    EXPECT_TRUE(entries(root.file("opt/QTXDevice/logs")).empty());
    EXPECT_TRUE(entries(root.file("opt/data")).empty());
    EXPECT_EQ(outside.read("kept.txt"), "not the cabinet's") << "the link is removed, not followed";
    // The order is part of the check: each table reports its start and its success before the next
    // begins, and the folders follow with one common result.
    EXPECT_EQ(popup_texts(),
              (std::vector<std::string>{
                  "   系统正在清除Alert数据库...", "   数据库清除成功...", "   系统正在清除DataManagement数据库...",
                  "   数据库清除成功...", "   系统正在清除DeviceHistory数据库...", "   数据库清除成功...",
                  "   系统正在清除DeviceVectorHistory数据库...", "   数据库清除成功...",
                  "   系统正在清除内部日志文件...", "   系统正在清除内部存储导出的数据...", "   清除存储成功..."}));
}

TEST_F(Maintenance, AFolderThatCannotBeEmptiedIsReported) {
    // A plain file in the folder's place makes the emptying fail in a way that does not depend on
    // the user's rights.
    root.write("opt/data", "a file where the data folder should be");
    panel->set_page(PAGE_16_SYSTEM_INFO);
    key(KEY_SET_SYS_INFO_VP, 1);
    EXPECT_EQ(counts(), (std::vector<int>{0, 0, 0, 0})) << "the tables are cleared all the same";
    EXPECT_EQ(popup(), "   清除存储失败...");
    ASSERT_EQ(log.texts(spdlog::level::err).size(), 1u);
    // rfind with position 0 is a test for the beginning only, so the wording that follows the path
    // is left open.
    EXPECT_EQ(log.texts(spdlog::level::err)[0].rfind("clear storage: " + root.file("opt/data"), 0), 0u);
}

TEST_F(Maintenance, RestartRebootBackAndUnknownKeys) {
    struct Case {
        uint16_t key;
        const char* command;
        const char* popup;
        uint16_t page;
    };
    const std::vector<Case> cases = {
        {2, "/opt/script/kill-qtx.sh\n", "   系统正在软重启...", PAGE_16_SYSTEM_INFO},
        {3, "reboot\n", "   系统正在硬重启...", PAGE_16_SYSTEM_INFO},
        {0, "", "", PAGE_14_ABOUT},
        {4, "", "", PAGE_16_SYSTEM_INFO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // Back to the system page for each case, because key 0 leaves it.
        dwin_run(PAGE_16_SYSTEM_INFO);
        clear_popup();
        log.clear();
        key(KEY_SET_SYS_INFO_VP, c.key);
        EXPECT_EQ(commands(), c.command);
        EXPECT_EQ(popup(), c.popup);
        EXPECT_EQ(panel->page(), c.page);
        // Only the unknown key 4 logs an error; it runs nothing, shows no popup and keeps the
        // page.
        EXPECT_EQ(log.texts(spdlog::level::err).size(), c.key == 4 ? 1u : 0u);
    }
    EXPECT_EQ(counts(), (std::vector<int>{1, 1, 1, 1})) << "nothing cleared";
}

TEST_F(Maintenance, ServiceCodes) {
    struct Case {
        uint32_t code;
        bool armed;
        uint16_t page;
        const char* command;
        std::vector<int> counts;
        const char* warning;
    };
    // The cases share the tables, so the one that clears them has to come last or the counts of
    // those after it would fail. The access code needs arming, while reboot and clearing work
    // without it. The entry with 0x10000 added shows that only the low 16 bits of the number
    // count.
    const std::vector<Case> cases = {
        {service_code::kBackendAccess, false, PAGE_14_ABOUT, "", {1, 1, 1, 1}, "num input backend key error :0 0 0 0"},
        {service_code::kBackendAccess, true, PAGE_21_BACKEND_DEV_TYPE, "", {1, 1, 1, 1}, nullptr},
        {service_code::kRestartSoftware, true, PAGE_14_ABOUT, "/opt/script/kill-qtx.sh\n", {1, 1, 1, 1}, nullptr},
        {service_code::kReboot, false, PAGE_14_ABOUT, "reboot\n", {1, 1, 1, 1}, nullptr},
        {12345, true, PAGE_14_ABOUT, "", {1, 1, 1, 1}, "num input backend password error"},
        {service_code::kBackendAccess + 0x10000, true, PAGE_21_BACKEND_DEV_TYPE, "", {1, 1, 1, 1}, nullptr},
        // Last: the alerts, the run records with their samples and the history, and no folder.
        {service_code::kClearDatabases, false, PAGE_14_ABOUT, "", {0, 0, 0, 0}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        dwin_run(PAGE_14_ABOUT);
        if (c.armed) arm();
        log.clear();
        code(c.code);
        EXPECT_EQ(panel->page(), c.page);
        EXPECT_EQ(commands(), c.command);
        EXPECT_EQ(counts(), c.counts);
        // A case without a warning expects an empty list, so an unexpected warning fails it too.
        EXPECT_EQ(log.texts(spdlog::level::warn),
                  c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{});
        // Holds after every code, right or wrong, armed before or not: one arming serves for one
        // entry.
        EXPECT_EQ(std::vector<uint8_t>(key_bs_flag, key_bs_flag + 4), std::vector<uint8_t>(4, 0)) << "disarmed";
        EXPECT_FALSE(log.contains(std::to_string(service_code::kBackendAccess))) << "the code is not logged";
        if (c.code == 12345) {
            EXPECT_FALSE(log.contains("12345")) << "nor a mistyped code";
        }
    }
}

TEST_F(Maintenance, CodesAreSettingsWithTheirDefaults) {
    // The first entry stores every default, so that a service can see and change them.
    code(12345);
    EXPECT_EQ(db().ConfigGetKey("service_code_backend"), std::to_string(service_code::kBackendAccess));
    EXPECT_EQ(db().ConfigGetKey("service_code_network"), std::to_string(service_code::kOpenNetworkPage));

    // From here 12345, refused until now, is the access code, and the default is refused even when
    // armed.
    ASSERT_TRUE(db().ConfigSetKey("service_code_backend", "12345"));
    dwin_run(PAGE_14_ABOUT);
    arm();
    log.clear();
    code(service_code::kBackendAccess);
    EXPECT_EQ(panel->page(), PAGE_14_ABOUT);
    EXPECT_EQ(log.texts(spdlog::level::warn), std::vector<std::string>{"num input backend password error"})
        << "a mistyped code is logged without its value";
    // The refused entry above has used up the arming, so the right code needs a new one.
    arm();
    code(12345);
    EXPECT_EQ(panel->page(), PAGE_21_BACKEND_DEV_TYPE);

    // A setting that is no code keeps the default working.
    for (const char* bad : {"abc", "70000", "-1", "27x"}) {
        SCOPED_TRACE(bad);
        // No digits, above the 16-bit limit of 65535, negative, and digits with a letter behind
        // them: each is rejected as a whole, so "27x" is not read as 27.
        ASSERT_TRUE(db().ConfigSetKey("service_code_reboot", bad));
        dwin_run(PAGE_14_ABOUT);
        log.clear();
        code(service_code::kReboot);
        EXPECT_EQ(commands(), "reboot\n");
        EXPECT_TRUE(log.contains("service code setting service_code_reboot is no code, the default is used"));
    }
}

TEST_F(Maintenance, BackendCodeNeedsTheExactArming) {
    for (auto counts : {std::make_pair(2, 2), std::make_pair(3, 3), std::make_pair(4, 2)}) {
        // Names the pair in a failure: 22, 33 or 42.
        SCOPED_TRACE(counts.first * 10 + counts.second);
        dwin_run(PAGE_14_ABOUT);
        arm(counts.first, counts.second);
        code(service_code::kBackendAccess);
        EXPECT_EQ(panel->page(), PAGE_14_ABOUT);
    }
    // Arming and then any other code: the next access code needs a new arming.
    arm();
    // Spends the arming on a code that is not the access code, so the correct one right after it
    // is refused.
    code(1);
    code(service_code::kBackendAccess);
    EXPECT_EQ(panel->page(), PAGE_14_ABOUT);
    arm();
    code(service_code::kBackendAccess);
    EXPECT_EQ(panel->page(), PAGE_21_BACKEND_DEV_TYPE);
    EXPECT_EQ(panel->word(BKD_TYPE_ICON_VP + E_DEVICE_MODEL_MULTI_CHG), 1);

    log.clear();
    // Called directly with another register: the value is the access code, yet the only warning is
    // the one that names the register.
    num_input_backend_callback(0x5EF1, service_code::kBackendAccess);
    EXPECT_EQ(log.texts(spdlog::level::warn), std::vector<std::string>{"num input backend reg error :0x5ef1"});
}

TEST_F(Maintenance, NetworkCodeOpensAFreshNetworkPage) {
    // Starts from the stored settings, so only the fields set below differ from them.
    set_system_data s = stored_system();
    std::snprintf(s.wifi_ssid, sizeof s.wifi_ssid, "yard-ap");
    std::snprintf(s.wifi_pwd, sizeof s.wifi_pwd, "hunter22-long");
    std::snprintf(s.eth_port, sizeof s.eth_port, "502");
    s.eth_enable = 0;
    s.eth_dhcp = 0;
    ASSERT_TRUE(iface_save_system(s));
    code(service_code::kOpenNetworkPage);
    EXPECT_EQ(panel->page(), PAGE_12_SET_NETWORK);
    EXPECT_EQ(text(NET_WIFI_SSID_VP, 32), "yard-ap");
    // Eight asterisks stand for a password of 13 characters.
    EXPECT_EQ(text(NET_WIFI_PSSWD_VP, 32), "********") << "a mask that does not tell the length";
    EXPECT_EQ(text(NET_RJ45_IP_VP, 16), "192.168.1.100") << "Ethernet off: the stored address";
    EXPECT_EQ(text(NET_RJ45_PORT_VP, 16), "502");
    EXPECT_EQ(set_system.get().eth_enable, 0) << "the settings in use are shown";
    // The check above covers one field; this one searches the raw bytes of every frame the panel
    // holds, so the password may not travel to any other address either.
    for (const auto& f : panel->frames())
        EXPECT_EQ(std::string(f.begin(), f.end()).find("hunter22-long"), std::string::npos) << hex(f);
}

}  // namespace
