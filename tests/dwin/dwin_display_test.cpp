// The serial link: opening, what is held and queued, internal messages, the bounded queue
// and a receive that fails.
#include <atomic>
#include <cstring>

#include "panel_link.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"

namespace {

using DisplayTest = PanelLink;

Bytes take(DwinDisplay& d) {
    uint8_t* f = nullptr;
    uint16_t n = 0;
    if (!d.dwin_get_message(&f, &n)) return {};
    return Bytes(f, f + n);
}

TEST(DisplayOpen, RefusesBadArgumentsAndMissingPorts) {
    TempDir root;
    DwinConsoleCapture console;
    IoContextThread io;
    struct Case {
        const char* why;
        std::string port;
        unsigned baud;
        int result;
        const char* printed;
    };
    const std::vector<Case> cases = {
        {"no port name", "", 115200, -1, "DWIN 打开串口失败..."},
        {"baud rate not allowed", root.file("dev/none"), 14400, -2, "DWIN 波特率错误14400"},
        {"no such port", root.file("dev/none"), 115200, -3, "in SPDev open dc failed "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        console.clear();
        DwinDisplay d(io.context());
        EXPECT_EQ(d.dwin_ui_init(c.port, c.baud), c.result);
        EXPECT_NE(console.text().find(c.printed), std::string::npos) << console.text();
        EXPECT_FALSE(d.is_open());
    }
}

TEST_F(DisplayTest, OpenPrintsThePortAndASecondLibraryStartGivesSeven) {
    DwinDisplay second(io.context());
    EXPECT_EQ(second.dwin_ui_init(panel->link_path(), 9600), 7);
    EXPECT_NE(console.text().find("DWIN 使用串口:" + panel->link_path()), std::string::npos);
    EXPECT_NE(console.text().find("DWIN 使用波特率:9600"), std::string::npos);
    EXPECT_NE(console.text().find("The dwin lib initialized."), std::string::npos);
}

TEST_F(DisplayTest, AcknowledgementsAndPageRepliesAreHeldButNotQueued) {
    const Bytes ack = {0x5A, 0xA5, 0x03, 0x82, 0x4F, 0x4B};
    const Bytes page_reply = {0x5A, 0xA5, 0x06, 0x83, 0x00, 0x14, 0x01, 0x00, 0x03};
    const Bytes other_reply = {0x5A, 0xA5, 0x06, 0x83, 0x00, 0x15, 0x01, 0x00, 0x03};
    struct Case {
        const char* why;
        Bytes frame;
        bool queued;
    };
    for (const auto& c : std::vector<Case>{{"write acknowledgement", ack, false},
                                           {"page-id reply", page_reply, false},
                                           {"reply for another address", other_reply, true}}) {
        SCOPED_TRACE(c.why);
        const uint64_t before = display.stats().frames_received;
        panel->send_raw(c.frame);
        ASSERT_TRUE(
            display.wait_stats([&](const DwinLinkStats& s) { return s.frames_received > before; }, kEventually));
        uint8_t held[64] = {};
        uint16_t len = 0;
        ASSERT_EQ(display.Uart_Receive(held, &len, sizeof held), 0);
        EXPECT_EQ(Bytes(held, held + len), c.frame);
        EXPECT_EQ(display.Uart_Receive(held, &len, sizeof held), 2) << "taken once only";
        EXPECT_EQ(display.queued(), c.queued ? 1u : 0u);
        EXPECT_EQ(take(display), c.queued ? c.frame : Bytes{});
    }
}

TEST_F(DisplayTest, AReceiveThatWaitsReturnsAsSoonAsTheFrameHasCome) {
    uint8_t held[64] = {};
    uint16_t len = 0;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(display.Uart_Receive(held, &len, sizeof held, std::chrono::milliseconds(30)), 2);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(30)) << "nothing came: it waited";

    // A read whose reply comes late ends with the reply, not with its wait: the first wait
    // of five seconds is all it gets, and the panel answers after 100 ms.
    dwin_timing.recv_polls = 500;
    dwin_timing.recv_poll_ms = 10;
    dwin_timing.read_waits = 2;
    panel->set_reply_delay(std::chrono::milliseconds(100));
    panel->set_page(45);
    uint8_t page[2] = {};
    const auto t1 = std::chrono::steady_clock::now();
    ASSERT_EQ(dwin_var_read(0x0014, page, 1), RET_EOK);
    EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::seconds(5));
    EXPECT_EQ(page[1], 45);
    EXPECT_EQ(console.count("rx_len"), 0u);
}

