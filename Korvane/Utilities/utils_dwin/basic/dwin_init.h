// The widget library's state, its start and the page switch of the application.
#pragma once

#include <cstdint>

#include "Utilities/utils_dwin/widgets/dwin_obj.h"
#include "Utilities/utils_dwin/widgets/dwin_page.h"

constexpr long DWIN_LIB_VERSION_MAJOR = 2;
constexpr long DWIN_LIB_VERSION_MINOR = 0;
constexpr long DWIN_LIB_VERSION_PATCH = 0;

struct dwin_lib {
    uint8_t init;         // 1 once dwin_init has run
    dwin_list page_list;  // every page, in creation order
    uint16_t page_num;
    dwin_page* cur_page;   // page of the id the last dispatch read, or of the last jump
    dwin_list obj_list;    // widgets of DWIN_ALL_PAGE
    dwin_list parse_list;  // handlers, in registration order
    uint8_t parse_num;
    uint16_t page_shown;  // page id the last successful page read or page switch gave (0 before)
};

// The lists are valid (empty) from program start, so pages and widgets can be created even
// when the library never started because the port did not open.
extern dwin_lib dwin;

// The page last requested with dwin_run: the application's notion of the current page.
extern uint16_t dwin_page_id;

// Starts the library and registers the handlers of the input kinds: 0, or 7 when started.
int dwin_init();
// Frees every page, widget and handler and marks the library not started.
void dwin_deinit();
// Switches the panel to page id: 0 on success, 1 otherwise; dwin_page_id = id either way.
int dwin_run(uint16_t id);
