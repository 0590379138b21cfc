// GBKInput: a text entry; its upload carries the text ended by 0xFF.
#pragma once

#include "Utilities/utils_dwin/widgets/dwin_page.h"

// VP address, the zero-terminated text (inside the frame) and its length in bytes.
typedef void (*dwin_gbk_input_cb)(int addr, char* text, uint8_t len);

struct dwin_gbk_input {
    dwin_obj obj;
    dwin_gbk_input_cb cb;
};

void dwin_gbk_input_init();
dwin_gbk_input* dwin_gbk_input_create(dwin_page* page, uint16_t addr, dwin_gbk_input_cb cb);
int dwin_gbk_input_delect(dwin_gbk_input* input);
int dwin_gbk_input_set_callback(dwin_gbk_input* input, dwin_gbk_input_cb cb);
int dwin_gbk_input_set_active(dwin_gbk_input* input, uint8_t active);
// Writes len text bytes as (len + 1) / 2 words: 0, or 1 when the write failed. The text
// itself is never printed (it may be a password).
int dwin_gbk_input_write(dwin_gbk_input* input, const char* text, uint8_t len);
// Reads count words into 2 x count text bytes, in text order: 0 or 1.
int dwin_gbk_input_read(dwin_gbk_input* input, char* text, uint8_t count);
