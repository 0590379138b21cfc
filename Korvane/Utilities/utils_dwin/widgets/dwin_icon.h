// Icon: shows one picture of an icon set by its index; keeps the last index set.
#pragma once

#include "Utilities/utils_dwin/widgets/dwin_page.h"

struct dwin_icon {
    dwin_obj obj;
    uint16_t index;
};

void dwin_icon_init();
// Writes the initial index to the panel.
dwin_icon* dwin_icon_create(dwin_page* page, uint16_t addr, uint16_t index);
int dwin_icon_delect(dwin_icon* icon);
// Stores and writes the index: 0, or 1 when the write failed.
int dwin_icon_set_index(dwin_icon* icon, uint16_t index);
