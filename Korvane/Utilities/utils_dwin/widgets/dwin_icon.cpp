/*
 * Shows a picture by writing its index as one word to the icon's address. The index is stored
 * before the write, so after a failed write it holds the value asked for.
 */
#include "Utilities/utils_dwin/widgets/dwin_icon.h"

#include "Utilities/utils_dwin/basic/dwin_trans.h"

void dwin_icon_init() {}

dwin_icon* dwin_icon_create(dwin_page* page, uint16_t addr, uint16_t index) {
    auto* icon =
        dwin_widget_new<dwin_icon>(page, addr, 1, DWIN_WIDGET_TYPE_ICON, "Create icon failed memory is not enough.");
    if (icon) dwin_icon_set_index(icon, index);
    return icon;
}

int dwin_icon_delect(dwin_icon* icon) { return dwin_widget_delect(icon); }

int dwin_icon_set_index(dwin_icon* icon, uint16_t index) {
    if (!DWIN_ASSERT(icon != CC_NULL)) return 1;
    icon->index = index;
    return dwin_var_write(icon->obj.value_addr, &index, 1) == RET_EOK ? 0 : 1;
}