TEST_F(DisplayTest, ReceiveCopiesNoMoreThanTheCallerHolds) {
    uint8_t dest[8];
    std::memset(dest, 0xEE, sizeof dest);
    uint16_t len = 99;
    EXPECT_EQ(display.Uart_Receive(dest, &len, sizeof dest), 2);
    EXPECT_EQ(len, 99);
    EXPECT_EQ(dest[0], 0xEE);

    const Bytes key = PanelEmulator::upload_frame(0x51FF, {3});
    panel->send_raw(key);
    ASSERT_TRUE(wait_queued(1));
    uint8_t small[5 + 1];
    small[5] = 0x77;  // guard
    ASSERT_EQ(display.Uart_Receive(small, &len, 5), 0);
    EXPECT_EQ(len, 5);
    EXPECT_EQ(Bytes(small, small + 5), Bytes(key.begin(), key.begin() + 5));
    EXPECT_EQ(small[5], 0x77);
}

TEST_F(DisplayTest, GluedAndSplitFramesReachTheQueueOneByOne) {
    const Bytes k1 = PanelEmulator::upload_frame(0x51FF, {1});
    const Bytes k2 = PanelEmulator::upload_frame(0x52FF, {2});
    const Bytes ack = {0x5A, 0xA5, 0x03, 0x82, 0x4F, 0x4B};
    Bytes glued = k1;
    glued.insert(glued.end(), ack.begin(), ack.end());
    glued.insert(glued.end(), k2.begin(), k2.end());
    panel->send_raw(glued);
    ASSERT_TRUE(wait_queued(2));
    EXPECT_EQ(take(display), k1);
    EXPECT_EQ(take(display), k2) << "operator input glued behind an acknowledgement is not lost";

    // The halves of a frame arrive one after the other: the link has taken the first before
    // the second is sent.
    FakeClock clock;
    auto received_bytes = [&](uint64_t n) {
        return display.wait_stats([n](const DwinLinkStats& s) { return s.bytes_received >= n; }, kEventually);
    };
    uint64_t bytes = display.stats().bytes_received;
    panel->send_raw(Bytes(k1.begin(), k1.begin() + 4));
    ASSERT_TRUE(received_bytes(bytes += 4));
    EXPECT_EQ(display.queued(), 0u);
    panel->send_raw(Bytes(k1.begin() + 4, k1.end()));
    ASSERT_TRUE(wait_queued(1));
    EXPECT_EQ(take(display), k1);
    bytes += k1.size() - 4;

    // A partial frame that waits too long is dropped; what follows still gets through.
    panel->send_raw(Bytes(k1.begin(), k1.begin() + 5));
    ASSERT_TRUE(received_bytes(bytes += 5));
    clock.advance(std::chrono::milliseconds(dwin_timing.partial_frame_ms + 1));
    Bytes rest(k1.begin() + 5, k1.end());
    rest.insert(rest.end(), k2.begin(), k2.end());
    panel->send_raw(rest);
    ASSERT_TRUE(received_bytes(bytes += rest.size()));
    // The count of bytes read may come before the frame cut from them reaches the queue.
    ASSERT_TRUE(wait_queued(1));
    EXPECT_EQ(take(display), k2) << "the stale half was dropped, not joined to what followed";
}

TEST_F(DisplayTest, APartialFrameWithinItsTimeIsJoined) {
    FakeClock clock;
    const Bytes k1 = PanelEmulator::upload_frame(0x51FF, {1});
    const uint64_t bytes = display.stats().bytes_received;
    panel->send_raw(Bytes(k1.begin(), k1.begin() + 5));
    ASSERT_TRUE(display.wait_stats([&](const DwinLinkStats& s) { return s.bytes_received >= bytes + 5; }, kEventually));
    clock.advance(std::chrono::milliseconds(dwin_timing.partial_frame_ms));
    panel->send_raw(Bytes(k1.begin() + 5, k1.end()));
    ASSERT_TRUE(wait_queued(1));
    EXPECT_EQ(take(display), k1);
}

