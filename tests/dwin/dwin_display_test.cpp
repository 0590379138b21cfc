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
    ConsoleCapture console;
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
        panel->send_raw(c.frame);
        uint8_t held[64] = {};
        uint16_t len = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (display.Uart_Receive(held, &len, sizeof held) != 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(Bytes(held, held + len), c.frame);
        EXPECT_EQ(display.Uart_Receive(held, &len, sizeof held), 2) << "taken once only";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(take(display), c.queued ? c.frame : Bytes{});
    }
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

    panel->send_raw(Bytes(k1.begin(), k1.begin() + 4));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    panel->send_raw(Bytes(k1.begin() + 4, k1.end()));
    ASSERT_TRUE(wait_queued(1));
    EXPECT_EQ(take(display), k1);

    // A partial frame that waits too long is dropped; what follows still gets through.
    panel->send_raw(Bytes(k1.begin(), k1.begin() + 5));
    std::this_thread::sleep_for(std::chrono::milliseconds(dwin_timing.partial_frame_ms + 60));
    Bytes rest(k1.begin() + 5, k1.end());
    rest.insert(rest.end(), k2.begin(), k2.end());
    panel->send_raw(rest);
    ASSERT_TRUE(wait_queued(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(display.queued(), 1u);
    EXPECT_EQ(take(display), k2);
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

TEST_F(DisplayTest, AFailedReceiveIsLoggedOnceAndTheReadRestarts) {
    LogCapture log;
    panel.reset();  // the panel's side of the line goes away: every read now fails
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (display.receive_errors() < 3 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(display.receive_errors(), 3u);
    EXPECT_EQ(log.count("DWIN serial receive failed"), 1u);
}

}  // namespace
