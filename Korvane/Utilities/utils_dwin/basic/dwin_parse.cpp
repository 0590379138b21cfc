#include "Utilities/utils_dwin/basic/dwin_parse.h"

#include "Utilities/utils_dwin/basic/dwin_adapt.h"
#include "Utilities/utils_dwin/basic/dwin_init.h"
#include "Utilities/utils_dwin/basic/dwin_system.h"
#include "Utilities/utils_dwin/basic/dwin_trans.h"
#include "Utilities/utils_dwin/dwin_display.h"

// The caller owns the new handler until it is registered. One that never reaches the list is not
// freed by dwin_deinit and has to go to dwin_parse_delect.
dwin_parse* dwin_parse_create(dwin_widget_type type, dwin_parse_event event) {
    if (!DWIN_ASSERT(type < DWIN_WIDGET_TYPE_MAX)) return nullptr;
    if (!DWIN_ASSERT(event != CC_NULL)) return nullptr;
    auto* parse = dwin_new<dwin_parse>();
    if (!parse) {
        dwin_print("Create parse failed memory is not enough.");
        return nullptr;
    }
    dwin_list_init(&parse->list);
    parse->type = type;
    parse->event = event;
    return parse;
}

int dwin_parse_register(dwin_parse* parse) {
    if (!DWIN_ASSERT(parse != CC_NULL)) return 1;
    dwin_list_insert_tail(&dwin.parse_list, &parse->list);
    ++dwin.parse_num;
    return 0;
}

// Only unlinks: the memory stays with the caller, and the handler must be on the list when this is
// called.
int dwin_parse_unregister(dwin_parse* parse) {
    if (!DWIN_ASSERT(parse != CC_NULL)) return 1;
    if (dwin.parse_num == 0) return 1;
    dwin_list_remove(&parse->list);
    --dwin.parse_num;
    return 0;
}

int dwin_parse_delect(dwin_parse* parse) {
    if (!DWIN_ASSERT(parse != CC_NULL)) return 1;
    dwin_list_remove(&parse->list);  // never leave a freed handler on the list
    dwin_free(parse);
    return 0;
}

void dwin_parse_register_info() {
    for (dwin_list* n = dwin.parse_list.next; n != &dwin.parse_list; n = n->next) {
        auto* parse = reinterpret_cast<dwin_parse*>(n);
        // Where pointers are wider than 32 bits, only the low 32 bits of the handler's address are
        // printed.
        dwin_print("Parse: type %s, event 0x%.8x.\n", widgets_info[parse->type],
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(parse->event)));
    }
}

dwin_parse* dwin_parse_find(dwin_widget_type type) {
    for (dwin_list* n = dwin.parse_list.next; n != &dwin.parse_list; n = n->next) {
        auto* parse = reinterpret_cast<dwin_parse*>(n);
        if (parse->type == type) return parse;
    }
    return nullptr;
}

void dwin_parse_install(dwin_widget_type type, dwin_parse_event event) {
    dwin_parse* parse = dwin_parse_find(type);
    // A second handler would never be reached, since dwin_parse_find stops at the first of its
    // type.
    if (!DWIN_ASSERT(parse == CC_NULL)) return;
    parse = dwin_parse_create(type, event);
    if (parse) dwin_parse_register(parse);
}

bool dwin_frame_holds(dwin_widget_type type, uint8_t len, uint8_t need) {
    if (len >= need) return true;
    dwin_print("The %s frame of %d bytes is too short, %d needed.\n",
               type >= 0 && type < DWIN_WIDGET_TYPE_MAX ? widgets_info[type] : "?", len, need);
    return false;
}

namespace {
// True when an active widget of the list is at addr (and has a handler, when asked).
bool list_holds(dwin_list* head, uint16_t addr, bool with_handler) {
    for (dwin_list* n = head->next; n != head; n = n->next) {
        const dwin_obj* obj = dwin_obj_from_list(n);
        if (obj->value_addr == addr && obj->active == 1 && (!with_handler || dwin_parse_find(obj->type))) return true;
    }
    return false;
}

// True when an active widget at addr is global or on some page; the page of the last
// dispatch is looked at first, where the operator's keys are.
bool any_page_holds(uint16_t addr, bool with_handler) {
    if (list_holds(&dwin.obj_list, addr, with_handler)) return true;
    if (dwin.cur_page && list_holds(&dwin.cur_page->obj_list, addr, with_handler)) return true;
    for (dwin_list* n = dwin.page_list.next; n != &dwin.page_list; n = n->next)
        if (list_holds(&reinterpret_cast<dwin_page*>(n)->obj_list, addr, with_handler)) return true;
    return false;
}

// Calls the handler of every active widget of the list at addr; true when one matched.
bool dispatch_list(dwin_list* head, uint16_t addr, uint8_t* frame, uint8_t len) {
    bool matched = false;
    // The successor is fetched before the handler runs, so a handler may remove its own widget,
    // but not the one that follows it.
    for (dwin_list *n = head->next, *next = n->next; n != head; n = next, next = n->next) {
        dwin_obj* obj = dwin_obj_from_list(n);
        if (obj->value_addr != addr || obj->active != 1) continue;
        // Set before the handler lookup, so a widget whose type has no handler still counts as a
        // match and no "no find" message appears.
        matched = true;
        if (dwin_parse* parse = dwin_parse_find(obj->type)) parse->event(obj, frame, len);
    }
    return matched;
}
}  // namespace

bool dwin_parse_takes_input(uint16_t addr) {
    return addr >= DWIN_USER_VP_BASE && addr < IFACE_VP_BASE && any_page_holds(addr, true);
}

void dwin_parse_exe(uint8_t* frame, uint16_t length) {
    if (!DWIN_ASSERT(frame != CC_NULL)) return;
    const uint8_t len = static_cast<uint8_t>(length > 0xFF ? 0xFF : length);
    if (len < DWIN_FRAME_MIN_DISPATCH) return;

    // A frame that no widget of any page takes goes nowhere whatever the panel shows: the
    // panel is not asked. (A reply that came damaged is such a frame; asking would bring the
    // next one.)
    const uint16_t addr = dwin_be16(frame + 4);
    if (!any_page_holds(addr, false)) {
        if (addr < IFACE_VP_BASE) dwin_print("The data frame no find widget parse 0x%X.\n", addr);
        return;
    }

    // While the panel is away the read would fail at once; the previous page id stays. A
    // panel back at its boot page has started again: the link draws its page again, and the
    // frame (the operator's touch on the restarted panel, say) goes to that page.
    uint16_t id = 0;
    if (dwin_uart_ready() && dwin_system_page(&id) == 0 && (id != DWIN_BOOT_PAGE || dwin.page_shown == DWIN_BOOT_PAGE))
        dwin.page_shown = id;
    dwin.cur_page = dwin_page_get_from_id(dwin.page_shown);
    dwin_page* page = dwin.cur_page;

    bool matched = dispatch_list(&dwin.obj_list, addr, frame, len);
    if (page) matched = dispatch_list(&page->obj_list, addr, frame, len) || matched;
    if (!matched && addr < IFACE_VP_BASE) dwin_print("The data frame no find widget parse 0x%X.\n", addr);
}

int dwin_parse_send() { return 0; }
int dwin_parse_init() { return 0; }
int dwin_watch_init() { return 0; }
void dwin_parse_run() {}
