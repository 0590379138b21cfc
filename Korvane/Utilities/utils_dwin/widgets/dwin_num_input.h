// NumInput: a numeric entry cell of two words; its upload carries the entered value.
#pragma once

#include "Utilities/utils_dwin/widgets/dwin_page.h"

typedef void (*dwin_num_input_cb)(int addr, uint32_t value);

struct dwin_num_input {
    dwin_obj obj;
    dwin_num_input_cb cb;
};

void dwin_num_input_init();
// Writes 0 to the cell.
dwin_num_input* dwin_num_input_create(dwin_page* page, uint16_t addr, dwin_num_input_cb cb);
int dwin_num_input_delect(dwin_num_input* input);
int dwin_num_input_set_callback(dwin_num_input* input, dwin_num_input_cb cb);
int dwin_num_input_set_active(dwin_num_input* input, uint8_t active);
// Two words, high half first: 0, or 1 when the write failed.
int dwin_num_input_write(dwin_num_input* input, uint32_t value);
// One word holding the low 8 bits of value: 0 or 1.
int dwin_num_input_write_char(dwin_num_input* input, uint32_t value);
// The cell's two big-endian words, high word first: 0 or 1.
int dwin_num_input_read(dwin_num_input* input, uint32_t* value);
