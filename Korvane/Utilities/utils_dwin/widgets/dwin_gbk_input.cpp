/*
 * Receives text typed on the panel and lets the program write or read the same variable. After
 * dwin_gbk_input_init has installed gbk_input_event, an upload is cut at its 0xFF end mark and
 * handed to the widget's callback. Writing goes through the chunked text writer, while reading is
 * a single request and so has a word limit.
 */
#include "Utilities/utils_dwin/widgets/dwin_gbk_input.h"

#include <cstring>

#include "Utilities/utils_dwin/basic/dwin_parse.h"
#include "Utilities/utils_dwin/basic/dwin_trans.h"
#include "Utilities/utils_dwin/widgets/dwin_gbk.h"

namespace {
// 5A A5 len 83 addr(2) count text... FF FF: the text runs from byte 7 to the first 0xFF.
// A zero byte before it, or no 0xFF inside the frame, means nothing was entered.
void gbk_input_event(dwin_obj* obj, uint8_t* frame, uint8_t len) {
    auto* input = reinterpret_cast<dwin_gbk_input*>(obj);
    if (!dwin_frame_holds(DWIN_WIDGET_TYPE_GBK_INPUT, len, 8)) return;
    // For 41 42 FF FF from byte 7 on, end stops at 9 and the callback gets "AB" with length 2. An
    // 0xFF right at byte 7 still reaches the callback, with an empty text.
    uint8_t end = 7;
    while (end < len && frame[end] != 0xFF && frame[end] != 0x00) ++end;
    if (end == len || frame[end] != 0xFF) {
        dwin_print("gbk_input_event occurred,but no content was received.");
        return;
    }
    // The end mark is overwritten in place, which ends the string without a copy; the callback's
    // text therefore points into the frame buffer.
    frame[end] = 0;
    if (!DWIN_ASSERT(input->cb != CC_NULL)) return;
    input->cb(dwin_be16(frame + 4), reinterpret_cast<char*>(frame + 7), static_cast<uint8_t>(end - 7));
}
}  // namespace

void dwin_gbk_input_init() { dwin_parse_install(DWIN_WIDGET_TYPE_GBK_INPUT, gbk_input_event); }

dwin_gbk_input* dwin_gbk_input_create(dwin_page* page, uint16_t addr, dwin_gbk_input_cb cb) {
    if (!DWIN_ASSERT(cb != CC_NULL)) return nullptr;
    auto* input = dwin_widget_new<dwin_gbk_input>(page, addr, DWIN_OBJ_VARY_LEN, DWIN_WIDGET_TYPE_GBK_INPUT,
                                                  "Create gbk input failed memory is not enough.");
    if (input) input->cb = cb;
    return input;
}

int dwin_gbk_input_delect(dwin_gbk_input* input) { return dwin_widget_delect(input); }
int dwin_gbk_input_set_callback(dwin_gbk_input* input, dwin_gbk_input_cb cb) {
    return dwin_widget_set_callback(input, cb);
}
int dwin_gbk_input_set_active(dwin_gbk_input* input, uint8_t active) { return dwin_widget_set_active(input, active); }

int dwin_gbk_input_write(dwin_gbk_input* input, const char* text, uint8_t len) {
    if (!DWIN_ASSERT(input != CC_NULL)) return 1;
    if (!DWIN_ASSERT(text != CC_NULL)) return 1;
    dwin_print("dwin_gbk_input_write : %d bytes\n", len);
    // len is in bytes here, unlike the count of dwin_gbk_input_read, which is in words.
    if (dwin_text_write(input->obj.value_addr, text, len) != RET_EOK) {
        dwin_print("dwin_var_write(input->obj.value_addr,(uint16_t*)str, len) != RET_EOK .");
        return 1;
    }
    return 0;
}

int dwin_gbk_input_read(dwin_gbk_input* input, char* text, uint8_t count) {
    if (!DWIN_ASSERT(input != CC_NULL)) return 1;
    if (!DWIN_ASSERT(text != CC_NULL)) return 1;
    uint8_t raw[2 * DWIN_VAR_READ_MAX_WORDS] = {};
    // The count is checked before the read because raw has room for just that many words; on
    // either failure the caller's text is left untouched.
    if (count > DWIN_VAR_READ_MAX_WORDS || dwin_var_read(input->obj.value_addr, raw, count) != RET_EOK) {
        dwin_print("dwin_gbk_input_read failed .");
        return 1;
    }
    // The caller's buffer needs 2 x count bytes, and no terminating zero is added: a count of 4
    // fills 8 bytes.
    std::memcpy(text, raw, 2u * count);  // panel order is text order
    dwin_print("dwin_gbk_input_read succeed .");
    dwin_print("dwin_gbk_input_read : %d bytes\n", 2 * count);
    return 0;
}
