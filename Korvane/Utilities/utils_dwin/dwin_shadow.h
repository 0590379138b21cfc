// What the plug-in has written to the panel, kept so that a panel that was away (unplugged,
// switched off, or never there at start) can be drawn again once it answers: the user
// variables from 0x1000 up, the last page switch and the last popup write. The panel's own
// system variables (clock, backlight, key tone, curve buffers) are not kept: writing them
// again would set the clock back, beep or draw curve points twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Utilities/utils_dwin/basic/dwin_trans.h"

class DwinPanelShadow {
public:
    using Frame = std::vector<uint8_t>;

    static constexpr uint16_t kUserBase = DWIN_USER_VP_BASE;

    DwinPanelShadow();

    // Notes one frame the plug-in sends to the panel; only variable writes change anything.
    void note(const uint8_t* frame, size_t len);

    // The frames that draw the panel again, in frames of at most 61 words: the last page
    // switch, the fields of every page and of the page switched to, the popup's fields and
    // its last write, then every other user variable written, in address order.
    std::vector<Frame> replay() const;

    // The page of the last page switch written; false when none was.
    bool page(uint16_t* id) const;

private:
    std::vector<uint16_t> words_;  // indexed by address
    std::vector<bool> written_;
    Frame page_switch_;
    Frame popup_;
};
