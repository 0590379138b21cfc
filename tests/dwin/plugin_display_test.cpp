// The real plug-in, loaded by the test host with the panel emulator on its board root: the
// display thread opens the panel port and the tick thread's records reach the dispatch,
// each one costing the page read the panel answers and showing the clock on the main menu.
// Without a panel (no port, or a port on which nothing answers) the display starts all the
// same, and a panel that comes later is drawn; so is a panel that comes back, and a damaged
// reply costs no wait.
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

// The end of what the plug-in printed, where a failure shows.
std::string console_end(const std::string& console) {
    return console.substr(console.size() > 20000 ? console.size() - 20000 : 0);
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

// Within this of answering again a panel that came late, or came back, is drawn.
constexpr seconds kDrawnWithin{5};
// A key answered at once: far below the two seconds a read waits for an answer that does not
// come, which a damaged reply would cost if it did not end the read.
constexpr milliseconds kAtOnce{1000};

constexpr uint16_t kMainKey = 0x51FF;      // main menu; key 1 opens the channels page
constexpr uint16_t kChannelsKey = 0x90FF;  // channels page; key 0 goes home
constexpr uint16_t kChannelsPage = 64;

// Inside the child: the milliseconds from `since` to now.
long long ms_since(Clock::time_point since) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - since).count();
}

// A reply to the page read that names another address or carries another count ends that
// read as failed at once: the key being dispatched goes to the page shown before, and so does
// the next.
TEST_F(PluginDisplay, ADamagedPageReplyEndsItsReadAtOnceAndTheKeysAreAnswered) {
    const auto result =
        run([this] { return std::make_unique<PanelEmulator>(board.path()); },
            [](std::unique_ptr<PanelEmulator>& panel) {
                if (!panel->wait_until([&] { return shows_start_screen(*panel); }, kStartMargin))
                    return std::string("no start screen\n");
                struct Case {
                    const char* why;
                    PanelEmulator::ReplyDamage how;
                };
                std::string report;
                for (const Case& c : {Case{"address", PanelEmulator::ReplyDamage::address},
                                      Case{"count", PanelEmulator::ReplyDamage::count}}) {
                    const std::string failed_text = "The dwin read page \33[32mfailed";
                    const size_t failed_before = occurrences(console_so_far(), failed_text);
                    const size_t first = panel->frame_count();
                    panel->damage_replies(0x0014, c.how);
                    const auto pressed = Clock::now();
                    panel->press_key(kMainKey, 1);
                    const bool moved = panel->wait_until([&] { return panel->page() == kChannelsPage; }, kEventually);
                    const long long key_ms = ms_since(pressed);
                    // The damage lasts until a tick has shown the clock: each frame dispatched
                    // meanwhile cost one read, and no damaged reply was dispatched in its turn to
                    // ask for the next one.
                    panel->wait_frames(
                        [&](const std::vector<Bytes>& f) {
                            return std::any_of(f.begin() + static_cast<long>(std::min(first, f.size())), f.end(),
                                               is_clock_write);
                        },
                        kEventually);
                    const auto since = panel->frames_from(first);
                    const auto page_reads = std::count_if(since.begin(), since.end(), is_page_read);
                    const bool failed = occurrences(console_so_far(), failed_text) > failed_before;
                    const std::string reads = !failed           ? "no failed read"
                                              : page_reads < 20 ? "reads failed"
                                                                : std::to_string(page_reads) + " reads";

                    panel->damage_replies(0x0014, PanelEmulator::ReplyDamage::none);
                    const auto next = Clock::now();
                    panel->press_key(kChannelsKey, 0);
                    const bool home = panel->wait_until([&] { return panel->page() == 1; }, kEventually);
                    const long long next_ms = ms_since(next);
                    report += std::string(c.why) + ": " + reads + ", key " +
                              (moved && key_ms < kAtOnce.count() ? "at once" : std::to_string(key_ms) + " ms") +
                              ", next key " +
                              (home && next_ms < kAtOnce.count() ? "at once" : std::to_string(next_ms) + " ms") + "\n";
                }
                return report;
            },
            seconds(120));
    ASSERT_TRUE(result.created) << result.error;
    EXPECT_EQ(result.report,
              "address: reads failed, key at once, next key at once\n"
              "count: reads failed, key at once, next key at once\n")
        << console_end(result.console);
    // No read waited for an answer, and the panel was never taken for away.
    EXPECT_EQ(result.console.find("rx_len"), std::string::npos);
    EXPECT_EQ(result.console.find("DWIN panel does not answer"), std::string::npos);
}

