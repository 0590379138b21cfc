// The real plug-in, loaded by the test host with the panel emulator on its board root: the
// display thread opens the panel port and the tick thread's records reach the dispatch,
// each one costing the page read the panel answers and showing the clock on the main menu.
// Without a panel (no port, or a port on which nothing answers) the display starts all the
// same, and a panel that comes later is drawn.
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "panel_link.h"
#include "panel_text.h"
#include "support/test_databases.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// Inside the child: what the plug-in printed so far.
std::string console_so_far() {
    std::ifstream in("console.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

size_t occurrences(const std::string& text, const std::string& fragment) {
    size_t n = 0;
    for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + fragment.size())) ++n;
    return n;
}

// Inside the child: waits until the console shows the text.
bool console_shows(const std::string& text, milliseconds timeout) {
    const auto until = Clock::now() + timeout;
    while (console_so_far().find(text) == std::string::npos) {
        if (Clock::now() >= until) return false;
        std::this_thread::sleep_for(milliseconds(10));
    }
    return true;
}

bool is_clock_write(const Bytes& f) {
    return f.size() > 7 && f[3] == 0x82 && f[4] == 0x50 && f[5] == 0x10 && f[6] != 0;
}

class PluginDisplay : public ::testing::Test {
protected:
    PluginDisplay() { create_test_databases(work.path()); }

    // Runs the plug-in. make_panel is called in the child before the plug-in is created (it
    // returns no panel for a cabinet without one); body plays the test in the child, from
    // just after start, and returns its report.
    PluginRunResult run(const std::function<std::unique_ptr<PanelEmulator>()>& make_panel,
                        const std::function<std::string(std::unique_ptr<PanelEmulator>&)>& body, seconds timeout) {
        std::unique_ptr<PanelEmulator> panel;  // made and used in the child only
        PluginRunOptions options = started_plugin(work.path(), board.path(), timeout);
        options.prepare = [&](JournalIo&) { panel = make_panel(); };
        return run_plugin(DeviceList(), options, [&](PluginContext&) { return body(panel); });
    }

    // Inside the child: the panel shows the main menu with the channels' state texts, which
    // the pages write once at start-up.
    static bool shows_start_screen(PanelEmulator& panel) {
        const std::string idle = gbk_from_utf8("待机状态");
        return panel.page() == 1 && panel.popup() == 0 && panel.text(0x9000, 16) == idle &&
               panel.text(0x9010, 16) == idle && panel.text(0x9020, 16) == idle;
    }

    TempDir work, board;
};

TEST_F(PluginDisplay, TickRecordsAreDispatchedOnceASecond) {
    const auto result = run(
        [this] {
            auto panel = std::make_unique<PanelEmulator>(board.path());
            panel->set_page(1);
            return panel;
        },
        [](std::unique_ptr<PanelEmulator>& panel) {
            // The pages' start-up ends with the switch to the main menu. Ticks start about a
            // second after start and come once a second, each dispatched after one page read
            // and each showing the clock on the main menu.
            const Bytes to_main = write_frame(0x0084, {0x5A01, 1});
            auto ticks_after_start = [&](const std::vector<Bytes>& frames) {
                auto at = std::find(frames.begin(), frames.end(), to_main);
                return at == frames.end() ? 0 : std::count_if(at, frames.end(), is_clock_write);
            };
            if (!panel->wait_frames([&](const std::vector<Bytes>& f) { return ticks_after_start(f) >= 3; },
                                    seconds(30)))
                return std::string("fewer than 3 ticks\n");
            const auto frames = panel->frames();
            std::vector<std::string> clocks;
            bool read_since_clock = false, each_after_read = true;
            for (auto f = std::find(frames.begin(), frames.end(), to_main) + 1; f != frames.end(); ++f) {
                if (is_page_read(*f)) read_since_clock = true;
                if (!is_clock_write(*f)) continue;
                each_after_read = each_after_read && read_since_clock;
                read_since_clock = false;
                clocks.emplace_back(f->begin() + 6, f->end() - 1);
            }
            std::string report;
            report += each_after_read ? "each tick after its page read\n" : "a tick without its page read\n";
            report += std::is_sorted(clocks.begin(), clocks.end()) ? "in order\n" : "out of order\n";
            report += std::adjacent_find(clocks.begin(), clocks.end()) == clocks.end() ? "one a second\n"
                                                                                       : "two ticks in one second\n";
            return report;
        },
        seconds(40));
    ASSERT_TRUE(result.created) << result.error;
    EXPECT_EQ(result.report, "each tick after its page read\nin order\none a second\n") << result.console;
    EXPECT_NE(result.console.find("DWIN 使用串口:" + board.file("dev/tolvexSP005")), std::string::npos)
        << result.console;
    EXPECT_NE(result.console.find("DWIN 使用波特率:115200"), std::string::npos);
    EXPECT_NE(result.console.find("Welcome to the dwin"), std::string::npos);
    // No widget takes 0xF100 yet, and an internal address passes without a message.
    EXPECT_EQ(result.console.find("no find widget"), std::string::npos);
}

