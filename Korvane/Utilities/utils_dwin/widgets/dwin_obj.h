// The head every widget begins with, the widget kinds and the library's intrusive lists.
#pragma once

#include <cstdint>

// Circular doubly linked list; an empty head links to itself, insertion is at the tail.
struct dwin_list {
    dwin_list* next;
    dwin_list* prev;
};
void dwin_list_init(dwin_list* head);
void dwin_list_insert_tail(dwin_list* head, dwin_list* node);
void dwin_list_remove(dwin_list* node);
bool dwin_list_empty(const dwin_list* head);

enum dwin_widget_type : int32_t {
    DWIN_WIDGET_TYPE_BUTTON = 0,
    DWIN_WIDGET_TYPE_NUMBER = 1,
    DWIN_WIDGET_TYPE_NUM_INPUT = 2,
    DWIN_WIDGET_TYPE_GBK = 3,
    DWIN_WIDGET_TYPE_GBK_INPUT = 4,
    DWIN_WIDGET_TYPE_SCALE = 5,
    DWIN_WIDGET_TYPE_ICON = 6,
    DWIN_WIDGET_TYPE_QRCODE = 7,
    DWIN_WIDGET_TYPE_INTERFACE = 8,
    DWIN_WIDGET_TYPE_CURVE = 9,
    DWIN_WIDGET_TYPE_MAX = 10,
};

// Kind names used in the library's dumps.
extern const char* const widgets_info[DWIN_WIDGET_TYPE_MAX];

constexpr uint16_t DWIN_OBJ_VARY_LEN = 255;  // value_size of variable-length widgets

struct dwin_obj {
    dwin_list list;  // membership in one page's list or in the global list
    dwin_widget_type type;
    uint16_t value_addr;  // VP address; internal address of an Interface, channel of a Curve
    uint16_t value_size;  // words; DWIN_OBJ_VARY_LEN for variable length
    uint8_t active;       // 1: takes part in the dispatch
};

inline dwin_obj* dwin_obj_from_list(dwin_list* node) { return reinterpret_cast<dwin_obj*>(node); }

void dwin_obj_init(dwin_obj* obj, uint16_t addr, uint8_t size, dwin_widget_type type);
int dwin_obj_set_active(dwin_obj* obj, uint8_t active);