// A port on which nothing answers at start: the first read goes unanswered, the link asks
// once a second, and a panel switched on ten seconds after start is drawn at its first answer.
TEST_F(PluginDisplay, APanelSwitchedOnTenSecondsAfterStartIsDrawnWithinFiveSeconds) {
    const auto result = run(
        [this] {
            auto panel = std::make_unique<PanelEmulator>(board.path());
            panel->switch_off(seconds(10));
            return panel;
        },
        [](std::unique_ptr<PanelEmulator>& panel) {
            std::string report;
            if (!console_shows("dwin_app_main init over", kStartMargin))
                return std::string("the start-up did not end\n");
            report += "started\n";
            if (!panel->wait_until([&] { return panel->switched_on(); }, seconds(60))) return report + "still off\n";
            const auto on = Clock::now();
            const bool drawn = panel->wait_until([&] { return shows_start_screen(*panel); }, kEventually);
            const long long drawn_ms = ms_since(on);
            report += drawn && drawn_ms < 1000 * kDrawnWithin.count()
                          ? "drawn within 5 s\n"
                          : "drawn after " + std::to_string(drawn_ms) + " ms\n";
            return report;
        },
        seconds(120));
    ASSERT_TRUE(result.created) << result.error;
    EXPECT_EQ(result.report, "started\ndrawn within 5 s\n") << result.console.substr(0, 6000);
    EXPECT_NE(result.console.find("DWIN panel does not answer"), std::string::npos);
    EXPECT_EQ(result.console.find("serial port is not open"), std::string::npos);
}

// Switched off for eight seconds while it shows the main menu, then touched as it comes back
// blank: it is drawn again from what it showed, and the touch (the channels key) is acted on.
TEST_F(PluginDisplay, APanelOffForEightSecondsAndTouchedWhileComingBackIsDrawnWithinFiveSeconds) {
    const auto result = run([this] { return std::make_unique<PanelEmulator>(board.path()); },
                            [](std::unique_ptr<PanelEmulator>& panel) {
                                if (!panel->wait_until([&] { return shows_start_screen(*panel); }, kStartMargin))
                                    return std::string("no start screen\n");
                                panel->switch_off(seconds(8));
                                if (!panel->wait_until([&] { return panel->switched_on(); }, seconds(60)))
                                    return std::string("still off\n");
                                const auto on = Clock::now();
                                panel->press_key(kMainKey, 1);
                                const std::string idle = gbk_from_utf8("待机状态");
                                const bool drawn = panel->wait_until(
                                    [&] {
                                        return panel->page() == kChannelsPage && panel->text(0x9000, 16) == idle &&
                                               panel->text(0x9010, 16) == idle && panel->text(0x9020, 16) == idle;
                                    },
                                    kEventually);
                                const long long drawn_ms = ms_since(on);
                                return drawn && drawn_ms < 1000 * kDrawnWithin.count()
                                           ? std::string("drawn within 5 s with the touch\n")
                                           : "drawn after " + std::to_string(drawn_ms) + " ms (" +
                                                 (drawn ? "with" : "without") + " the touch)\n";
                            },
                            seconds(120));
    ASSERT_TRUE(result.created) << result.error;
    EXPECT_EQ(result.report, "drawn within 5 s with the touch\n") << console_end(result.console);
    EXPECT_NE(result.console.find("DWIN panel does not answer"), std::string::npos);
}

}  // namespace
