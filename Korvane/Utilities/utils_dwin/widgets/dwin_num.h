// Number: shows an integer of one, two or four words. The dwin_number_* family makes the
// same widget inactive; both use the dwin_num_* accessors.
#pragma once

#include "Utilities/utils_dwin/widgets/dwin_page.h"

enum dwin_num_type : uint8_t {
    DWIN_NUM_TYPE_S16 = 0,
    DWIN_NUM_TYPE_U16 = 1,
    DWIN_NUM_TYPE_S32 = 2,
    DWIN_NUM_TYPE_U32 = 3,
    DWIN_NUM_TYPE_U64 = 4,
};

struct dwin_num {
    dwin_obj obj;
};

void dwin_num_init();
// Null after "Create number failed type parameter error." for a type above 4.
dwin_num* dwin_num_create(dwin_page* page, uint16_t addr, dwin_num_type type);
int dwin_num_delect(dwin_num* num);
dwin_num* dwin_number_create(dwin_page* page, uint16_t addr, dwin_num_type type);
int dwin_number_delect(dwin_num* num);

// Writes return 0 whatever the write gave; 32- and 64-bit values go most significant word first.
int dwin_num_set_value_s16(dwin_num* num, int16_t value);
int dwin_num_set_value_u16(dwin_num* num, uint16_t value);
int dwin_num_set_value_s32(dwin_num* num, int32_t value);
int dwin_num_set_value_u32(dwin_num* num, uint32_t value);
int dwin_num_set_value_u64(dwin_num* num, uint64_t value);
// Reads decode the panel's big-endian words: 0, or 1 when the read failed.
int dwin_num_get_value_s16(dwin_num* num, int16_t* value);
int dwin_num_get_value_u16(dwin_num* num, uint16_t* value);
int dwin_num_get_value_s32(dwin_num* num, int32_t* value);
int dwin_num_get_value_u32(dwin_num* num, uint32_t* value);
int dwin_num_get_value_u64(dwin_num* num, uint64_t* value);

// Writes the words of a value of count words (most significant first) to addr: 0 or 2.
uint8_t dwin_write_wide(uint16_t addr, uint64_t value, uint8_t count);
// Reads count big-endian words from addr into one value: 0 or 2.
uint8_t dwin_read_wide(uint16_t addr, uint64_t* value, uint8_t count);
