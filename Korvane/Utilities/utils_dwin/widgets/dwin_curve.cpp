/*
 * Draws trend curves by sending points to a channel of the panel and empties a channel by zeroing
 * its length word. The curve object holds no points: it only supplies the channel number, kept in
 * value_addr, so each show goes straight out as one frame.
 */
#include "Utilities/utils_dwin/widgets/dwin_curve.h"

#include "Utilities/utils_dwin/basic/dwin_system.h"
#include "Utilities/utils_dwin/basic/dwin_trans.h"
#include "Utilities/utils_dwin/widgets/dwin_gbk.h"

void dwin_curve_init() {}

dwin_curve* dwin_curve_create(dwin_page* page, uint16_t channel) {
    auto* curve = dwin_widget_new<dwin_curve>(page, channel, DWIN_OBJ_VARY_LEN, DWIN_WIDGET_TYPE_CURVE,
                                              "Create curve failed memory is not enough.");
    // Counts words, not points: a clear only has to zero the channel's one length word.
    if (curve) curve->max_len = 1;
    return curve;
}

int dwin_curve_delect(dwin_curve* curve) { return dwin_widget_delect(curve); }

// 5A A5 2n+9 82 03 10 5A A5 01 00 channel n points...
int dwin_curve_show(dwin_curve* curve, const uint16_t* points, uint8_t n) {
    if (!DWIN_ASSERT(curve != CC_NULL)) return RET_ERROR;
    if (!DWIN_ASSERT(points != CC_NULL)) return RET_ERROR;
    // The length byte sets this limit: 123 points give 2 x 123 + 9 = 255, the most a byte holds,
    // while 124 would give 257 and wrap to 1.
    if (!DWIN_ASSERT(n <= DWIN_CURVE_MAX_POINTS)) return RET_ERROR;
    uint8_t frame[12 + 2 * DWIN_CURVE_MAX_POINTS] = {DWIN_FRAME_HEAD_H,
                                                     DWIN_FRAME_HEAD_L,
                                                     static_cast<uint8_t>(2 * n + 9),
                                                     DWIN_CMD_VAR_WRITE,
                                                     DWIN_SYS_CURVE_WRITE >> 8,
                                                     DWIN_SYS_CURVE_WRITE & 0xFF,
                                                     0x5A,
                                                     0xA5,
                                                     0x01,
                                                     0x00,
                                                     static_cast<uint8_t>(curve->obj.value_addr),
                                                     n};
    for (uint8_t i = 0; i < n; ++i) {
        frame[12 + 2 * i] = static_cast<uint8_t>(points[i] >> 8);
        frame[13 + 2 * i] = static_cast<uint8_t>(points[i]);
    }
    // The length byte leaves out the head and itself, so the whole frame is 3 bytes longer: 2
    // points give length 13 and 16 bytes sent.
    return dwin_send_frame(frame, static_cast<uint16_t>(2 * n + 12));
}

int dwin_curve_clear(dwin_curve* curve) {
    if (!DWIN_ASSERT(curve != CC_NULL)) return 0;
    dwin_zero_write(static_cast<uint16_t>(DWIN_SYS_CURVE_CLEAR + 2 * curve->obj.value_addr), curve->max_len);
    return 0;
}
