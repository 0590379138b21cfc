#include "Utilities/utils_dwin/widgets/dwin_page.h"

#include "Utilities/utils_dwin/basic/dwin_adapt.h"
#include "Utilities/utils_dwin/basic/dwin_init.h"
#include "Utilities/utils_dwin/basic/dwin_system.h"

dwin_page* dwin_page_create(uint16_t id) {
    auto* page = dwin_new<dwin_page>();
    if (!page) {
        dwin_print("Create Page failed memory is not enough.");
        return nullptr;
    }
    dwin_list_init(&page->list);
    dwin_list_init(&page->obj_list);
    page->id = id;
    dwin_list_insert_tail(&dwin.page_list, &page->list);
    ++dwin.page_num;
    return page;
}

int dwin_page_delect(dwin_page* page) {
    if (!DWIN_ASSERT(page != CC_NULL)) return 1;
    // The current page cannot be freed because dwin.cur_page would be left pointing at it; jump to
    // another page first.
    if (page == dwin.cur_page) {
        dwin_print("The Page delect failed, this page is current page.");
        return 1;
    }
    // Its widgets stay allocated; unlink them so that none points into the freed page.
    while (!dwin_list_empty(&page->obj_list)) dwin_list_remove(page->obj_list.next);
    dwin_list_remove(&page->list);
    --dwin.page_num;
    dwin_free(page);
    return 0;
}

void dwin_page_add_obj(dwin_page* page, dwin_obj* obj) {
    if (!DWIN_ASSERT(page != CC_NULL)) return;
    if (!DWIN_ASSERT(obj != CC_NULL)) return;
    // DWIN_ALL_PAGE is an all-ones marker and not a real page, so it must be compared before
    // obj_list is touched.
    dwin_list_insert_tail(page == DWIN_ALL_PAGE ? &dwin.obj_list : &page->obj_list, &obj->list);
}

// Needs no page argument, since a node is unlinked through its neighbours. The widget itself stays
// allocated.
int dwin_page_remove_obj(dwin_obj* obj) {
    if (!DWIN_ASSERT(obj != CC_NULL)) return 1;
    dwin_list_remove(&obj->list);
    return 0;
}

dwin_page* dwin_page_current() { return dwin.cur_page; }

dwin_page* dwin_page_get_from_id(uint16_t id) {
    for (dwin_list* n = dwin.page_list.next; n != &dwin.page_list; n = n->next) {
        // The cast holds only while list is the first member of dwin_page.
        auto* page = reinterpret_cast<dwin_page*>(n);
        if (page->id == id) return page;
    }
    return nullptr;
}

int dwin_page_jump(dwin_page* page) {
    if (!DWIN_ASSERT(page != CC_NULL)) return 1;
    if (dwin_system_jump(page->id) != 0) {
        dwin_print("Jump %d page failed.\n", page->id);
        return 1;
    }
    // The panel shows it now: a dispatch whose page read fails goes on with it.
    dwin.cur_page = page;
    dwin.page_shown = page->id;
    return 0;
}

int dwin_page_jump_id(uint16_t id) {
    dwin_page* page = dwin_page_get_from_id(id);
    if (!page) {
        dwin_print("Get %d page struct pointer failed.\n", id);
        return 1;
    }
    return dwin_page_jump(page);
}

namespace {
void print_objects(dwin_list* head, bool global) {
    for (dwin_list* n = head->next; n != head; n = n->next) {
        const dwin_obj* obj = dwin_obj_from_list(n);
        // A type outside the table prints as "?" instead of indexing past widgets_info.
        const char* name = obj->type >= 0 && obj->type < DWIN_WIDGET_TYPE_MAX ? widgets_info[obj->type] : "?";
        dwin_print("\tObj: type %s, addr 0x%.4x, size %d%s, active %s.%s\n", name, obj->value_addr, obj->value_size,
                   obj->value_size == DWIN_OBJ_VARY_LEN ? " VaryLen" : "", obj->active ? "enable" : "disable",
                   global ? " \33[32mGlobal\33[0m" : "");
    }
}
}  // namespace

void dwin_page_obj_info(dwin_page* page) {
    print_objects(&dwin.obj_list, true);
    if (page && page != DWIN_ALL_PAGE) print_objects(&page->obj_list, false);
}

void dwin_page_info() {
    for (dwin_list* n = dwin.page_list.next; n != &dwin.page_list; n = n->next) {
        auto* page = reinterpret_cast<dwin_page*>(n);
        dwin_print("Page: id %.4d.\n", page->id);
        dwin_page_obj_info(page);
    }
}
