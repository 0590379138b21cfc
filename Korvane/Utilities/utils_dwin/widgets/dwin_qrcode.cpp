/*
 * Drives a write-only QR code field: text goes out through the shared text writer, and clearing
 * writes zeros over the whole field.
 */
#include "Utilities/utils_dwin/widgets/dwin_qrcode.h"

#include "Utilities/utils_dwin/widgets/dwin_gbk.h"

// Nothing to install, as this widget handles no uploads.
void dwin_qrcode_init() {}

dwin_qrcode* dwin_qrcode_create(dwin_page* page, uint16_t addr, uint16_t max_len) {
    if (!DWIN_ASSERT(max_len != 0)) return nullptr;
    // The head only carries the variable-length marker; the real limit is kept in max_len, which
    // both showing and clearing pass on.
    auto* qrcode = dwin_widget_new<dwin_qrcode>(page, addr, DWIN_OBJ_VARY_LEN, DWIN_WIDGET_TYPE_QRCODE,
                                                "Create qrcode failed memory is not enough.");
    if (qrcode) qrcode->max_len = max_len;
    return qrcode;
}

int dwin_qrcode_delect(dwin_qrcode* qrcode) { return dwin_widget_delect(qrcode); }

// Returns 0 on every path, a null argument included.
int dwin_qrcode_show_string(dwin_qrcode* qrcode, const char* text) {
    if (!DWIN_ASSERT(qrcode != CC_NULL)) return 0;
    if (!DWIN_ASSERT(text != CC_NULL)) return 0;
    dwin_text_show(qrcode->obj.value_addr, qrcode->max_len, text, false, __FILE__, __LINE__);
    return 0;
}

int dwin_qrcode_show_url(dwin_qrcode* qrcode, const char* url) { return dwin_qrcode_show_string(qrcode, url); }

int dwin_qrcode_clear(dwin_qrcode* qrcode) {
    if (!DWIN_ASSERT(qrcode != CC_NULL)) return 0;
    dwin_zero_write(qrcode->obj.value_addr, qrcode->max_len);
    return 0;
}
