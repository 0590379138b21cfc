// Pages: each holds the widgets shown on one panel page; DWIN_ALL_PAGE stands for every page.
#pragma once

#include <cstdint>

#include "Utilities/utils_dwin/basic/dwin_adapt.h"
#include "Utilities/utils_dwin/widgets/dwin_obj.h"

struct dwin_page {
    dwin_list list;      // membership in the library's page list
    dwin_list obj_list;  // the page's widgets, in creation order
    uint16_t id;
};

// The page handle of the widgets that take part in the dispatch on every page.
#define DWIN_ALL_PAGE (reinterpret_cast<dwin_page*>(~static_cast<uintptr_t>(0)))

dwin_page* dwin_page_create(uint16_t id);
int dwin_page_delect(dwin_page* page);
void dwin_page_add_obj(dwin_page* page, dwin_obj* obj);
int dwin_page_remove_obj(dwin_obj* obj);
dwin_page* dwin_page_current();
dwin_page* dwin_page_get_from_id(uint16_t id);
int dwin_page_jump(dwin_page* page);
int dwin_page_jump_id(uint16_t id);
void dwin_page_info();
void dwin_page_obj_info(dwin_page* page);

// Creates a widget of type T: allocates it zeroed, sets its head and appends it to the page
// (or the global list). Null, after the kind's message if it has one, when memory is exhausted.
template <typename T>
T* dwin_widget_new(dwin_page* page, uint16_t addr, uint8_t size, dwin_widget_type type, const char* no_memory) {
    if (!DWIN_ASSERT(page != CC_NULL)) return nullptr;
    T* widget = dwin_new<T>();
    if (!widget) {
        if (no_memory) dwin_print("%s", no_memory);
        return nullptr;
    }
    dwin_obj_init(&widget->obj, addr, size, type);
    dwin_page_add_obj(page, &widget->obj);
    return widget;
}

// Unlinks a widget and frees it.
template <typename T>
int dwin_widget_delect(T* widget) {
    if (!DWIN_ASSERT(widget != CC_NULL)) return 1;
    dwin_list_remove(&widget->obj.list);
    dwin_free(widget);
    return 0;
}

template <typename T, typename Callback>
int dwin_widget_set_callback(T* widget, Callback cb) {
    if (!DWIN_ASSERT(widget != CC_NULL)) return 1;
    if (!DWIN_ASSERT(cb != CC_NULL)) return 1;
    widget->cb = cb;
    return 0;
}

template <typename T>
int dwin_widget_set_active(T* widget, uint8_t active) {
    if (!DWIN_ASSERT(widget != CC_NULL)) return 1;
    return dwin_obj_set_active(&widget->obj, active);
}
