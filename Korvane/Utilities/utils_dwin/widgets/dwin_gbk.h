// GBK: a text field. A text goes to the panel as its bytes in order, made up to an even
// length with one zero byte; the field is max_len bytes of text and is cleared as max_len
// zero words.
#pragma once

#include <cstddef>

#include "Utilities/utils_dwin/widgets/dwin_page.h"

struct dwin_gbk {
    dwin_obj obj;
    uint16_t max_len;
};

void dwin_gbk_init();
dwin_gbk* dwin_gbk_create(dwin_page* page, uint16_t addr, uint16_t max_len);
int dwin_gbk_delect(dwin_gbk* gbk);
// Clears the field, then writes the text; a text longer than the field is cut to it (never
// inside a two-byte character) after the assertion message. 0.
int dwin_gbk_show_string(dwin_gbk* gbk, const char* text);
// Converts a UTF-8 text to at most 63 GBK bytes, then shows it. 0.
int dwin_gbk_show_utf8(dwin_gbk* gbk, const char* text);
int dwin_gbk_clear(dwin_gbk* gbk);

// Writes len text bytes from addr as (len + 1) / 2 words, the bytes in order: 0 or 2.
uint8_t dwin_text_write(uint16_t addr, const char* text, size_t len);
// Writes count zero words from addr: 0 or 2.
uint8_t dwin_zero_write(uint16_t addr, size_t count);
// Shows a text in a field of max_len bytes at addr (cleared first when clear is set): the
// text is cut to the field after the assertion message when it does not fit.
void dwin_text_show(uint16_t addr, uint16_t max_len, const char* text, bool clear, const char* file, int line);
// The longest start of a GBK text of len bytes that fits capacity bytes without splitting
// a two-byte character.
size_t dwin_gbk_fit(const char* text, size_t len, size_t capacity);