TEST(DisplayInterface, BuildsTheInternalFrame) {
    IoContextThread io;
    DwinDisplay d(io.context());
    uint8_t record[246];
    for (size_t i = 0; i < sizeof record; ++i) record[i] = static_cast<uint8_t>(i);

    ASSERT_EQ(d.dwin_interface_send(0xF900, 0x9300, record, 42), 0);
    Bytes f = take(d);
    ASSERT_EQ(f.size(), 51u);
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 9), (Bytes{0x5A, 0xA5, 0x30, 0x83, 0xF9, 0x00, 0x15, 0x93, 0x00}));
    EXPECT_EQ(Bytes(f.begin() + 9, f.end()), Bytes(record, record + 42));

    ASSERT_EQ(d.dwin_interface_send(0xF100, 0, record, 114), 0);
    f = take(d);
    EXPECT_EQ(f[2], 114 + 6);
    EXPECT_EQ(f[6], 0x39);
    EXPECT_EQ(f[7], 0x00);
    EXPECT_EQ(f[8], 0x00);

    ASSERT_EQ(d.dwin_interface_send(0xF200, 1, record, 246), 0);
    EXPECT_EQ(take(d).size(), 255u);
    EXPECT_EQ(d.dwin_interface_send(0xF200, 1, record, 247), -1);
    EXPECT_EQ(d.dwin_interface_send(0xF200, 1, nullptr, 4), -1);
    EXPECT_EQ(d.queued(), 0u);
    EXPECT_EQ(d.dwin_hw_send(nullptr, 3), -1);
    EXPECT_EQ(d.dwin_sf_send(record, 0), -1);
}

TEST(DisplayInterface, MessagesFromSeveralThreadsKeepTheirOrder) {
    IoContextThread io;
    DwinDisplay d(io.context());
    constexpr int kThreads = 3, kEach = 100;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([&d, t] {
            for (uint16_t i = 0; i < kEach; ++i) {
                const uint16_t payload[2] = {static_cast<uint16_t>(t), i};
                d.dwin_interface_send(static_cast<uint16_t>(0xF000 + t), 1, payload, sizeof payload);
            }
        });
    for (auto& s : senders) s.join();
    std::vector<int> next(kThreads, 0);
    for (int n = 0; n < kThreads * kEach; ++n) {
        Bytes f = take(d);
        ASSERT_EQ(f.size(), 13u);
        uint16_t payload[2];
        std::memcpy(payload, f.data() + 9, sizeof payload);
        ASSERT_LT(payload[0], kThreads);
        EXPECT_EQ(payload[1], next[payload[0]]++);
    }
    EXPECT_EQ(next, std::vector<int>(kThreads, kEach));
}

TEST(DisplayQueue, FullQueueDropsInternalFramesBeforeOperatorInput) {
    FakeClock clock;
    LogCapture log;
    IoContextThread io;
    DwinDisplay d(io.context());
    const Bytes key = PanelEmulator::upload_frame(0x51FF, {1});
    const uint8_t tick[2] = {0, 0};

    ASSERT_EQ(d.dwin_hw_send(key.data(), static_cast<uint16_t>(key.size())), 0);
    for (size_t i = 1; i < DwinDisplay::kQueueLimit; ++i) d.dwin_interface_send(0xF100, 0, tick, sizeof tick);
    ASSERT_EQ(d.queued(), DwinDisplay::kQueueLimit);
    EXPECT_EQ(log.count("frame queue full"), 0u);

    // Full: the oldest internal frame goes, the operator's key stays at the front.
    const Bytes key2 = PanelEmulator::upload_frame(0x52FF, {2});
    d.dwin_hw_send(key2.data(), static_cast<uint16_t>(key2.size()));
    EXPECT_EQ(d.queued(), DwinDisplay::kQueueLimit);
    EXPECT_EQ(log.count("frame queue full"), 1u);
    EXPECT_EQ(take(d), key);

    // Only operator input left: the oldest of it goes. One warning a minute at most.
    while (d.queued()) take(d);
    for (size_t i = 0; i < DwinDisplay::kQueueLimit; ++i) d.dwin_hw_send(key.data(), static_cast<uint16_t>(key.size()));
    clock.advance(std::chrono::seconds(59));
    d.dwin_hw_send(key2.data(), static_cast<uint16_t>(key2.size()));
    EXPECT_EQ(log.count("frame queue full"), 1u);
    clock.advance(std::chrono::seconds(1));
    d.dwin_hw_send(key2.data(), static_cast<uint16_t>(key2.size()));
    EXPECT_EQ(log.count("frame queue full"), 2u);
    EXPECT_EQ(d.queued(), DwinDisplay::kQueueLimit);
    for (size_t i = 0; i < DwinDisplay::kQueueLimit - 2; ++i) EXPECT_EQ(take(d), key);
    EXPECT_EQ(take(d), key2);
    EXPECT_EQ(take(d), key2);
}

