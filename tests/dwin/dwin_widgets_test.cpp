// The widget kinds: what each input kind makes of its frames, short and malformed ones
// included, and what each output kind writes to the panel.
#include <cstring>

#include "panel_link.h"

namespace {

// Filled by the callbacks below, which have no argument to carry a test object. An event's text
// includes the address in decimal, so 0x5B00 appears as 23296.
std::vector<std::string> g_events;

void on_key(uint16_t key) { g_events.push_back("key " + std::to_string(key)); }
void on_number(int addr, uint32_t value) {
    g_events.push_back("num " + std::to_string(addr) + " " + std::to_string(value));
}
// Builds the string up to the first zero byte, so the text must be terminated; len is recorded
// apart to show any difference.
void on_text(int addr, char* text, uint8_t len) {
    g_events.push_back("text " + std::to_string(addr) + " [" + std::string(text) + "] " + std::to_string(len));
}
void on_scale(uint16_t v) { g_events.push_back("scale " + std::to_string(v)); }
void on_iface(uint8_t*, uint8_t len) { g_events.push_back("iface " + std::to_string(len)); }

class WidgetTest : public PanelLink {
protected:
    // Events are cleared after the base has started the library, so a test begins with an empty
    // list.
    void SetUp() override {
        PanelLink::SetUp();
        g_events.clear();
    }
    // Sends raw bytes as the panel and dispatches the frame they make.
    void upload(const Bytes& frame) {
        panel->send_raw(frame);
        ASSERT_TRUE(dispatch_one()) << hex(frame);
    }
    // The writes the panel received, without the dispatch's page reads.
    std::vector<Bytes> writes(size_t count) { return without_page_reads(received(count)); }
};

// The key value is in bytes 7 and 8, so the shortest usable frame has 9 bytes. The 8-byte one is
// taken from the queue and reported, but the callback is not called with half a value.
TEST_F(WidgetTest, ButtonGivesTheKeyAndRefusesShortFrames) {
    dwin_button_create(DWIN_ALL_PAGE, 0x51FF, on_key);
    upload({0x5A, 0xA5, 0x06, 0x83, 0x51, 0xFF, 0x01, 0x00, 0x03});
    upload({0x5A, 0xA5, 0x05, 0x83, 0x51, 0xFF, 0x01, 0x00});
    EXPECT_EQ(g_events, (std::vector<std::string>{"key 3"}));
    EXPECT_EQ(console.count("frame of 8 bytes is too short"), 1u);
}

TEST_F(WidgetTest, NumInputValueDependsOnTheFrameLength) {
    // Both words start as 0xFFFF, so the zeros seen later can only come from the creation.
    panel->set_word(0x5B00, 0xFFFF);
    panel->set_word(0x5B01, 0xFFFF);
    dwin_num_input_create(DWIN_ALL_PAGE, 0x5B00, on_number);
    EXPECT_TRUE(eventually([&] {
        return panel->words(0x5B00, 2) == std::vector<uint16_t>{0, 0};
    })) << "creation clears the cell";
    struct Case {
        const char* why;
        Bytes frame;
        // A null event means the callback must not run for this frame.
        const char* event;
    };
    // With 11 bytes the value is bytes 7 to 10, 0x000186A0 = 100000. With 13 bytes the word order
    // turns round: bytes 9-10 give the high word 0x86A0, bytes 7-8 the low word 0x0001, together
    // 0x86A00001 = 2258632705, and the last two bytes are not used. With 9 bytes 0x1234 = 4660 is
    // the whole value.
    const std::vector<Case> cases = {
        {"11 bytes: big-endian",
         {0x5A, 0xA5, 0x08, 0x83, 0x5B, 0x00, 0x02, 0x00, 0x01, 0x86, 0xA0},
         "num 23296 100000"},
        {"13 bytes: bytes 9-10 are the high word",
         {0x5A, 0xA5, 0x0A, 0x83, 0x5B, 0x00, 0x03, 0x00, 0x01, 0x86, 0xA0, 0x00, 0x00},
         "num 23296 2258632705"},
        {"9 bytes: the one word", {0x5A, 0xA5, 0x06, 0x83, 0x5B, 0x00, 0x01, 0x12, 0x34}, "num 23296 4660"},
        {"8 bytes: refused", {0x5A, 0xA5, 0x05, 0x83, 0x5B, 0x00, 0x01, 0x12}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        g_events.clear();
        upload(c.frame);
        EXPECT_EQ(g_events, c.event ? std::vector<std::string>{c.event} : std::vector<std::string>{});
    }
}

TEST_F(WidgetTest, NumInputWritesAndReadsItsCell) {
    dwin_num_input* cell = dwin_num_input_create(DWIN_ALL_PAGE, 0x5B10, on_number);
    // A 32-bit value takes two words with the high one at the lower address.
    EXPECT_EQ(dwin_num_input_write(cell, 0x12345678), 0);
    EXPECT_TRUE(eventually([&] { return panel->words(0x5B10, 2) == std::vector<uint16_t>{0x1234, 0x5678}; }));
    // Keeps only the low byte of its argument: 0x1FF is written as 0x00FF.
    EXPECT_EQ(dwin_num_input_write_char(cell, 0x1FF), 0);
    EXPECT_TRUE(eventually([&] { return panel->word(0x5B10) == 0x00FF; }));
    panel->set_word(0x5B10, 0x0001);
    panel->set_word(0x5B11, 0x86A0);
    uint32_t v = 0;
    EXPECT_EQ(dwin_num_input_read(cell, &v), 0);
    // Read back in the same word order: 0x0001 and 0x86A0 make 100000.
    EXPECT_EQ(v, 100000u);
}

TEST_F(WidgetTest, GbkInputTextEndsAtTheFirstFF) {
    dwin_gbk_input_create(DWIN_ALL_PAGE, 0x5A00, on_text);
    struct Case {
        const char* why;
        Bytes frame;
        const char* event;
    };
    // The text runs from byte 7 to the first 0xFF, which is not counted in len. A zero byte before
    // it refuses the whole text instead of passing on the "1" in front, because the callback takes
    // a zero-terminated string. Without an 0xFF there is no known end, and nothing is delivered.
    const std::vector<Case> cases = {
        {"two digits", PanelEmulator::text_upload_frame(0x5A00, "12"), "text 23040 [12] 2"},
        {"nothing entered", PanelEmulator::text_upload_frame(0x5A00, ""), "text 23040 [] 0"},
        {"a zero before the terminator", {0x5A, 0xA5, 0x08, 0x83, 0x5A, 0x00, 0x02, 0x31, 0x00, 0x32, 0xFF}, nullptr},
        {"no terminator in the frame", {0x5A, 0xA5, 0x06, 0x83, 0x5A, 0x00, 0x01, 0x31, 0x32}, nullptr},
        {"frame without text", {0x5A, 0xA5, 0x04, 0x83, 0x5A, 0x00, 0x01}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        g_events.clear();
        console.clear();
        upload(c.frame);
        EXPECT_EQ(g_events, c.event ? std::vector<std::string>{c.event} : std::vector<std::string>{});
        // The 7-byte frame ends before its text, so for it the test asks only that no event occurs
        // and expects no particular message.
        if (!c.event && c.frame.size() > 7) {
            EXPECT_EQ(console.count("gbk_input_event occurred,but no content was received."), 1u);
        }
    }
}

TEST_F(WidgetTest, GbkInputWriteAndReadKeepTheTextOffTheConsole) {
    dwin_gbk_input* input = dwin_gbk_input_create(DWIN_ALL_PAGE, 0x5A10, on_text);
    EXPECT_EQ(dwin_gbk_input_write(input, "s3cret!", 7), 0);
    // Seven characters are made up to four whole words: '!' is the high byte of 0x2100 and the low
    // byte is zero.
    EXPECT_EQ(writes(1), (std::vector<Bytes>{write_frame(0x5A10, {0x7333, 0x6372, 0x6574, 0x2100})}));
    char back[8] = {};
    // The count is in words: 4 words fill all 8 bytes of back, and a larger count would write past
    // it.
    EXPECT_EQ(dwin_gbk_input_read(input, back, 4), 0);
    EXPECT_EQ(std::string(back, 7), "s3cret!");
    // The widget also carries entered secrets, so neither the write nor the read may print the
    // text.
    EXPECT_EQ(console.text().find("s3cret"), std::string::npos) << console.text();
}

TEST_F(WidgetTest, ScaleKeepsTheLastValue) {
    // The initial value 5 is written to the panel on creation.
    dwin_scale* s = dwin_scale_create(DWIN_ALL_PAGE, 0x5C00, on_scale, 5);
    EXPECT_TRUE(eventually([&] { return panel->word(0x5C00) == 5; }));
    // An upload updates the value the widget keeps, as well as calling the callback, so the getter
    // then gives 7.
    upload(PanelEmulator::upload_frame(0x5C00, {7}));
    uint16_t v = 0;
    dwin_scale_get_value(s, &v);
    EXPECT_EQ(v, 7);
    EXPECT_EQ(g_events, (std::vector<std::string>{"scale 7"}));
    // Setting changes both the kept value and the panel's word, but the events above show that
    // only uploads call the callback.
    EXPECT_EQ(dwin_scale_set_value(s, 9), 0);
    dwin_scale_get_value(s, &v);
    EXPECT_EQ(v, 9);
    EXPECT_TRUE(eventually([&] { return panel->word(0x5C00) == 9; }));
}

TEST_F(WidgetTest, InterfaceWritesItsPayloadOnlyToPanelTargets) {
    dwin_interface_create(DWIN_ALL_PAGE, 0xF200, on_iface);
    // 123 words are 246 bytes, and with the 9 bytes ahead of them the frame is 255 long, the most
    // that the callback's uint8_t length can express.
    uint16_t payload[123];
    for (uint16_t i = 0; i < 123; ++i) payload[i] = static_cast<uint16_t>(0x1000 + i);

    // With these low targets the callback still gets its 9 + 8 = 17 bytes, but nothing is written
    // to the panel. An interface can thus serve the program alone.
    for (uint16_t target : {0, 1, 8}) {
        SCOPED_TRACE(target);
        g_events.clear();
        panel->clear_frames();
        display.dwin_interface_send(0xF200, target, payload, 8);
        ASSERT_TRUE(dispatch_one());
        EXPECT_EQ(g_events, (std::vector<std::string>{"iface 17"}));
        EXPECT_TRUE(without_page_reads(sent_so_far()).empty());
    }

    // The largest payload goes out in frames of at most 61 words.
    panel->clear_frames();
    display.dwin_interface_send(0xF200, 0x6100, payload, sizeof payload);
    ASSERT_TRUE(dispatch_one());
    // Four frames are awaited because the dispatch's page read comes before the three writes of
    // 61, 61 and 1 words.
    const auto frames = writes(4);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0], write_frame(0x6100, std::vector<uint16_t>(payload, payload + 61)));
    EXPECT_EQ(frames[2], write_frame(0x6100 + 122, {payload[122]}));
    EXPECT_TRUE(eventually([&] { return panel->words(0x6100, 123) == std::vector<uint16_t>(payload, payload + 123); }));

    // A count larger than the frame holds writes only what is there.
    panel->set_word(0x6302, 0xBEEF);
    // The word count 0x0A promises 10 words, but 13 bytes leave only 4 after the target 0x6300.
    // Those are two words in host order, low byte first: 00 11 is 0x1100 and 00 22 is 0x2200. The
    // marker at 0x6302 shows that the write ends there.
    const uint8_t lying[] = {0x5A, 0xA5, 0x0A, 0x83, 0xF2, 0x00, 0x0A, 0x63, 0x00, 0x00, 0x11, 0x00, 0x22};
    display.dwin_sf_send(lying, sizeof lying);
    ASSERT_TRUE(dispatch_one());
    EXPECT_TRUE(eventually([&] { return panel->words(0x6300, 2) == std::vector<uint16_t>{0x1100, 0x2200}; }));
    EXPECT_EQ(panel->word(0x6302), 0xBEEF);
    // Too short to carry a target.
    g_events.clear();
    // Eight bytes end after the target's high byte, so not even the callback runs.
    const uint8_t stub[] = {0x5A, 0xA5, 0x05, 0x83, 0xF2, 0x00, 0x00, 0x63};
    display.dwin_sf_send(stub, sizeof stub);
    ASSERT_TRUE(dispatch_one());
    EXPECT_TRUE(g_events.empty());
}

TEST_F(WidgetTest, GbkShowClearsTheFieldThenWritesTheText) {
    dwin_gbk* g = dwin_gbk_create(DWIN_ALL_PAGE, 0x6000, 16);
    EXPECT_EQ(dwin_gbk_show_string(g, "abc"), 0);
    // The clear covers all 16 words of the field, since a shorter text would otherwise leave the
    // end of a longer one on the screen. "abc" then takes two words, the last padded with a zero.
    EXPECT_EQ(writes(2), (std::vector<Bytes>{write_frame(0x6000, std::vector<uint16_t>(16, 0)),
                                             write_frame(0x6000, {0x6162, 0x6300})}));
    EXPECT_EQ(console.text().find("Assertion"), std::string::npos);
}

TEST_F(WidgetTest, AnOverlongTextIsCutToItsField) {
    struct Case {
        const char* why;
        uint16_t max_len;
        std::string text;
        std::string shown;
    };
    // The limit applies to the length rounded up to whole words. Nine bytes ending in a two-byte
    // character would be cut at 8 in the middle of it, so the cut falls at 7. For a field of 21
    // the 21 bytes round up to 22, which is too long, so 20 remain.
    const std::vector<Case> cases = {
        {"cut to the field", 8, std::string(20, 'A'), std::string(8, 'A')},
        {"a two-byte character is not split", 8, "ABCDEFG\xCD\xA8", "ABCDEFG"},
        {"an odd field keeps an even write inside it", 21, std::string(21, 'B'), std::string(20, 'B')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Each case makes its widget at the same address, so the library is started afresh to
        // remove the previous one. dwin_init() returns 0 here because the deinit came first.
        dwin_deinit();
        ASSERT_EQ(dwin_init(), 0);
        console.clear();
        const uint16_t next = static_cast<uint16_t>(0x6400 + c.max_len);  // the next field
        // A marker in the word right behind the field: both the clear and the text must leave it
        // alone.
        panel->set_word(next, 0xBEEF);
        dwin_gbk* g = dwin_gbk_create(DWIN_ALL_PAGE, 0x6400, c.max_len);
        dwin_gbk_show_string(g, c.text.c_str());
        // The assertion only reports the overlong text; the shortened one is still shown.
        EXPECT_EQ(console.count("Assertion failed: ((len/2 + len%2)*2) <= gbk->max_len, file: "
                                "Utilities/utils_dwin/widgets/dwin_gbk"),
                  1u);
        EXPECT_TRUE(eventually([&] { return panel->text(0x6400, 2 * c.max_len) == c.shown; }))
            << panel->text(0x6400, 2 * c.max_len);
        EXPECT_EQ(panel->word(next), 0xBEEF);
    }
}

TEST_F(WidgetTest, Utf8TextIsShownAsGbk) {
    dwin_gbk* g = dwin_gbk_create(DWIN_ALL_PAGE, 0x7DA0, 64);
    // Each of the two characters has three bytes in UTF-8 and two in GBK, and the ASCII part stays
    // as it is.
    dwin_gbk_show_utf8(g, "通道:1");
    EXPECT_TRUE(eventually([&] { return panel->text(0x7DA0, 128) == "\xCD\xA8\xB5\xC0:1"; }));

    // 40 characters are 80 GBK bytes: the 31 that fit are shown, the failure is reported.
    std::string long_text;
    for (int i = 0; i < 40; ++i) long_text += "通";
    std::string want;
    for (int i = 0; i < 31; ++i) want += "\xCD\xA8";
    // The conversion reports its failure on stderr, not on the captured console. The capture has
    // to be ended by GetCapturedStderr() before another can start.
    testing::internal::CaptureStderr();
    dwin_gbk_show_utf8(g, long_text.c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("iconv failed"), std::string::npos);
    EXPECT_TRUE(eventually([&] { return panel->text(0x7DA0, 128) == want; }));
}

TEST_F(WidgetTest, NumberWritesItsWordsMostSignificantFirstAndReadsThemBack) {
    struct Case {
        const char* why;
        dwin_num_type type;
        std::function<void(dwin_num*)> set;
        std::vector<uint16_t> words;
    };
    const std::vector<Case> cases = {
        {"u16", DWIN_NUM_TYPE_U16, [](dwin_num* n) { dwin_num_set_value_u16(n, 0xBEEF); }, {0xBEEF}},
        {"s16", DWIN_NUM_TYPE_S16, [](dwin_num* n) { dwin_num_set_value_s16(n, -2); }, {0xFFFE}},
        {"u32", DWIN_NUM_TYPE_U32, [](dwin_num* n) { dwin_num_set_value_u32(n, 0x12345678); }, {0x1234, 0x5678}},
        {"u64",
         DWIN_NUM_TYPE_U64,
         [](dwin_num* n) { dwin_num_set_value_u64(n, 0x0102030405060708ull); },
         {0x0102, 0x0304, 0x0506, 0x0708}},
    };
    uint16_t addr = 0x6500;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        dwin_num* n = dwin_num_create(DWIN_ALL_PAGE, addr, c.type);
        ASSERT_NE(n, nullptr);
        // The size is counted in words: 1 for the 16-bit types, 2 for u32 and 4 for u64.
        EXPECT_EQ(n->obj.value_size, c.words.size());
        c.set(n);
        EXPECT_TRUE(eventually([&] { return panel->words(addr, c.words.size()) == c.words; }));
        // Steps of 8 words keep the widgets apart, as the widest value takes 4.
        addr = static_cast<uint16_t>(addr + 8);
    }
    dwin_num* n = dwin_num_create(DWIN_ALL_PAGE, 0x6600, DWIN_NUM_TYPE_U32);
    panel->set_word(0x6600, 0x0001);
    panel->set_word(0x6601, 0x86A0);
    uint32_t u32 = 0;
    EXPECT_EQ(dwin_num_get_value_u32(n, &u32), 0);
    EXPECT_EQ(u32, 100000u);
    int16_t s16 = 0;
    panel->set_word(0x6600, 0xFFFE);
    // The 16-bit getter reads just the first word, even on a widget made as u32: 0xFFFE is -2.
    EXPECT_EQ(dwin_num_get_value_s16(n, &s16), 0);
    EXPECT_EQ(s16, -2);

    // 5 is no valid type; the creation reports it and returns null, so a caller has to check the
    // result.
    EXPECT_EQ(dwin_num_create(DWIN_ALL_PAGE, 0x6700, static_cast<dwin_num_type>(5)), nullptr);
    EXPECT_EQ(console.count("Create number failed type parameter error."), 1u);
    // Widgets made through dwin_number_create start inactive and stay so until they are activated.
    dwin_num* hidden = dwin_number_create(DWIN_ALL_PAGE, 0x6800, DWIN_NUM_TYPE_U16);
    ASSERT_NE(hidden, nullptr);
    EXPECT_EQ(hidden->obj.active, 0);
}

TEST_F(WidgetTest, IconAndQrCodeWrites) {
    // Creation writes the first index to the panel at once; a later set changes the panel and the
    // widget's own index together.
    dwin_icon* icon = dwin_icon_create(DWIN_ALL_PAGE, 0x5000, 3);
    EXPECT_TRUE(eventually([&] { return panel->word(0x5000) == 3; }));
    EXPECT_EQ(dwin_icon_set_index(icon, 4), 0);
    EXPECT_EQ(icon->index, 4);
    EXPECT_TRUE(eventually([&] { return panel->word(0x5000) == 4; }));

    // Drops the icon's writes, so the check below sees only those of the QR code.
    panel->clear_frames();
    dwin_qrcode* qr = dwin_qrcode_create(DWIN_ALL_PAGE, 0x6A00, 32);
    dwin_qrcode_show_url(qr, "http://x");
    // Eight characters fill four words exactly. Unlike the text field there is a single write, so
    // the old contents behind a shorter URL are not cleared by it.
    EXPECT_EQ(writes(1), (std::vector<Bytes>{write_frame(0x6A00, {0x6874, 0x7470, 0x3A2F, 0x2F78})}))
        << "no clear before the text";
    EXPECT_EQ(dwin_qrcode_create(DWIN_ALL_PAGE, 0x6B00, 0), nullptr);
    EXPECT_EQ(console.count("Assertion failed: max_len != 0"), 1u);
}

TEST_F(WidgetTest, CurveFramesAndClear) {
    dwin_curve* curve = dwin_curve_create(DWIN_ALL_PAGE, 2);
    std::vector<uint16_t> points;
    // The steps of 300 use both bytes of a word, so a wrong byte order would show; the largest, 79
    // * 300 = 23700, fits.
    for (uint16_t i = 0; i < 80; ++i) points.push_back(static_cast<uint16_t>(i * 300));
    ASSERT_EQ(dwin_curve_show(curve, points.data(), 80), 0);
    const Bytes f = received(1).front();
    // 80 points are 160 bytes behind a 12-byte head, 172 in all, and the length byte is 172 - 3 =
    // 169 = 0xA9. The head's last two bytes are the curve number 2 and the number of points.
    ASSERT_EQ(f.size(), 172u);
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 12),
              (Bytes{0x5A, 0xA5, 0xA9, 0x82, 0x03, 0x10, 0x5A, 0xA5, 0x01, 0x00, 0x02, 80}));
    EXPECT_EQ(panel->curve(2), points);

    panel->clear_frames();
    EXPECT_EQ(dwin_curve_clear(curve), 0);
    // Curve 2 is cleared by a zero written to its own address 0x0305, not by a frame without
    // points.
    EXPECT_EQ(received(1).front(), write_frame(0x0305, {0}));
    EXPECT_TRUE(eventually([&] { return panel->curve(2).empty(); }));

    // 123 points would bring the length byte to 9 + 246 = 255, its limit. One more needs 257, so
    // the call is refused before a byte is sent.
    std::vector<uint16_t> too_many(124, 1);
    panel->clear_frames();
    EXPECT_EQ(dwin_curve_show(curve, too_many.data(), 124), RET_ERROR);
    EXPECT_TRUE(sent_so_far().empty());
}

}  // namespace
