// The real plug-in, loaded by the test host with the panel emulator on its board root: the
// display thread opens the panel port and the tick thread's records reach the dispatch,
// each one costing the page read the panel answers.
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
    ASSERT_TRUE(result.created) << result.error;
    EXPECT_EQ(result.report, "ran");
    EXPECT_NE(result.console.find("DWIN 使用串口:" + panel.link_path()), std::string::npos) << result.console;
    EXPECT_NE(result.console.find("DWIN 使用波特率:115200"), std::string::npos);
    EXPECT_NE(result.console.find("Welcome to the dwin"), std::string::npos);

    // Ticks start about a second after start and come once a second: two to four in 3.3 s,
    // each dispatched after one page read, and nothing else goes to the panel.
    const auto frames = panel.frames();
    size_t page_reads = 0;
    for (const auto& f : frames) page_reads += is_page_read(f) ? 1 : 0;
    EXPECT_GE(page_reads, 2u);
    EXPECT_LE(page_reads, 4u);
    EXPECT_EQ(page_reads, frames.size()) << hex(frames.empty() ? Bytes{} : frames.back());
    // No widget takes 0xF100 yet, and an internal address passes without a message.
    EXPECT_EQ(result.console.find("no find widget"), std::string::npos);
}

}  // namespace
