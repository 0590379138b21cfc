// Variable write and read against the panel emulator over a pseudo-terminal.
#include <future>

#include "panel_link.h"
#include "support/fake_clock.h"

namespace {

using TransTest = PanelLink;

std::vector<uint16_t> seq(size_t n, uint16_t first) {
    std::vector<uint16_t> v;
    for (size_t i = 0; i < n; ++i) v.push_back(static_cast<uint16_t>(first + i));
    return v;
}

TEST_F(TransTest, WritesGoOutByteExactAndLongWritesAreSplit) {
    struct Case {
        const char* why;
        uint16_t addr;
        std::vector<uint16_t> words;
        std::vector<Bytes> frames;
    };
    // A frame has 6 bytes ahead of its data, so 61 words make 6 + 122 = 128 bytes. With 64 words
    // the remaining 3 go to 0x7DA0 + 61 = 0x7DDD, directly behind the first part.
    const std::vector<Case> cases = {
        {"page switch", 0x0084, {0x5A01, 0x0012}, {{0x5A, 0xA5, 0x07, 0x82, 0x00, 0x84, 0x5A, 0x01, 0x00, 0x12}}},
        {"61 words fill one 128-byte frame", 0x6000, seq(61, 0x100), {write_frame(0x6000, seq(61, 0x100))}},
        {"64 words go as 61 and 3",
         0x7DA0,
         std::vector<uint16_t>(64, 0),
         {write_frame(0x7DA0, std::vector<uint16_t>(61, 0)), write_frame(0x7DA0 + 61, std::vector<uint16_t>(3, 0))}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        panel->clear_frames();
        // Fills the target with a value no case writes. Without it, the 64 zero words could match
        // memory that was never written.
        for (size_t i = 0; i < c.words.size(); ++i) panel->set_word(static_cast<uint16_t>(c.addr + i), 0xEEEE);
        ASSERT_EQ(dwin_var_write(c.addr, c.words.data(), static_cast<uint8_t>(c.words.size())), RET_EOK);
        EXPECT_EQ(received(c.frames.size()), c.frames);
        // For the page switch only the frame is compared, not the words at its address.
        if (c.addr != 0x0084) {
            EXPECT_TRUE(eventually([&] { return panel->words(c.addr, c.words.size()) == c.words; }));
        }
    }
    EXPECT_EQ(write_frame(0x6000, seq(61, 0x100)).size(), 128u);
    // The length byte counts the command, the address and the data: 1 + 2 + 122 = 125 = 0x7D.
    EXPECT_EQ(write_frame(0x6000, seq(61, 0x100))[2], 0x7D);
}

TEST_F(TransTest, ReadSendsTheRequestAndHandsBackPanelOrder) {
    panel->set_page(45);
    // The count given to the read is in words, so one word needs two bytes of room. They come back
    // high byte first: page 45 is 0x00 0x2D, not a host-order uint16_t.
    uint8_t dest[2] = {0xAA, 0xAA};
    ASSERT_EQ(dwin_var_read(0x0014, dest, 1), RET_EOK);
    EXPECT_EQ(received(1).front(), read_request(0x0014, 1));
    EXPECT_EQ(dest[0], 0x00);
    EXPECT_EQ(dest[1], 0x2D);

    panel->set_word(0x6100, 0x1234);
    panel->set_word(0x6101, 0xABCD);
    uint8_t four[4] = {};
    ASSERT_EQ(dwin_var_read(0x6100, four, 2), RET_EOK);
    EXPECT_EQ(Bytes(four, four + 4), (Bytes{0x12, 0x34, 0xAB, 0xCD}));
}

// The panel is silent; the test answers by hand once the request is out. Keys sit at 0x51FF
// and 0x52FF, where the panel uploads them. A read's one wait lasts five seconds, so a read
// that ends without printing the empty wait's line ended at once.
class ScriptedReplyTest : public PanelLink {
protected:
    void SetUp() override {
        PanelLink::SetUp();
        dwin_page* main = dwin_page_create(1);
        dwin_button_create(main, 0x51FF, [](uint16_t) {});
        dwin_button_create(DWIN_ALL_PAGE, 0x52FF, [](uint16_t) {});
        dwin_timing.recv_polls = 5000;
        dwin_timing.read_waits = 1;
        dwin_timing.answer_wait_ms = 5000;
    }

    // Answers the read with `answer`; `later` follows once the read has taken the answer.
    uint8_t read_with_answer(const Bytes& answer, uint8_t* dest, uint8_t count, const Bytes& later = {}) {
        // With the emulator silent, the only bytes the read can receive are those sent below.
        panel->set_silent(true);
        panel->clear_frames();
        // The read blocks until its answer or its last wait, so it runs on another thread. The
        // lambda copies the pointer, not the buffer: dest has to live until result.get() returns.
        auto result = std::async(std::launch::async, [=] { return dwin_var_read(0x6200, dest, count); });
        // The request must be out first; an answer sent earlier would not be the answer to this
        // read.
        EXPECT_TRUE(panel->wait_frame_count(1, kEventually));
        // Counted before the answer goes out, so the wait below measures just this answer.
        const uint64_t bytes = display.stats().bytes_received;
        panel->send_raw(answer);
        if (!later.empty()) {
            // Waits until every byte of the answer has arrived and none is held back. Otherwise
            // both parts could arrive as one chunk, and the case would no longer test a read that
            // has to wait on.
            EXPECT_TRUE(display.wait_stats(
                [&](const DwinLinkStats& s) { return s.bytes_received >= bytes + answer.size() && s.held_bytes == 0; },
                kEventually));
            panel->send_raw(later);
        }
        return result.get();
    }
};

TEST_F(ScriptedReplyTest, OnlyTheMatchingReplyIsAcceptedAndADamagedOneEndsTheReadAtOnce) {
    const Bytes reply = {0x5A, 0xA5, 0x08, 0x83, 0x62, 0x00, 0x02, 0x11, 0x22, 0x33, 0x44};
    const Bytes ack = {0x5A, 0xA5, 0x03, 0x82, 0x4F, 0x4B};
    Bytes ack_then_reply = ack;
    ack_then_reply.insert(ack_then_reply.end(), reply.begin(), reply.end());
    Bytes key_ack_reply_key = PanelEmulator::upload_frame(0x51FF, {1});
    for (const Bytes& b : {ack, reply, PanelEmulator::upload_frame(0x52FF, {2})})
        key_ack_reply_key.insert(key_ack_reply_key.end(), b.begin(), b.end());
    Bytes key_then_damaged = PanelEmulator::upload_frame(0x52FF, {2});
    for (uint8_t b : {0x5A, 0xA5, 0x06, 0x83, 0x62, 0x00, 0x01, 0x11, 0x22}) key_then_damaged.push_back(b);
    struct Case {
        const char* why;
        Bytes answer;
        Bytes later;
        uint8_t result;
        size_t queued;  // frames that go on to the dispatch
    };
    const std::vector<Case> cases = {
        {"the reply", reply, {}, RET_EOK, 1},
        {"an acknowledgement glued in front (17 bytes)", ack_then_reply, {}, RET_EOK, 1},
        {"acknowledgement alone does not end the wait", ack, reply, RET_EOK, 1},
        // The operator's input that comes first is no reply: the read waits on for its own.
        {"a key upload came first", PanelEmulator::upload_frame(0x51FF, {3}), reply, RET_EOK, 2},
        {"uploads and acknowledgements around the reply in one chunk", key_ack_reply_key, {}, RET_EOK, 3},
        // A reply that is not the one asked for ends the read as failed, at once.
        {"other count", {0x5A, 0xA5, 0x06, 0x83, 0x62, 0x00, 0x01, 0x11, 0x22}, {}, RET_ERROR, 1},
        {"a length that is not the count's", {0x5A, 0xA5, 0x06, 0x83, 0x62, 0x00, 0x02, 0x11, 0x22}, {}, RET_ERROR, 1},
        {"other address, where no widget takes input",
         {0x5A, 0xA5, 0x08, 0x83, 0x62, 0x01, 0x02, 0x11, 0x22, 0x33, 0x44},
         {},
         RET_ERROR,
         1},
        {"other address, a system variable", {0x5A, 0xA5, 0x06, 0x83, 0x00, 0x15, 0x01, 0x00, 0x03}, {}, RET_ERROR, 1},
        {"other address, an internal one", {0x5A, 0xA5, 0x06, 0x83, 0xF1, 0x00, 0x01, 0x00, 0x03}, {}, RET_ERROR, 1},
        {"a key, then the damaged reply", key_then_damaged, {}, RET_ERROR, 2},
        // Its rest never comes: it is given up after its time and ends the read.
        {"a reply cut short", {0x5A, 0xA5, 0x08, 0x83, 0x62, 0x00, 0x02, 0x11}, {}, RET_ERROR, 0},
        {"bytes that make no frame",
         {0x5B, 0xA5, 0x08, 0x83, 0x62, 0x00, 0x02, 0x11, 0x22, 0x33, 0x44},
         {},
         RET_ERROR,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        console.clear();
        uint8_t dest[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        const uint64_t bytes = display.stats().bytes_received;
        const size_t sent = c.answer.size() + c.later.size();
        EXPECT_EQ(read_with_answer(c.answer, dest, 2, c.later), c.result);
        const Bytes want = c.result == RET_EOK ? Bytes{0x11, 0x22, 0x33, 0x44} : Bytes{0xEE, 0xEE, 0xEE, 0xEE};
        EXPECT_EQ(Bytes(dest, dest + 4), want);
        EXPECT_EQ(console.count("rx_len"), 0u) << "the read waited out its time";
        EXPECT_EQ(display.panel_state(), DwinPanelState::present);
        // What the read could not use still reaches the dispatch; acknowledgements never do.
        EXPECT_TRUE(
            display.wait_stats([&](const DwinLinkStats& s) { return s.bytes_received >= bytes + sent; }, kEventually));
        EXPECT_EQ(display.queued(), c.queued);
        uint8_t* frame = nullptr;
        uint16_t len = 0;
        while (display.dwin_get_message(&frame, &len)) {
        }
    }
}

// The operator's input alone is no answer: a panel that started again while a read waited
// has lost the request, and its touch does not keep it counted as there.
TEST_F(ScriptedReplyTest, OnlyUploadsForTheWholeWaitCountAsNoAnswer) {
    dwin_timing.answer_wait_ms = 300;
    uint8_t dest[2] = {0xEE, 0xEE};
    EXPECT_EQ(read_with_answer(PanelEmulator::upload_frame(0x51FF, {1}), dest, 1), RET_ERROR);
    EXPECT_EQ(display.panel_state(), DwinPanelState::absent);
    EXPECT_EQ(display.queued(), 1u) << "the touch goes on to the dispatch";
}

TEST_F(TransTest, SilentPanelFailsTheReadAfterEveryWait) {
    panel->set_silent(true);
    uint8_t dest[2] = {0xEE, 0xEE};
    EXPECT_EQ(dwin_var_read(0x0014, dest, 1), RET_ERROR);
    // Each wait that ends without data prints one such line, so the count shows that the read used
    // all its waits before giving up.
    EXPECT_EQ(console.count("dwin_uart_recv rx_len:0 ---------------------------\r\n"), dwin_timing.read_waits);
    EXPECT_EQ(dest[0], 0xEE);
    // From now on the link counts the panel as away, until it answers again.
    EXPECT_EQ(display.panel_state(), DwinPanelState::absent);
}

TEST_F(TransTest, AcknowledgementsAloneKeepThePanelPresent) {
    // A panel that acknowledges the writes but never sends the reply is there all the same.
    panel->set_silent(true);
    panel->clear_frames();
    uint8_t dest[2] = {0xEE, 0xEE};
    // dest is captured by reference, and result.get() below ends the read before the test leaves
    // its scope.
    auto result = std::async(std::launch::async, [&] { return dwin_var_read(0x6200, dest, 1); });
    ASSERT_TRUE(panel->wait_frame_count(1, kEventually));
    panel->send_raw({0x5A, 0xA5, 0x03, 0x82, 0x4F, 0x4B});
    // The read still fails, since an acknowledgement carries no data. Only the panel state differs
    // from the silent case: any frame from the panel shows that it is there.
    EXPECT_EQ(result.get(), RET_ERROR);
    EXPECT_EQ(display.panel_state(), DwinPanelState::present);
}

// A link whose port is not open fails at once; so does the library before the display link
// has installed its port (or after a tool has taken its own away): it then has none and
// reaches no link.
TEST(TransClosedPort, WritesAndReadsFailAtOnce) {
    struct Case {
        const char* why;
        bool link_port;
        size_t not_open_lines;
    };
    const Case cases[] = {
        {"the link's port, installed as the link's start does before it opens the port", true, 1},
        {"no port installed: the link is not asked", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        DwinConsoleCapture console;
        ErrorStreamCapture errors;
        IoContextThread io;
        DwinDisplay closed(io.context());
        gDwinDisplay = &closed;
        if (c.link_port)
            iface_uart_register();
        else
            dwin_port_set(nullptr);
        {
            FakeClock clock;  // a retry pause or a read wait would show as a sleep
            const uint16_t w = 1;
            EXPECT_EQ(dwin_var_write(0x6000, &w, 1), RET_ERROR);
            uint8_t dest[2];
            EXPECT_EQ(dwin_var_read(0x6000, dest, 1), RET_ERROR);
            EXPECT_EQ(console.count("rx_len"), 0u);
            EXPECT_TRUE(clock.sleeps().empty());
            EXPECT_EQ(errors.count("Uart_Send"), c.not_open_lines);
            EXPECT_EQ(errors.count("Uart_Send: serial port is not open"), c.not_open_lines);
        }
        EXPECT_EQ(dwin_var_write(0x6000, nullptr, 1), RET_ERROR);
        EXPECT_NE(console.text().find("Assertion failed: data != CC_NULL, file: Utilities/utils_dwin/basic/dwin_trans"),
                  std::string::npos);
        gDwinDisplay = nullptr;
    }
}

// Registers use the commands 0x80 and 0x81 and count bytes, where variables count words. The
// write's length 0x05 is command, address and two data bytes. In the reply 0x06 also covers the
// count byte, so the data starts at byte 7.
TEST_F(TransTest, RegisterFramesCarryTheirLength) {
    const uint8_t data[2] = {0x01, 0x02};
    ASSERT_EQ(dwin_reg_write(0x0003, data, 2), RET_EOK);
    EXPECT_EQ(received(1).front(), (Bytes{0x5A, 0xA5, 0x05, 0x80, 0x00, 0x03, 0x01, 0x02}));

    panel->set_silent(true);
    panel->clear_frames();
    uint8_t dest[2] = {};
    auto result = std::async(std::launch::async, [&] { return dwin_reg_read(0x0003, dest, 2); });
    ASSERT_TRUE(panel->wait_frame_count(1, kEventually));
    EXPECT_EQ(panel->frames().front(), (Bytes{0x5A, 0xA5, 0x04, 0x81, 0x00, 0x03, 0x02}));
    panel->send_raw({0x5A, 0xA5, 0x06, 0x81, 0x00, 0x03, 0x02, 0x0A, 0x0B});
    EXPECT_EQ(result.get(), RET_EOK);
    EXPECT_EQ(dest[0], 0x0A);
    EXPECT_EQ(dest[1], 0x0B);
}

}  // namespace
