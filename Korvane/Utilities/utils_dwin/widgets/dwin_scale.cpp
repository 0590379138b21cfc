/*
 * Links a slider on the panel with a value kept in memory. Uploads reach scale_event through the
 * handler installed by dwin_scale_init, which stores the value and then calls the callback.
 * Setting a value stores it and writes it to the panel; reading returns the stored copy without
 * asking the panel.
 */
#include "Utilities/utils_dwin/widgets/dwin_scale.h"

#include "Utilities/utils_dwin/basic/dwin_parse.h"
#include "Utilities/utils_dwin/basic/dwin_trans.h"

namespace {
// 5A A5 06 83 addr(2) 01 value(2)
void scale_event(dwin_obj* obj, uint8_t* frame, uint8_t len) {
    auto* scale = reinterpret_cast<dwin_scale*>(obj);
    if (!dwin_frame_holds(DWIN_WIDGET_TYPE_SCALE, len, 9)) return;
    // The value fills bytes 7 and 8, hence the minimum of 9: 00 64 there gives 100. It is stored
    // before the callback check, so dwin_scale_get_value sees it either way.
    scale->value = dwin_be16(frame + 7);
    if (!DWIN_ASSERT(scale->cb != CC_NULL)) return;
    scale->cb(scale->value);
}
}  // namespace

void dwin_scale_init() { dwin_parse_install(DWIN_WIDGET_TYPE_SCALE, scale_event); }

dwin_scale* dwin_scale_create(dwin_page* page, uint16_t addr, dwin_scale_cb cb, uint16_t value) {
    if (!DWIN_ASSERT(cb != CC_NULL)) return nullptr;
    auto* scale =
        dwin_widget_new<dwin_scale>(page, addr, 1, DWIN_WIDGET_TYPE_SCALE, "Create scale failed memory is not enough.");
    if (!scale) return nullptr;
    scale->cb = cb;
    // The result is not checked: a failed first write still returns a usable widget.
    dwin_scale_set_value(scale, value);
    return scale;
}

int dwin_scale_delect(dwin_scale* scale) { return dwin_widget_delect(scale); }
int dwin_scale_set_callback(dwin_scale* scale, dwin_scale_cb cb) { return dwin_widget_set_callback(scale, cb); }
int dwin_scale_set_active(dwin_scale* scale, uint8_t active) { return dwin_widget_set_active(scale, active); }

int dwin_scale_set_value(dwin_scale* scale, uint16_t value) {
    if (!DWIN_ASSERT(scale != CC_NULL)) return 1;
    // Stored before the write, so after a failure the getter returns the new value although 1 was
    // returned.
    scale->value = value;
    return dwin_var_write(scale->obj.value_addr, &value, 1) == RET_EOK ? 0 : 1;
}

int dwin_scale_get_value(dwin_scale* scale, uint16_t* value) {
    if (!DWIN_ASSERT(scale != CC_NULL)) return 1;
    if (!DWIN_ASSERT(value != CC_NULL)) return 1;
    *value = scale->value;
    return 0;
}
