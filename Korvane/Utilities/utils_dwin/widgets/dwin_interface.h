// Interface: receives the internal messages that other threads post to its internal
// address (0xF000 and up) and writes their payload to the target panel address.
#pragma once

#include "Utilities/utils_dwin/widgets/dwin_page.h"

typedef void (*dwin_interface_cb)(uint8_t* frame, uint8_t len);

struct dwin_interface {
    dwin_obj obj;
    dwin_interface_cb cb;
};

void dwin_interface_init();
dwin_interface* dwin_interface_create(dwin_page* page, uint16_t addr, dwin_interface_cb cb);
int dwin_interface_delect(dwin_interface* iface);
int dwin_interface_set_callback(dwin_interface* iface, dwin_interface_cb cb);
int dwin_interface_set_active(dwin_interface* iface, uint8_t active);
int dwin_interface_read();
int dwin_interface_write();