// The start-up reaches its frame loop in a fraction of a second when nothing waits for the
// panel; 60 s is the margin of a loaded machine, far below what waiting out every write's
// attempts costs (minutes).
constexpr seconds kStartMargin{60};
// A panel is drawn again within moments of its first answer; the same margin.
constexpr seconds kDrawMargin{60};

TEST_F(PluginDisplay, StartsWithoutAPortAndDrawsThePanelWhenItIsConnected) {
    const auto result =
        run([] { return std::unique_ptr<PanelEmulator>(); },
            [this](std::unique_ptr<PanelEmulator>& panel) {
                std::string report;
                if (!console_shows("dwin_app_main init over", kStartMargin))
                    return std::string("the start-up did not end\n");
                report += "started\n";

                panel = std::make_unique<PanelEmulator>(board.path());
                if (!panel->wait_until([&] { return panel->answers() > 0; }, kDrawMargin))
                    return report + "the link never asked the panel\n";
                const auto answered = Clock::now();
                const bool drawn = panel->wait_until([&] { return shows_start_screen(*panel); }, kDrawMargin);
                report += drawn && Clock::now() - answered < kDrawMargin ? "drawn\n" : "not drawn\n";
                report +=
                    "not-open lines " + std::to_string(occurrences(console_so_far(), "serial port is not open")) + "\n";
                return report;
            },
            seconds(150));
    ASSERT_TRUE(result.created) << result.error;
    EXPECT_EQ(result.report, "started\ndrawn\nnot-open lines 1\n") << result.console.substr(0, 6000);
    EXPECT_NE(result.console.find("in SPDev open dc failed"), std::string::npos);
    EXPECT_NE(result.console.find("is open again"), std::string::npos);
}

// The first read nobody answers waits its whole time (about 50 s) before the link counts the
// panel as away; this test waits it out once.
TEST_F(PluginDisplay, StartsWithASilentPortAndDrawsThePanelOnceItAnswers) {
    const auto result = run(
        [this] {
            auto panel = std::make_unique<PanelEmulator>(board.path());
            panel->set_silent(true);
            return panel;
        },
        [](std::unique_ptr<PanelEmulator>& panel) {
            std::string report;
            if (!console_shows("dwin_app_main init over", kStartMargin))
                return std::string("the start-up did not end\n");
            report += "started\n";
            // The frame loop's first page read goes out; then a blank panel is connected.
            if (!panel->wait_frames(
                    [](const std::vector<Bytes>& f) { return std::any_of(f.begin(), f.end(), is_page_read); },
                    kStartMargin))
                return report + "no page read\n";
            panel->restart();
            panel->set_silent(false);
            if (!panel->wait_until([&] { return panel->answers() > 0; }, seconds(120)))
                return report + "the link never asked the panel again\n";
            const auto answered = Clock::now();
            const bool drawn = panel->wait_until([&] { return shows_start_screen(*panel); }, kDrawMargin);
            report += drawn && Clock::now() - answered < kDrawMargin ? "drawn\n" : "not drawn\n";
            return report;
        },
        seconds(240));
    ASSERT_TRUE(result.created) << result.error;
    EXPECT_EQ(result.report, "started\ndrawn\n") << result.console.substr(0, 6000);
    EXPECT_NE(result.console.find("DWIN panel does not answer"), std::string::npos);
    EXPECT_EQ(result.console.find("serial port is not open"), std::string::npos);
}

}  // namespace
