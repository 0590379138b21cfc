// The real plug-in, loaded by the test host with the panel emulator on its board root: the
// display thread opens the panel port and the tick thread's records reach the dispatch,
// each one costing the page read the panel answers and showing the clock on the main menu.
#include <algorithm>
#include <string>
#include <vector>

#include "panel_link.h"
#include "support/test_databases.h"

namespace {

TEST(PluginDisplay, TickRecordsAreDispatchedOnceASecond) {
    TempDir work;
    create_test_databases(work.path());
    TempDir board;
    PanelEmulator panel(board.path());
    panel.set_page(1);
    PluginRunOptions options;
    options.plugin_path = KORVANE_PLUGIN_PATH;
    options.workdir = work.path();
    options.board_root = board.path();
    options.call_start = true;
    options.timeout = std::chrono::seconds(20);
    const auto result = run_plugin(DeviceList(), options, [](PluginContext&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(3300));
        return std::string("ran");
    });
    ASSERT_TRUE(result.created) << result.error << "\n" << result.console;
    EXPECT_EQ(result.report, "ran");
    EXPECT_NE(result.console.find("DWIN 使用串口:" + panel.link_path()), std::string::npos) << result.console;
    EXPECT_NE(result.console.find("DWIN 使用波特率:115200"), std::string::npos);
    EXPECT_NE(result.console.find("Welcome to the dwin"), std::string::npos);

    // The pages' start-up ends with the switch to the main menu. Ticks start about a second
    // after start and come once a second: two to four in 3.3 s, each dispatched after one
    // page read and each showing the clock on the main menu.
    const auto frames = panel.frames();
    const Bytes to_main = write_frame(0x0084, {0x5A01, 1});
    auto after_start = std::find(frames.begin(), frames.end(), to_main);
    ASSERT_NE(after_start, frames.end());
    std::vector<std::string> clocks;
    bool read_since_clock = false;
    for (auto f = after_start + 1; f != frames.end(); ++f) {
        if (is_page_read(*f)) read_since_clock = true;
        const bool clock = f->size() > 7 && (*f)[3] == 0x82 && (*f)[4] == 0x50 && (*f)[5] == 0x10 && (*f)[6] != 0;
        if (!clock) continue;
        EXPECT_TRUE(read_since_clock) << "a tick without its page read";
        read_since_clock = false;
        clocks.emplace_back(f->begin() + 6, f->end() - 1);
    }
    EXPECT_GE(clocks.size(), 2u);
    EXPECT_LE(clocks.size(), 4u);
    EXPECT_TRUE(std::is_sorted(clocks.begin(), clocks.end()));
    EXPECT_EQ(std::adjacent_find(clocks.begin(), clocks.end()), clocks.end()) << "two ticks in one second";
    // No widget takes 0xF100 yet, and an internal address passes without a message.
    EXPECT_EQ(result.console.find("no find widget"), std::string::npos);
}

}  // namespace
