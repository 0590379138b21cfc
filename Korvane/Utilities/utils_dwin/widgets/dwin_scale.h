// Scale: a slider; keeps the last value set or received.
#pragma once

#include "Utilities/utils_dwin/widgets/dwin_page.h"

typedef void (*dwin_scale_cb)(uint16_t value);

struct dwin_scale {
    dwin_obj obj;
    uint16_t value;
    dwin_scale_cb cb;
};

void dwin_scale_init();
// Writes the initial value to the panel.
dwin_scale* dwin_scale_create(dwin_page* page, uint16_t addr, dwin_scale_cb cb, uint16_t value);
int dwin_scale_delect(dwin_scale* scale);
int dwin_scale_set_callback(dwin_scale* scale, dwin_scale_cb cb);
int dwin_scale_set_active(dwin_scale* scale, uint8_t active);
// Stores and writes the value: 0, or 1 when the write failed.
int dwin_scale_set_value(dwin_scale* scale, uint16_t value);
int dwin_scale_get_value(dwin_scale* scale, uint16_t* value);
