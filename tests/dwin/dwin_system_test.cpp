// The panel's system variables against the emulator.
#include "panel_link.h"

namespace {

using SystemTest = PanelLink;

// Takes plain ints so the cases can be written as literals; the casts narrow them without a check,
// so values must fit their field. The last field stays 0.
dwin_rtc rtc(int y, int mo, int d, int h, int mi, int s) {
    return dwin_rtc{static_cast<uint16_t>(y),
                    static_cast<uint8_t>(mo),
                    static_cast<uint8_t>(d),
                    static_cast<uint8_t>(h),
                    static_cast<uint8_t>(mi),
                    static_cast<uint8_t>(s),
                    0};
}

TEST_F(SystemTest, ClockSetWritesTheByteExactFrameAndReadsBack) {
    ASSERT_EQ(dwin_system_set_rtc(rtc(2025, 3, 7, 14, 5, 9)), 0);
    // After the leading 0x5AA5 each word packs two values: 0x1903 is year 25 and month 3, 0x070E
    // is day 7 and hour 14, 0x0509 is minute 5 and second 9. The year goes out as its distance
    // from 2000.
    EXPECT_EQ(received(1).front(), write_frame(0x009C, {0x5AA5, 0x1903, 0x070E, 0x0509}));
    PanelEmulator::Clock want;
    // The frame carries no weekday; the 5, a Friday, is there once the panel has the date.
    want.year = 2025, want.month = 3, want.day = 7, want.hour = 14, want.minute = 5, want.second = 9, want.week = 5;
    EXPECT_TRUE(eventually([&] { return panel->clock() == want; }));
    EXPECT_NE(console.text().find("The dwin rtc set 2025-03-07 14:05:09.\n"), std::string::npos);

    dwin_rtc back{};
    ASSERT_EQ(dwin_system_get_rtc(&back), 0);
    EXPECT_EQ(back.year, 2025);
    EXPECT_EQ(back.month, 3);
    EXPECT_EQ(back.day, 7);
    EXPECT_EQ(back.week, 5);
    EXPECT_EQ(back.hour, 14);
    EXPECT_EQ(back.minute, 5);
    EXPECT_EQ(back.second, 9);
}

TEST_F(SystemTest, ClockSetRefusesValuesOutOfRangeButTakesHour24) {
    struct Case {
        const char* why;
        dwin_rtc value;
        int result;
    };
    const std::vector<Case> cases = {
        {"month 0", rtc(2025, 0, 7, 14, 5, 9), 1},    {"month 13", rtc(2025, 13, 7, 14, 5, 9), 1},
        {"day 0", rtc(2025, 3, 0, 14, 5, 9), 1},      {"day 32", rtc(2025, 3, 32, 14, 5, 9), 1},
        {"hour 25", rtc(2025, 3, 7, 25, 5, 9), 1},    {"minute 60", rtc(2025, 3, 7, 14, 60, 9), 1},
        {"second 60", rtc(2025, 3, 7, 14, 5, 60), 1}, {"hour 24", rtc(2025, 3, 7, 24, 0, 0), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Frames and console text are counted per case, so both are emptied before each call.
        panel->clear_frames();
        console.clear();
        EXPECT_EQ(dwin_system_set_rtc(c.value), c.result);
        if (c.result == 0) {
            EXPECT_EQ(received(1).size(), 1u);
        } else {
            // A page read's round trip: a refused clock would have reached the panel before it.
            uint16_t id = 0;
            ASSERT_EQ(dwin_system_page(&id), 0);
            ASSERT_EQ(panel->frame_count(), 1u);
            // Byte 3 is the command, and 0x83 is a read. A clock write would show 0x82 here.
            EXPECT_EQ(panel->frames().front()[3], 0x83) << "only the page read";
        }
        EXPECT_EQ(console.count("Invalid argument"), c.result == 0 ? 0u : 1u);
    }
}

TEST_F(SystemTest, PageSwitchAndPageRead) {
    ASSERT_EQ(dwin_system_jump(45), 0);
    EXPECT_EQ(received(1).front(), write_frame(0x0084, {0x5A01, 0x002D}));
    EXPECT_TRUE(eventually([&] { return panel->page() == 45; }));
    uint16_t id = 0;
    ASSERT_EQ(dwin_system_page(&id), 0);
    EXPECT_EQ(id, 45);

    panel->set_silent(true);
    // A failed read must leave the caller's value alone, and 7 differs from the 45 the panel last
    // gave.
    id = 7;
    EXPECT_EQ(dwin_system_page(&id), 1);
    EXPECT_EQ(id, 7);
}

TEST_F(SystemTest, PanelSettingsWrites) {
    struct Case {
        const char* why;
        std::function<int()> call;
        Bytes frame;
    };
    // The level goes in the high byte, so 0x40 becomes 0x4000. In the second case 120 is limited
    // to 100, which is 0x64, and the time 5 is sent as 500. The tone length is divided by 8: 800
    // gives 100.
    const std::vector<Case> cases = {
        {"backlight level", [] { return dwin_system_set_backlight(0x40); }, write_frame(0x0082, {0x4000})},
        {"standby time and level, level at most 100", [] { return dwin_system_backlight_ctrl_set_param(5, 120); },
         write_frame(0x0082, {0x6400, 500})},
        {"key tone in 8 ms steps", [] { return dwin_system_buzz(800); }, write_frame(0x00A0, {100})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        panel->clear_frames();
        EXPECT_EQ(c.call(), 0);
        EXPECT_EQ(received(1), std::vector<Bytes>{c.frame});
    }
}

TEST_F(SystemTest, PanelSettingsReads) {
    // The two bytes are decimal parts of the version: 0x3C is 60 and 0x21 is 33, which makes 6033,
    // and 20000 is added for 26033.
    panel->set_word(0x000F, 0x3C21);
    uint32_t ver = 0;
    ASSERT_EQ(dwin_system_version(&ver), 0);
    EXPECT_EQ(ver, 60u * 100 + 33 + 20000);

    // The level sits in the high byte, so 0x5A00 reads as 0x5A.
    panel->set_word(0x0031, 0x5A00);
    uint8_t level = 0;
    ASSERT_EQ(dwin_system_get_backlight(&level), 0);
    EXPECT_EQ(level, 0x5A);

    // Switching touch control of the backlight rewrites the config with the write flag.
    panel->set_word(0x0080, 0x0012);
    panel->set_word(0x0081, 0x0038);
    // Starts at 9, so a call that succeeds without storing anything would be noticed.
    uint8_t flag = 9;
    ASSERT_EQ(dwin_system_backlight_ctrl_get(&flag), 0);
    EXPECT_EQ(flag, 0);
    panel->clear_frames();
    ASSERT_EQ(dwin_system_backlight_ctrl_set_switch(1), 0);
    // The switch is bit 2 of the second word: 0x0038 becomes 0x003C. The other bits, and the low
    // byte 0x12 of the first word, come from the panel, which is why a read precedes the write and
    // two frames are awaited.
    EXPECT_EQ(received(2).back(), write_frame(0x0080, {0x5A12, 0x003C}));
    ASSERT_EQ(dwin_system_backlight_ctrl_set_switch(0), 0);
    EXPECT_TRUE(eventually([&] { return panel->word(0x0081) == 0x0038; }));

    // Touch and key simulation are refused with 1, the same value a failed call returns.
    EXPECT_EQ(dwin_system_touch(1), 1);
    EXPECT_EQ(dwin_system_key(3), 1);
    EXPECT_NE(console.text().find("dwin_system_touch NOT SUPPORT"), std::string::npos);
}

}  // namespace
