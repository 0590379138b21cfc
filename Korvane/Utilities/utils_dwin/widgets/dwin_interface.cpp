#include "Utilities/utils_dwin/widgets/dwin_interface.h"

#include <cstring>

#include "Utilities/utils_dwin/basic/dwin_parse.h"
#include "Utilities/utils_dwin/basic/dwin_trans.h"

namespace {
constexpr uint16_t kLastNoPanelTarget = 8;  // targets 0..8 mark messages not shown on the panel

// 5A A5 len 83 iface(2) count target(2) payload: count payload words in the sender's byte
// order go to the target address (never more than the frame holds), then the callback runs.
void interface_event(dwin_obj* obj, uint8_t* frame, uint8_t len) {
    auto* iface = reinterpret_cast<dwin_interface*>(obj);
    if (!dwin_frame_holds(DWIN_WIDGET_TYPE_INTERFACE, len, 9)) return;
    const uint8_t count = frame[6];
    const uint16_t target = dwin_be16(frame + 7);
    if (count != 0 && target > kLastNoPanelTarget) {
        const uint8_t held = static_cast<uint8_t>((len - 9) / 2);
        const uint8_t n = count < held ? count : held;
        uint16_t words[128];
        std::memcpy(words, frame + 9, 2u * n);
        dwin_var_write(target, words, n);
    }
    if (!DWIN_ASSERT(iface->cb != CC_NULL)) return;
    iface->cb(frame, len);
}
}  // namespace

void dwin_interface_init() { dwin_parse_install(DWIN_WIDGET_TYPE_INTERFACE, interface_event); }

dwin_interface* dwin_interface_create(dwin_page* page, uint16_t addr, dwin_interface_cb cb) {
    if (!DWIN_ASSERT(cb != CC_NULL)) return nullptr;
    auto* iface = dwin_widget_new<dwin_interface>(page, addr, DWIN_OBJ_VARY_LEN, DWIN_WIDGET_TYPE_INTERFACE, nullptr);
    if (iface) iface->cb = cb;
    return iface;
}

int dwin_interface_delect(dwin_interface* iface) { return dwin_widget_delect(iface); }
int dwin_interface_set_callback(dwin_interface* iface, dwin_interface_cb cb) {
    return dwin_widget_set_callback(iface, cb);
}
int dwin_interface_set_active(dwin_interface* iface, uint8_t active) { return dwin_widget_set_active(iface, active); }
int dwin_interface_read() { return 0; }
int dwin_interface_write() { return 0; }