// A panel that sends to internal addresses keeps doing it: one line per address a minute
// at most, each later line with the number dropped since the last.
TEST(DisplayInternalAddress, PanelFramesForInternalAddressesAreCountedOnceAMinute) {
    FakeClock clock;
    LogCapture log;
    DwinConsoleCapture console;
    IoContextThread io;
    DwinDisplay d(io.context());
    auto from_panel = [&](uint16_t addr, int times) {
        const Bytes f = PanelEmulator::upload_frame(addr, {0});
        for (int i = 0; i < times; ++i) {
            d.dwin_hw_send(f.data(), static_cast<uint16_t>(f.size()));
            ASSERT_TRUE(d.dwin_ui_process_once());
        }
    };
    from_panel(0xF100, 3000);
    from_panel(0xF200, 2);
    EXPECT_EQ(log.count("internal address 0xF100"), 1u);
    EXPECT_EQ(log.count("internal address 0xF200"), 1u);

    clock.advance(std::chrono::seconds(59));
    from_panel(0xF100, 10);
    EXPECT_EQ(log.count("internal address 0xF100"), 1u);
    // Once the minute is over the counts are written, whether or not more frames come.
    clock.advance(std::chrono::seconds(1));
    from_panel(0xF100, 1);
    EXPECT_EQ(log.count("internal address 0xF100"), 2u);
    EXPECT_TRUE(log.contains("for the internal address 0xF100 dropped since the last line: 3009"));
    EXPECT_EQ(log.count("internal address 0xF200"), 2u);
    EXPECT_TRUE(log.contains("for the internal address 0xF200 dropped since the last line: 1"));
    clock.advance(std::chrono::seconds(60));
    d.dwin_ui_process_once();
    EXPECT_EQ(log.count("internal address 0xF100"), 3u);
    EXPECT_TRUE(log.contains("for the internal address 0xF100 dropped since the last line: 1"));
    clock.advance(std::chrono::seconds(120));
    d.dwin_ui_process_once();
    EXPECT_EQ(log.count("internal address"), 5u) << "nothing dropped since: no line";
    EXPECT_EQ(console.count("no find widget"), 0u);
}

TEST_F(DisplayTest, AFailedReceiveIsLoggedOnceAndTheReadRestarts) {
    LogCapture log;
    panel.reset();  // the panel's side of the line goes away: every read now fails
    EXPECT_TRUE(
        display.wait_stats([](const DwinLinkStats& s) { return s.receive_errors >= 3; }, std::chrono::seconds(10)));
    EXPECT_EQ(log.count("DWIN serial receive failed"), 1u);
}

}  // namespace

// The panel away and back: what the link does while it is not there, and how it draws the
// panel again once it answers.
class PanelAwayTest : public PanelLink {
protected:
    // Waits until the link is in the given state.
    bool state_becomes(DwinPanelState want, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return display.wait_stats([want](const DwinLinkStats& s) { return s.state == want; }, timeout);
    }
    // Runs the display loop until it has drawn the panel again once more.
    bool redrawn(unsigned before) {
        return run_display_until([&] { return display.stats().redraws > before; }, std::chrono::seconds(10));
    }
    // Fields on a user page, the page switch and the popup: what the redraw must bring back.
    void write_screen(uint16_t page_id, uint16_t first_word) {
        const uint16_t fields[3] = {first_word, static_cast<uint16_t>(first_word + 1),
                                    static_cast<uint16_t>(first_word + 2)};
        dwin_var_write(0x6000, fields, 3);
        dwin_system_jump(page_id);
        const uint8_t open_popup[] = {0x5A, 0xA5, 0x07, 0x82, 0x00, 0xE8, 0x5A, 0x01, 0x00, 0x2D};
        dwin_uart_send(open_popup, sizeof open_popup);
    }
    bool shows_screen(uint16_t page_id, uint16_t first_word) {
        return eventually(
            [&] {
                return panel->page() == page_id && panel->popup() == 45 &&
                       panel->words(0x6000, 3) == std::vector<uint16_t>{first_word,
                                                                        static_cast<uint16_t>(first_word + 1),
                                                                        static_cast<uint16_t>(first_word + 2)};
            },
            std::chrono::seconds(10));
    }
};

