/*
 * Keeps the intrusive list that links pages and widgets, and fills the head shared by the widgets.
 * A node is linked to itself at first, joins a list at its tail and is self-linked again after
 * removal.
 */
#include "Utilities/utils_dwin/widgets/dwin_obj.h"

#include "Utilities/utils_dwin/basic/dwin_adapt.h"

// Indexed by dwin_widget_type, so the order must follow the enum.
const char* const widgets_info[DWIN_WIDGET_TYPE_MAX] = {"Button  ", "Number  ", "NumInput", "GBK     ",  "GBKInput",
                                                        "Scale   ", "Icon    ", "QRCode  ", "Interface", "Curve"};

void dwin_list_init(dwin_list* head) { head->next = head->prev = head; }

void dwin_list_insert_tail(dwin_list* head, dwin_list* node) {
    node->prev = head->prev;
    node->next = head;
    head->prev->next = node;
    head->prev = node;
}

void dwin_list_remove(dwin_list* node) {
    if (!node->next || !node->prev) return;  // never linked
    node->prev->next = node->next;
    node->next->prev = node->prev;
    // Self-linking makes a second removal harmless: the neighbours it would patch are the node
    // itself.
    node->next = node->prev = node;
}

bool dwin_list_empty(const dwin_list* head) { return head->next == head; }

void dwin_obj_init(dwin_obj* obj, uint16_t addr, uint8_t size, dwin_widget_type type) {
    if (!DWIN_ASSERT(obj != CC_NULL)) return;
    dwin_list_init(&obj->list);
    obj->type = type;
    obj->value_addr = addr;
    obj->value_size = size;
    obj->active = 1;
}

int dwin_obj_set_active(dwin_obj* obj, uint8_t active) {
    if (!DWIN_ASSERT(obj != CC_NULL)) return 1;
    obj->active = active;
    return 0;
}
