// Handlers and the dispatch of queued frames to the widgets whose address they carry.
#pragma once

#include <cstdint>

#include "Utilities/utils_dwin/widgets/dwin_obj.h"

// Called with the widget, the frame and its length (at most 255).
typedef void (*dwin_parse_event)(dwin_obj* obj, uint8_t* frame, uint8_t len);

struct dwin_parse {
    dwin_list list;
    dwin_widget_type type;
    dwin_parse_event event;
};

constexpr uint8_t DWIN_FRAME_MIN_DISPATCH = 7;  // head, length, command, address, count

dwin_parse* dwin_parse_create(dwin_widget_type type, dwin_parse_event event);
int dwin_parse_register(dwin_parse* parse);
int dwin_parse_unregister(dwin_parse* parse);
int dwin_parse_delect(dwin_parse* parse);
void dwin_parse_register_info();
// The first registered handler of a type, or null.
dwin_parse* dwin_parse_find(dwin_widget_type type);
// Creates and registers the one handler of an input kind (a second one is refused).
void dwin_parse_install(dwin_widget_type type, dwin_parse_event event);
// True when the frame holds at least need bytes; otherwise prints the refusal.
bool dwin_frame_holds(dwin_widget_type type, uint8_t len, uint8_t need);

// True when addr is a user variable (below the internal addresses) that an active widget
// with a handler takes on some page or on every page: where the panel uploads input.
bool dwin_parse_takes_input(uint16_t addr);
// Dispatches one frame: reads the page the panel shows, then calls the handler of every
// active widget with the frame's address, the global widgets first, then those of that page.
// When the read fails, or reports the boot page after another page (the panel started again
// and is being drawn again), the page known before stays: that of the previous dispatch or
// of a page switch since. A frame that no active widget of any page takes is reported
// without the read. Frames shorter than 7 bytes are ignored.
void dwin_parse_exe(uint8_t* frame, uint16_t len);

int dwin_parse_send();
int dwin_parse_init();
int dwin_watch_init();
void dwin_parse_run();