TEST_F(PanelAwayTest, ASilentPanelCostsOneReadAndIsDrawnAgainWhenItAnswers) {
    LogCapture log;
    FakeClock clock;  // every pause of a send retry is noted instead of slept
    const uint64_t frames = display.stats().frames_received;
    write_screen(12, 100);
    // Its three acknowledgements are in: they would count as the panel's answer to the read.
    ASSERT_TRUE(
        display.wait_stats([&](const DwinLinkStats& s) { return s.frames_received >= frames + 3; }, kEventually));
    panel->set_silent(true);
    uint8_t dest[2] = {0xEE, 0xEE};
    EXPECT_EQ(dwin_var_read(0x0014, dest, 1), RET_ERROR);
    EXPECT_EQ(console.count("rx_len:0"), dwin_timing.read_waits) << "the first unanswered read waits its whole time";
    EXPECT_EQ(display.panel_state(), DwinPanelState::absent);
    EXPECT_EQ(log.count("DWIN panel does not answer"), 1u);

    // Away: reads and writes fail at once, without waits, retries or frames to the panel.
    ASSERT_TRUE(panel->wait_frame_count(1, kEventually));
    const size_t seen = without_page_reads(panel->frames()).size();
    EXPECT_EQ(dwin_var_read(0x0014, dest, 1), RET_ERROR);
    EXPECT_EQ(console.count("rx_len:0"), dwin_timing.read_waits);
    write_screen(13, 200);
    EXPECT_EQ(dwin_system_jump(13), 1);
    EXPECT_TRUE(clock.sleeps().empty()) << "no send was retried";
    EXPECT_EQ(dest[0], 0xEE);
    // What the panel received meanwhile is only the link's own page reads.
    EXPECT_EQ(without_page_reads(panel->frames()).size(), seen);
    EXPECT_TRUE(panel->wait_frame_count(panel->frame_count() + 2, kEventually)) << "the link asks again";

    // The panel answers one of those page reads: it is drawn with what was written meanwhile.
    const unsigned redraws = display.stats().redraws;
    panel->set_silent(false);
    ASSERT_TRUE(state_becomes(DwinPanelState::present));
    ASSERT_TRUE(redrawn(redraws));
    EXPECT_TRUE(shows_screen(13, 200));
    EXPECT_EQ(log.count("DWIN panel answers"), 1u);
    EXPECT_EQ(dwin_var_read(0x0014, dest, 1), RET_EOK);
    EXPECT_EQ(dest[1], 13);
}

// The panel starts again between two reads and is touched at once: the next page read
// finds it at its boot page, the link draws it again, and the touch reaches the key of the
// page it showed.
TEST_F(PanelAwayTest, APanelBackAtItsBootPageIsDrawnAgainAndItsTouchIsKept) {
    LogCapture log;
    static std::vector<uint16_t> keys;
    keys.clear();
    dwin_button_create(dwin_page_create(12), 0x5CFF, [](uint16_t key) { keys.push_back(key); });
    write_screen(12, 100);
    ASSERT_TRUE(shows_screen(12, 100));
    panel->press_key(0x5CFF, 1);
    ASSERT_TRUE(run_display_until([] { return keys.size() == 1; }));

    const unsigned redraws = display.stats().redraws;
    panel->restart();
    panel->press_key(0x5CFF, 2);
    ASSERT_TRUE(redrawn(redraws));
    EXPECT_TRUE(shows_screen(12, 100));
    EXPECT_TRUE(run_display_until([] { return keys.size() == 2; }));
    EXPECT_EQ(keys, (std::vector<uint16_t>{1, 2}));
    EXPECT_EQ(display.panel_state(), DwinPanelState::present);
    EXPECT_EQ(log.count("DWIN panel shows its boot page instead of page 12"), 1u);

    // Drawn again, it shows the page again: further reads draw nothing more.
    panel->press_key(0x5CFF, 3);
    ASSERT_TRUE(run_display_until([] { return keys.size() == 3; }));
    EXPECT_EQ(display.stats().redraws, redraws + 1);
}

