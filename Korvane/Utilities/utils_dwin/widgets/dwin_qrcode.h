// QRCode: the panel draws the code of the text written to its field of max_len bytes.
#pragma once

#include "Utilities/utils_dwin/widgets/dwin_page.h"

struct dwin_qrcode {
    dwin_obj obj;
    uint16_t max_len;
};

void dwin_qrcode_init();
// max_len must not be 0.
dwin_qrcode* dwin_qrcode_create(dwin_page* page, uint16_t addr, uint16_t max_len);
int dwin_qrcode_delect(dwin_qrcode* qrcode);
// The text as a GBK show writes it, without clearing the field first. 0.
int dwin_qrcode_show_string(dwin_qrcode* qrcode, const char* text);
int dwin_qrcode_show_url(dwin_qrcode* qrcode, const char* url);
int dwin_qrcode_clear(dwin_qrcode* qrcode);
