// Curve: a trend-curve channel (0..7) of the panel's curve buffer.
#pragma once

#include "Utilities/utils_dwin/widgets/dwin_page.h"

constexpr uint8_t DWIN_CURVE_MAX_POINTS = 123;  // points one curve frame can carry

struct dwin_curve {
    dwin_obj obj;      // value_addr is the channel
    uint16_t max_len;  // words written by a clear (1)
};

void dwin_curve_init();
dwin_curve* dwin_curve_create(dwin_page* page, uint16_t channel);
int dwin_curve_delect(dwin_curve* curve);
// Appends n points to the channel in one frame: 0, or 2 when it was not sent.
int dwin_curve_show(dwin_curve* curve, const uint16_t* points, uint8_t n);
// Empties the channel (its data length at 0x0301 + 2 x channel goes to 0). 0.
int dwin_curve_clear(dwin_curve* curve);