TEST_F(PanelAwayTest, AnUnpluggedPanelIsReopenedAndAFreshPanelShowsEverything) {
    LogCapture log;
    ErrorStreamCapture errors;
    write_screen(12, 100);
    ASSERT_TRUE(shows_screen(12, 100));

    // The adapter is pulled: the next write fails and closes the port, the ones after it fail
    // at once.
    panel->unplug();
    const uint16_t w = 7;
    EXPECT_EQ(dwin_var_write(0x6010, &w, 1), RET_ERROR);
    EXPECT_EQ(display.panel_state(), DwinPanelState::closed);
    EXPECT_FALSE(display.is_open());
    EXPECT_EQ(log.count("写操作失败"), 1u);
    write_screen(14, 300);
    uint8_t dest[2] = {};
    EXPECT_EQ(dwin_var_read(0x0014, dest, 1), RET_ERROR);
    EXPECT_EQ(console.count("rx_len"), 0u);
    EXPECT_EQ(errors.count("Uart_Send: serial port is not open"), 1u) << "once a minute at most";

    // Plugged in again, blank: the link opens the port, the panel answers its page read and
    // shows the page, the fields and the popup written before and while it was away.
    const unsigned redraws = display.stats().redraws;
    panel->plug();
    ASSERT_TRUE(state_becomes(DwinPanelState::present));
    ASSERT_TRUE(redrawn(redraws));
    EXPECT_TRUE(shows_screen(14, 300));
    EXPECT_EQ(panel->word(0x6010), 7);
    EXPECT_TRUE(display.is_open());
    EXPECT_EQ(dwin_var_read(0x0014, dest, 1), RET_EOK);
}

TEST(PanelAwayAtStart, NoPortFailsAtOnceAndThePortIsOpenedWhenItAppears) {
    DwinConsoleCapture console;
    ErrorStreamCapture errors;
    LogCapture log;
    const auto saved = dwin_timing;
    dwin_timing = fast_timing();
    dwin_deinit();
    TempDir root;
    IoContextThread io;
    {
        DwinDisplay display(io.context());
        gDwinDisplay = &display;
        std::unique_ptr<FakeClock> clock = std::make_unique<FakeClock>();
        EXPECT_EQ(display.dwin_ui_init(root.file("dev/tolvexSP005"), 115200), -3);
        EXPECT_EQ(dwin.init, 1) << "the widgets' handlers exist, so internal messages are dispatched";
        EXPECT_EQ(display.panel_state(), DwinPanelState::closed);

        // Nothing waits: no retry pause, no read wait, one not-open line a minute.
        const uint16_t fields[2] = {0x1111, 0x2222};
        for (int i = 0; i < 5; ++i) EXPECT_EQ(dwin_var_write(0x6000, fields, 2), RET_ERROR);
        EXPECT_EQ(dwin_system_jump(3), 1);
        uint8_t dest[2];
        EXPECT_EQ(dwin_var_read(0x0014, dest, 1), RET_ERROR);
        EXPECT_TRUE(clock->sleeps().empty());
        EXPECT_EQ(console.count("rx_len"), 0u);
        EXPECT_EQ(errors.count("Uart_Send: serial port is not open"), 1u);
        clock->advance(std::chrono::seconds(59));
        dwin_var_write(0x6000, fields, 2);
        EXPECT_EQ(errors.count("Uart_Send: serial port is not open"), 1u);
        clock->advance(std::chrono::seconds(1));
        dwin_var_write(0x6000, fields, 2);
        EXPECT_EQ(errors.count("Uart_Send: serial port is not open"), 2u);
        clock.reset();

        // The panel is connected: within the reopen period the link opens the port, the
        // panel answers, and the display loop draws it.
        PanelEmulator panel(root.path());
        ASSERT_TRUE(display.wait_stats([](const DwinLinkStats& s) { return s.state == DwinPanelState::present; },
                                       std::chrono::seconds(10)));
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (display.stats().redraws == 0 && std::chrono::steady_clock::now() < until) display.dwin_ui_process_once();
        EXPECT_TRUE(panel.wait_until(
            [&] {
                return panel.page() == 3 && panel.words(0x6000, 2) == std::vector<uint16_t>{0x1111, 0x2222};
            },
            std::chrono::seconds(10)));
        EXPECT_EQ(log.count("is open again"), 1u);
        gDwinDisplay = nullptr;
    }
    dwin_deinit();
    dwin_timing = saved;
}
