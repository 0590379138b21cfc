// Button: a key on the panel; its upload carries the key value.
#pragma once

#include "Utilities/utils_dwin/widgets/dwin_page.h"

typedef void (*dwin_button_cb)(uint16_t key);

struct dwin_button {
    dwin_obj obj;
    dwin_button_cb cb;
};

void dwin_button_init();
dwin_button* dwin_button_create(dwin_page* page, uint16_t addr, dwin_button_cb cb);
int dwin_button_delect(dwin_button* button);
int dwin_button_set_callback(dwin_button* button, dwin_button_cb cb);
int dwin_button_set_active(dwin_button* button, uint8_t active);
