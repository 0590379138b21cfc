#include "Utilities/utils_dwin/widgets/dwin_num_input.h"

#include "Utilities/utils_dwin/basic/dwin_parse.h"
#include "Utilities/utils_dwin/basic/dwin_trans.h"
#include "Utilities/utils_dwin/widgets/dwin_num.h"

namespace {
// 5A A5 len 83 addr(2) count value... An 11-byte frame carries a two-word value high word
// first; for any other length bytes 9-10 are the high word and bytes 7-8 the low word.
// Bytes the frame does not hold count as 0, so a one-word cell (9 bytes) gives its word.
void num_input_event(dwin_obj* obj, uint8_t* frame, uint8_t len) {
    auto* input = reinterpret_cast<dwin_num_input*>(obj);
    if (!dwin_frame_holds(DWIN_WIDGET_TYPE_NUM_INPUT, len, 9)) return;
    const uint32_t b7 = frame[7], b8 = frame[8];
    const uint32_t b9 = len > 9 ? frame[9] : 0, b10 = len > 10 ? frame[10] : 0;
    const uint32_t value = len == 11 ? (b7 << 24 | b8 << 16 | b9 << 8 | b10) : (b9 << 24 | b10 << 16 | b7 << 8 | b8);
    if (!DWIN_ASSERT(input->cb != CC_NULL)) return;
    input->cb(dwin_be16(frame + 4), value);
}
}  // namespace

void dwin_num_input_init() { dwin_parse_install(DWIN_WIDGET_TYPE_NUM_INPUT, num_input_event); }

dwin_num_input* dwin_num_input_create(dwin_page* page, uint16_t addr, dwin_num_input_cb cb) {
    if (!DWIN_ASSERT(cb != CC_NULL)) return nullptr;
    auto* input = dwin_widget_new<dwin_num_input>(page, addr, 2, DWIN_WIDGET_TYPE_NUM_INPUT,
                                                  "Create num input failed memory is not enough.");
    if (!input) return nullptr;
    input->cb = cb;
    dwin_num_input_write(input, 0);
    return input;
}

int dwin_num_input_delect(dwin_num_input* input) { return dwin_widget_delect(input); }
int dwin_num_input_set_callback(dwin_num_input* input, dwin_num_input_cb cb) {
    return dwin_widget_set_callback(input, cb);
}
int dwin_num_input_set_active(dwin_num_input* input, uint8_t active) { return dwin_widget_set_active(input, active); }

int dwin_num_input_write(dwin_num_input* input, uint32_t value) {
    if (!DWIN_ASSERT(input != CC_NULL)) return 1;
    return dwin_write_wide(input->obj.value_addr, value, 2) == RET_EOK ? 0 : 1;
}

int dwin_num_input_write_char(dwin_num_input* input, uint32_t value) {
    if (!DWIN_ASSERT(input != CC_NULL)) return 1;
    return dwin_write_wide(input->obj.value_addr, value & 0xFF, 1) == RET_EOK ? 0 : 1;
}

int dwin_num_input_read(dwin_num_input* input, uint32_t* value) {
    if (!DWIN_ASSERT(input != CC_NULL)) return 1;
    if (!DWIN_ASSERT(value != CC_NULL)) return 1;
    uint64_t wide = 0;
    if (dwin_read_wide(input->obj.value_addr, &wide, 2) != RET_EOK) return 1;
    *value = static_cast<uint32_t>(wide);
    return 0;
}
