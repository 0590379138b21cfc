// The real libKorvane.so loaded the way the host loads it, in a child process.
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "plugin_process.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/test_databases.h"

namespace {

// Used both to end the wait inside the plugin run and in the assertion afterwards, so the two look
// for the same text.
constexpr const char* kNoSupplicant = "Failed to connect to wpa_supplicant control interface.";

std::string cabinet_path() { return std::string(KORVANE_SOURCE_DIR) + "/sim/cabinet.json"; }

// A file that cannot be opened gives an empty string, not an error, so a polling caller can start
// before the file exists.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(PluginLoad, CreateReadsTheDeviceListAndPrintsEachDevice) {
    TempDir work;
    create_test_databases(work.path());
    PluginRunOptions opt;
    opt.workdir = work.path();
    opt.board_root = work.path() + "/board";
    // The string returned by the callback comes back as r.report, which is how a fact seen inside
    // the plugin run reaches the assertions here.
    auto r = run_plugin(DeviceList::from_json_file(cabinet_path()), opt,
                        [](PluginContext& pc) { return std::string(pc.controller ? "controller" : "none"); });
    ASSERT_TRUE(r.created) << r.error << "\n" << r.console;
    EXPECT_EQ(r.report, "controller");
    EXPECT_NE(r.console.find("Korvane device_name:relay board data_id:1001\n"), std::string::npos) << r.console;
    EXPECT_NE(r.console.find("device_name:channel 3 module 1 data_id:1301\n"), std::string::npos);
    EXPECT_NE(r.console.find("Korvane.so init success ..."), std::string::npos);
    EXPECT_NE(r.console.find("充电仪型号: wmbcharger2 注册成功"), std::string::npos);
    // Nothing is written to the log file before start installs it.
    EXPECT_FALSE(std::ifstream(work.path() + "/logs/discharger2025.log").good());
}

TEST(PluginLoad, AModelTheFactoryRefusesDoesNotMakeCreateThrow) {
    TempDir work;
    create_test_databases(work.path());
    PluginRunOptions opt;
    opt.workdir = work.path();
    opt.board_root = work.path() + "/board";
    DeviceList d;
    // The refused model comes first on purpose of the check: device 6 must still be registered
    // after device 5 is turned down, so one bad entry does not end the loop over the list.
    d.charger(5, "wmbcharger3", 1, 40, 1, 10).charger(6, "wmbchargeryfy", 2, 40, 1, 20);
    auto r = run_plugin(d, opt, [](PluginContext&) { return std::string(); });
    ASSERT_TRUE(r.created) << r.error << r.console;
    EXPECT_NE(r.console.find("不支持的充电设备型号：wmbcharger3"), std::string::npos);
    EXPECT_NE(r.console.find("充电仪型号: wmbchargeryfy 注册成功"), std::string::npos);
}

TEST(PluginLoad, StartInstallsTheLoggerAndRunsTheThreads) {
    TempDir work;
    create_test_databases(work.path());
    PluginRunOptions opt;
    opt.workdir = work.path();
    opt.board_root = work.path() + "/board";
    opt.call_start = true;
    opt.timeout = std::chrono::seconds(60);
    auto r = run_plugin(DeviceList::from_json_file(cabinet_path()), opt, [](PluginContext& pc) {
        // Wait until the charger thread and the display thread have written their lines.
        const std::string log = pc.workdir + "/logs/discharger2025.log";
        // The two lines come from different threads and may appear in either order, so the wait
        // needs both. Returning earlier would let the assertions below read a log that is still
        // missing one of them.
        eventually([&] {
            spdlog::default_logger()->flush();  // the file sink flushes by itself on errors only
            const std::string text = read_file(log);
            return text.find("通道 3 有 1 个充电模块") != std::string::npos &&
                   text.find("Thread_DGUS_Function start") != std::string::npos;
        });
        return std::string();
    });
    ASSERT_TRUE(r.created) << r.error;
    const std::string log = read_file(work.path() + "/logs/discharger2025.log");
    EXPECT_NE(log.find("[info] === CC Logger initialized ==="), std::string::npos) << log;
    EXPECT_NE(log.find("[info] Thread_DGUS_Function start ..."), std::string::npos);
    EXPECT_NE(log.find("[debug] 总共 3 个通道，每组最多 5 个充电模块"), std::string::npos);
    // The total is the module count times the limit per module: 2 x 40 = 80 for channel 1, and 1 x
    // 40 = 40 for channel 3.
    EXPECT_NE(log.find("通道 1 有 2 个充电模块,单模块最大电流 40 总最大电流 80"), std::string::npos);
    EXPECT_NE(log.find("通道 3 有 1 个充电模块,单模块最大电流 40 总最大电流 40"), std::string::npos);
    // The file pattern has no colour codes; the console pattern does.
    EXPECT_EQ(log.find("\033["), std::string::npos);
}

TEST(PluginLoad, TheNetworkManagersStartNothingOnTheMachine) {
    TempDir work;
    create_test_databases(work.path());
    PluginRunOptions opt;
    opt.workdir = work.path();
    opt.board_root = work.path() + "/board";
    opt.call_start = true;
    opt.timeout = std::chrono::seconds(60);
    auto r = run_plugin(DeviceList::from_json_file(cabinet_path()), opt, [](PluginContext& pc) {
        // The worker threads, the Wi-Fi monitor among them, are running once it has tried the
        // control socket.
        eventually([&] { return read_file(pc.workdir + "/console.log").find(kNoSupplicant) != std::string::npos; });
        return std::string();
    });
    ASSERT_TRUE(r.created) << r.error;
    // No control socket under the board root: the Wi-Fi manager goes on without one.
    EXPECT_NE(r.console.find(kNoSupplicant), std::string::npos) << r.console;
    // The file must not exist at all; an empty one would fail too. If it does exist, its content
    // is printed with the failure.
    EXPECT_FALSE(std::ifstream(opt.board_root + "/commands.log").good()) << read_file(opt.board_root + "/commands.log");
}

TEST(PluginLoad, ExportsOnlyTheUnmangledEntries) {
    // The -D option lists the dynamic symbol table, and --defined-only drops the symbols the
    // library merely imports, leaving what it exports itself.
    const std::string cmd = std::string(KORVANE_NM) + " -D --defined-only " + KORVANE_PLUGIN_PATH;
    FILE* p = popen(cmd.c_str(), "r");
    // This catches only a failure to start the shell. If nm itself cannot run, the list stays
    // empty and the final comparison fails.
    ASSERT_NE(p, nullptr);
    std::vector<std::string> names;
    char line[512];
    while (fgets(line, sizeof line, p)) {
        std::istringstream s(line);
        std::string addr, type, name;
        // A defined symbol prints as address, type and name, so "0000000000001130 T create" yields
        // "create". Lines with fewer than three fields leave the name empty and are skipped.
        s >> addr >> type >> name;
        if (!name.empty()) names.push_back(name);
    }
    pclose(p);
    // Sorting makes the comparison independent of the order in which nm prints. The whole list is
    // compared, so an additional export, such as a mangled C++ name starting with _Z, fails the
    // test just as a missing entry does.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"calibrate_value", "create"}));
}

}  // namespace
