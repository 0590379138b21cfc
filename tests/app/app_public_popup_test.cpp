// The popup service against the emulated panel: the start-result texts, how texts that do
// not fit are cut, the order of the popup's writes, and the prompt key.
#include "pages_fixture.h"

namespace {

// The exact frames that open and close the popup. The tests call the popup functions directly,
// wait with sync(), and then read either the panel's resulting state or the frames it received;
// these two constants serve the frame checks, where order and completeness count.
const Bytes kOpen = {0x5A, 0xA5, 0x07, 0x82, 0x00, 0xE8, 0x5A, 0x01, 0x00, 0x2D};
const Bytes kClose = {0x5A, 0xA5, 0x04, 0x82, 0x00, 0xE8, 0x00};

using Popup = PagesTest;

TEST_F(Popup, StartResultsHaveTheirTexts) {
    struct Case {
        int reason;
        const char* text;
    };
    const std::vector<Case> cases = {
        {1, "通道:2 参数命令错误"},
        {2, "通道:2 下发模版错误"},
        {3, "通道:2 参数错误"},
        {4, "通道:2 当前电压低于组最小电压"},
        {5, "通道:2 当前电压高于组最大电压"},
        {6, "通道:2 设置电流高于组最大电流"},
        {7, "通道:2 当前温度高于组最大温度"},
        {8, "通道:2 模块关闭失败"},
        {9, "通道:2 模块设置电压失败"},
        {10, "通道:2 模块设置电流失败"},
        {11, "通道:2 模块开启失败"},
        {12, "通道:2 模块位开启失败"},
        {13, "通道:2 模块位关闭失败"},
        {14, "通道:2 设备模块离线"},
        {15, "通道:2 电压过高保护"},
        {16, "通道:2 电流过高保护"},
        {17, "通道:2 其他错误"},
        {100, "通道:2 故障，排查完重启设备"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        // Closes the popup and sets the icon to 0 before each case, so that the page and icon
        // checks below cannot pass on what the previous case left.
        public_info_windows(0, 0, nullptr);
        // The channel is passed as the number to print, counted from 1: 2 gives "通道:2".
        public_info_window_message(c.reason, 2);
        sync();
        EXPECT_EQ(popup(), c.text);
        EXPECT_EQ(panel->popup(), PAGE_45_INFO_WINDOW);
        EXPECT_EQ(panel->word(POPUP_ICON_OK_MIDD_VP), 1) << "the operator acknowledges it";
    }
    EXPECT_EQ(log.count("public_info_window_message state"), 0u);

    // The neighbours of the known reasons 1 to 17 and 100. Each must give the fallback text and
    // exactly one warning that names the value.
    for (int reason : {0, 18, 99, 101}) {
        SCOPED_TRACE(reason);
        log.clear();
        public_info_window_message(reason, 3);
        sync();
        EXPECT_EQ(popup(), "通道:3 未知错误") << "never an empty popup";
        EXPECT_EQ(log.texts(spdlog::level::warn),
                  std::vector<std::string>{"public_info_window_message state = " + std::to_string(reason)});
    }
}

TEST_F(Popup, TextsThatDoNotFitKeepTheirWholeFirstCharacters) {
    // 40 two-byte characters: 80 GBK bytes for a field of 63.
    std::string long_text;
    for (int i = 0; i < 40; ++i) long_text += "电";
    windows_popup_info_print("%s", long_text.c_str());
    sync();
    // Each character takes 3 bytes in the UTF-8 test string but 2 in GBK. 31 characters fill 62 of
    // the 63 bytes and a 32nd would be split, so the first 31 * 3 = 93 UTF-8 bytes are expected.
    EXPECT_EQ(popup(), long_text.substr(0, 31 * 3)) << "31 characters of 2 bytes fit";

    // The short form keeps 31 bytes: 15 whole characters.
    windows_popup_info(long_text.c_str());
    sync();
    // 15 characters take 30 of the 31 bytes. If the field were not cleared, the rest of the 31
    // characters written before would still follow them.
    EXPECT_EQ(popup(), long_text.substr(0, 15 * 3)) << "the field is cleared before the shorter text";

    windows_popup_info_print("CH%d %s", 1, "充电完成");
    sync();
    EXPECT_EQ(popup(), "CH1 充电完成");
}

TEST_F(Popup, ANullFormatSendsNothing) {
    windows_popup_info_print(nullptr);
    windows_popup_info_print_no_ok(nullptr);
    sync();
    EXPECT_TRUE(without_page_reads(panel->frames()).empty());
}

TEST_F(Popup, WritesComeInTheirOrder) {
    windows_popup_info_print("保存成功");
    sync();
    auto frames = without_page_reads(panel->frames());
    // A lower bound, because the text may take more than one write; only the first three frames
    // have a fixed place.
    ASSERT_GE(frames.size(), 3u);
    EXPECT_EQ(frames[0], kOpen) << "the popup opens first";
    EXPECT_EQ(frames[1], write_frame(POPUP_ICON_OK_MIDD_VP, {1}));
    // One byte is compared, which leaves the length and content of this write open.
    EXPECT_EQ(frames[2][4], 0x7D) << "then the text field is cleared and written";

    panel->clear_frames();
    // This function gets its text already in GBK, whereas the print functions above are given
    // UTF-8.
    public_info_windows(1, 0, gbk("通道").c_str());
    sync();
    frames = without_page_reads(panel->frames());
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames[0], write_frame(POPUP_ICON_OK_MIDD_VP, {0})) << "the icon is set before the popup opens";
    EXPECT_EQ(frames[1], kOpen);
    EXPECT_EQ(popup(), "通道");
}

TEST_F(Popup, ClosingSetsTheIconAndSendsOnlyTheCloseFrame) {
    windows_popup_info_print("x");
    sync();
    panel->clear_frames();
    // The result counts the close frame alone, not the icon write that goes out before it.
    EXPECT_EQ(public_info_windows(0, 1, nullptr), static_cast<int>(kClose.size()));
    sync();
    EXPECT_EQ(without_page_reads(panel->frames()),
              (std::vector<Bytes>{write_frame(POPUP_ICON_OK_MIDD_VP, {1}), kClose}));
    EXPECT_EQ(panel->popup(), 0);
    EXPECT_EQ(log.texts(spdlog::level::info),
              std::vector<std::string>{"windows_popup_info state = 0, key_display = 1"});
}

TEST_F(Popup, ProgressMessagesLeaveTheOkIcon) {
    // Starts with the icon at 0, so that a print which sets it to 1, as windows_popup_info_print
    // does, would be caught below.
    public_info_windows(0, 0, nullptr);
    windows_popup_info_print_no_ok("通道%d手动停止充电中...", 1);
    sync();
    EXPECT_EQ(popup(), "通道1手动停止充电中...");
    EXPECT_EQ(panel->popup(), PAGE_45_INFO_WINDOW);
    EXPECT_EQ(panel->word(POPUP_ICON_OK_MIDD_VP), 0);
}

TEST_F(Popup, PromptKeyClosesOnlyOnValueOne) {
    idle_channels(2);  // the third position is empty and skipped
    windows_popup_info_print("CH1 充电完成,正常终止");
    sync();
    // The value that must be ignored comes first, while the popup is still open; after value 1
    // there would be nothing left to show that 2 does not close it.
    key(POPUP_KEY_VP, 2);
    EXPECT_EQ(panel->popup(), PAGE_45_INFO_WINDOW);
    EXPECT_FALSE(log.contains("CLOSE prompt info"));
    key(POPUP_KEY_VP, 1);
    EXPECT_EQ(panel->popup(), 0);
    EXPECT_TRUE(log.contains("2....... CLOSE prompt info ......:1"));
}

}  // namespace
