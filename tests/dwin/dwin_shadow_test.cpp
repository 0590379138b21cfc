// What the link keeps of the panel to draw it again: the user variables, the last page
// switch and the last popup write, and nothing of the panel's own system variables; and in
// which order it draws them.
#include "Utilities/utils_dwin/dwin_shadow.h"

#include "panel_link.h"

namespace {

// Feeds the frames in order to a new shadow, so a case sees nothing of the one before.
std::vector<Bytes> replay_of(const std::vector<Bytes>& sent) {
    DwinPanelShadow shadow;
    for (const auto& f : sent) shadow.note(f.data(), f.size());
    return shadow.replay();
}

std::vector<uint16_t> seq(size_t n, uint16_t first) {
    std::vector<uint16_t> v;
    for (size_t i = 0; i < n; ++i) v.push_back(static_cast<uint16_t>(first + i));
    return v;
}

TEST(PanelShadow, KeepsWhatDrawsThePanelAgain) {
    // Both switches go to the same address and differ only in the second word, the page number, so
    // the later one replaces the earlier.
    const Bytes to_page_5 = write_frame(0x0084, {0x5A01, 5});
    const Bytes to_page_7 = write_frame(0x0084, {0x5A01, 7});
    const Bytes popup_open = {0x5A, 0xA5, 0x07, 0x82, 0x00, 0xE8, 0x5A, 0x01, 0x00, 0x2D};
    // The length 0x04 leaves a single data byte, half a word. The popup's last write is replayed
    // byte for byte, this odd form included.
    const Bytes popup_close = {0x5A, 0xA5, 0x04, 0x82, 0x00, 0xE8, 0x00};
    Bytes curve = {0x5A, 0xA5, 0x0B, 0x82, 0x03, 0x10, 0x5A, 0xA5, 0x01, 0x00, 0x00, 0x01, 0x00, 0x07};
    struct Case {
        const char* why;
        std::vector<Bytes> sent;
        std::vector<Bytes> replay;
    };
    // The replay is compared in order. With page 67 the frames come as page switch, 0x5010,
    // 0x9300, 0x7DA0, popup, then the rest by address, whatever order they were sent in.
    // Overlapping writes merge word by word: {1, 2} at 0x6000 and {9, 3} at 0x6001 leave {1, 9,
    // 3}. The 61 and 3 words from 0x6000 on form one run of 64, cut again after 61. A cut frame is
    // one with fewer bytes than its length byte promises, such as 7 bytes where 0x07 calls for 10.
    const std::vector<Case> cases = {
        {"nothing sent", {}, {}},
        {"the last page switch and the last popup write",
         {popup_open, write_frame(0x6000, {1}), to_page_5, popup_close, to_page_7},
         {to_page_7, popup_close, write_frame(0x6000, {1})}},
        {"what the operator sees first: the page, the fields of every page and of this page, the popup",
         {write_frame(0x6000, {1}), write_frame(0x7DA0, {0x4142}), write_frame(0x9300, {5, 6}), popup_open,
          write_frame(0x5010, {0x3230}), write_frame(0x0084, {0x5A01, 67}), write_frame(0x9400, {7})},
         {write_frame(0x0084, {0x5A01, 67}), write_frame(0x5010, {0x3230}), write_frame(0x9300, {5, 6}),
          write_frame(0x7DA0, {0x4142}), popup_open, write_frame(0x6000, {1}), write_frame(0x9400, {7})}},
        {"a later write of a word wins; neighbours join one frame",
         {write_frame(0x6000, {1, 2}), write_frame(0x6001, {9, 3})},
         {write_frame(0x6000, {1, 9, 3})}},
        {"runs apart stay apart, in address order",
         {write_frame(0x7000, {4}), write_frame(0x6000, {1})},
         {write_frame(0x6000, {1}), write_frame(0x7000, {4})}},
        {"a run longer than a frame goes in frames of 61 words",
         {write_frame(0x6000, seq(61, 0x100)), write_frame(0x6000 + 61, seq(3, 0x200))},
         {write_frame(0x6000, seq(61, 0x100)), write_frame(0x6000 + 61, seq(3, 0x200))}},
        {"the top of the address space", {write_frame(0xFFFF, {0xABCD})}, {write_frame(0xFFFF, {0xABCD})}},
        {"the panel's own variables are not drawn again: clock, backlight, key tone, curves",
         {write_frame(0x009C, {0x5AA5, 0x1903, 0x070E, 0x0509}), write_frame(0x0082, {0x4000}),
          write_frame(0x00A0, {100}), curve, write_frame(0x0305, {0}), write_frame(0x0FFF, {1})},
         {}},
        {"reads, acknowledgements and cut frames change nothing",
         {read_request(0x6000, 1),
          {0x5A, 0xA5, 0x03, 0x82, 0x4F, 0x4B},
          {0x5A, 0xA5, 0x07, 0x82, 0x60, 0x00, 0x00},
          {0x5A, 0xA5},
          {0x00, 0x00, 0x07, 0x82, 0x60, 0x00, 0x00, 0x01, 0x00, 0x02}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(replay_of(c.sent), c.replay);
    }
}

// The text fills 0x6000 with 'A' 'B' and 0x6001 with 'C' and a zero. The lone 'D' then replaces
// the 'C', the high byte of 0x6001, and the word becomes 0x4400, not 0x0044. Both words leave in
// one frame because their addresses adjoin.
TEST(PanelShadow, AnOddTextByteIsTheHighByteOfItsWord) {
    // "ABC" as the text writes send it: its bytes in order, made up to whole words.
    const Bytes text = {0x5A, 0xA5, 0x07, 0x82, 0x60, 0x00, 'A', 'B', 'C', 0x00};
    const Bytes odd = {0x5A, 0xA5, 0x04, 0x82, 0x60, 0x01, 'D'};  // one data byte, as the popup's close
    EXPECT_EQ(replay_of({text, odd}), (std::vector<Bytes>{write_frame(0x6000, {0x4142, 0x4400})}));
}

}  // namespace
