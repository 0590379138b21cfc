#include "Utilities/utils_dwin/dwin_shadow.h"

#include "Utilities/utils_dwin/basic/dwin_trans.h"

namespace {
constexpr uint16_t kPageSwitch = 0x0084;
constexpr uint16_t kPopup = 0x00E8;
constexpr size_t kAddressCount = 0x10000;
constexpr size_t kPageBlocks = 0x5000;  // the block of page 0: the fields shown on every page
constexpr size_t kPageBlockWords = 0x100;
constexpr size_t kPopupBlock = 0x7D00;  // the popup page's fields
}  // namespace

DwinPanelShadow::DwinPanelShadow() : words_(kAddressCount, 0), written_(kAddressCount, false) {}

void DwinPanelShadow::note(const uint8_t* frame, size_t len) {
    // 5A A5, length (command, address and data), 82, address, data
    if (!frame || len < 6 || frame[0] != DWIN_FRAME_HEAD_H || frame[1] != DWIN_FRAME_HEAD_L ||
        frame[3] != DWIN_CMD_VAR_WRITE || frame[2] < 3 || size_t{frame[2]} + 3 > len)
        return;
    const uint16_t addr = dwin_be16(frame + 4);
    const size_t data_len = frame[2] - 3u;
    const uint8_t* data = frame + 6;
    if (addr == kPageSwitch) {
        page_switch_.assign(frame, frame + 6 + data_len);
        return;
    }
    if (addr == kPopup) {
        popup_.assign(frame, frame + 6 + data_len);
        return;
    }
    if (addr < kUserBase) return;
    for (size_t i = 0; i < data_len; ++i) {
        const size_t a = addr + i / 2;
        if (a >= kAddressCount) break;
        uint16_t& w = words_[a];
        // A trailing odd byte is the high byte of its word, as the panel takes it.
        w = i % 2 == 0 ? static_cast<uint16_t>((w & 0x00FF) | data[i] << 8)
                       : static_cast<uint16_t>((w & 0xFF00) | data[i]);
        written_[a] = true;
    }
}

bool DwinPanelShadow::page(uint16_t* id) const {
    if (page_switch_.size() < 10) return false;
    *id = dwin_be16(&page_switch_[8]);
    return true;
}

std::vector<DwinPanelShadow::Frame> DwinPanelShadow::replay() const {
    std::vector<Frame> out;
    std::vector<bool> sent(kAddressCount, false);
    // The written words of [from, to) not sent yet, in runs of at most 61 words.
    auto runs = [&](size_t from, size_t to) {
        for (size_t a = from; a < to;) {
            if (!written_[a] || sent[a]) {
                ++a;
                continue;
            }
            size_t n = 0;
            while (a + n < to && written_[a + n] && !sent[a + n] && n < DWIN_VAR_WRITE_MAX_WORDS) ++n;
            Frame f = {DWIN_FRAME_HEAD_H,
                       DWIN_FRAME_HEAD_L,
                       static_cast<uint8_t>(2 * n + 3),
                       DWIN_CMD_VAR_WRITE,
                       static_cast<uint8_t>(a >> 8),
                       static_cast<uint8_t>(a)};
            for (size_t i = 0; i < n; ++i) {
                f.push_back(static_cast<uint8_t>(words_[a + i] >> 8));
                f.push_back(static_cast<uint8_t>(words_[a + i]));
                sent[a + i] = true;
            }
            out.push_back(std::move(f));
            a += n;
        }
    };
    // What the operator sees comes first: the page, the fields shown on every page, those
    // of the page (page p owns 0x5000 + 0x100 x p and the 0x100 words after it) and the
    // popup; then the fields of every other page.
    uint16_t shown = 0;
    if (page(&shown)) {
        out.push_back(page_switch_);
        const size_t block = kPageBlocks + kPageBlockWords * shown;
        runs(kPageBlocks, kPageBlocks + kPageBlockWords);
        if (block + kPageBlockWords <= kAddressCount) runs(block, block + kPageBlockWords);
    }
    runs(kPopupBlock, kPopupBlock + kPageBlockWords);
    if (!popup_.empty()) out.push_back(popup_);
    runs(kUserBase, kAddressCount);
    return out;
}
