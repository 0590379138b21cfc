/*
 * Turns a key upload from the panel into a call of the button's callback. dwin_button_init
 * installs button_event for the button type, dwin_button_create ties a callback to an address, and
 * the event then passes on the key value alone, without the address.
 */
#include "Utilities/utils_dwin/widgets/dwin_button.h"

#include "Utilities/utils_dwin/basic/dwin_parse.h"
#include "Utilities/utils_dwin/basic/dwin_trans.h"

namespace {
// 5A A5 06 83 addr(2) 01 key(2)
void button_event(dwin_obj* obj, uint8_t* frame, uint8_t len) {
    // The cast relies on obj being the first member of dwin_button.
    auto* button = reinterpret_cast<dwin_button*>(obj);
    // Nine bytes reach just past the key in bytes 7 and 8.
    if (!dwin_frame_holds(DWIN_WIDGET_TYPE_BUTTON, len, 9)) return;
    if (!DWIN_ASSERT(button->cb != CC_NULL)) return;
    button->cb(dwin_be16(frame + 7));
}
}  // namespace

void dwin_button_init() { dwin_parse_install(DWIN_WIDGET_TYPE_BUTTON, button_event); }

dwin_button* dwin_button_create(dwin_page* page, uint16_t addr, dwin_button_cb cb) {
    if (!DWIN_ASSERT(cb != CC_NULL)) return nullptr;
    auto* button = dwin_widget_new<dwin_button>(page, addr, 1, DWIN_WIDGET_TYPE_BUTTON,
                                                "Create button failed memory is not enough.");
    if (button) button->cb = cb;
    return button;
}

int dwin_button_delect(dwin_button* button) { return dwin_widget_delect(button); }
int dwin_button_set_callback(dwin_button* button, dwin_button_cb cb) { return dwin_widget_set_callback(button, cb); }
int dwin_button_set_active(dwin_button* button, uint8_t active) { return dwin_widget_set_active(button, active); }
