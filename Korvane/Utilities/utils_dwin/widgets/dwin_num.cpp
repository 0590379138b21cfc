/*
 * Shows integers of one to four words and reads them back. The typed setters and getters only
 * choose a word count and a cast; set_value and get_value check the pointers and pass on to
 * dwin_write_wide and dwin_read_wide, which convert between a 64-bit value and words, most
 * significant first.
 */
#include "Utilities/utils_dwin/widgets/dwin_num.h"

#include "Utilities/utils_dwin/basic/dwin_trans.h"

namespace {
dwin_num* create(dwin_page* page, uint16_t addr, dwin_num_type type, uint8_t active) {
    // Words per number, indexed by dwin_num_type, so the order must follow the enum; the type
    // check below keeps the index inside the table.
    static const uint8_t kWords[] = {1, 1, 2, 2, 4};
    if (type > DWIN_NUM_TYPE_U64) {
        dwin_print("Create number failed type parameter error.");
        return nullptr;
    }
    auto* num = dwin_widget_new<dwin_num>(page, addr, kWords[type], DWIN_WIDGET_TYPE_NUMBER,
                                          "Create number failed memory is not enough.");
    // The one difference between the two families: dwin_num_create passes 1, dwin_number_create 0.
    if (num) num->obj.active = active;
    return num;
}

// The cast to T restores the sign: a word 0xFFFE arrives as 65534 and becomes -2 for int16_t. On
// failure value is not changed.
template <typename T>
int get_value(dwin_num* num, T* value, uint8_t count) {
    if (!DWIN_ASSERT(num != CC_NULL)) return 1;
    if (!DWIN_ASSERT(value != CC_NULL)) return 1;
    uint64_t wide = 0;
    if (dwin_read_wide(num->obj.value_addr, &wide, count) != RET_EOK) return 1;
    *value = static_cast<T>(wide);
    return 0;
}

// count comes from the setter called, not from the type given at creation, so the caller must pick
// the matching one: a u64 write covers four addresses.
int set_value(dwin_num* num, uint64_t value, uint8_t count) {
    if (!DWIN_ASSERT(num != CC_NULL)) return 1;
    dwin_write_wide(num->obj.value_addr, value, count);
    return 0;
}
}  // namespace

uint8_t dwin_write_wide(uint16_t addr, uint64_t value, uint8_t count) {
    uint16_t words[4] = {};
    // For 0x00012345 in two words the shifts are 16 and 0, giving 0x0001 and then 0x2345.
    for (uint8_t i = 0; i < count && i < 4; ++i) words[i] = static_cast<uint16_t>(value >> (16 * (count - 1 - i)));
    return dwin_var_write(addr, words, count);
}

uint8_t dwin_read_wide(uint16_t addr, uint64_t* value, uint8_t count) {
    uint8_t raw[8] = {};
    // The limit of 4 is tested first, as raw holds four words.
    if (count > 4 || dwin_var_read(addr, raw, count) != RET_EOK) return RET_ERROR;
    uint64_t v = 0;
    for (uint8_t i = 0; i < count; ++i) v = (v << 16) | dwin_be16(raw + 2 * i);
    *value = v;
    return RET_EOK;
}

void dwin_num_init() {}

dwin_num* dwin_num_create(dwin_page* page, uint16_t addr, dwin_num_type type) { return create(page, addr, type, 1); }
dwin_num* dwin_number_create(dwin_page* page, uint16_t addr, dwin_num_type type) { return create(page, addr, type, 0); }
int dwin_num_delect(dwin_num* num) { return dwin_widget_delect(num); }
int dwin_number_delect(dwin_num* num) { return dwin_widget_delect(num); }

int dwin_num_set_value_s16(dwin_num* num, int16_t value) { return set_value(num, static_cast<uint16_t>(value), 1); }
int dwin_num_set_value_u16(dwin_num* num, uint16_t value) { return set_value(num, value, 1); }
int dwin_num_set_value_s32(dwin_num* num, int32_t value) { return set_value(num, static_cast<uint32_t>(value), 2); }
int dwin_num_set_value_u32(dwin_num* num, uint32_t value) { return set_value(num, value, 2); }
int dwin_num_set_value_u64(dwin_num* num, uint64_t value) { return set_value(num, value, 4); }

int dwin_num_get_value_s16(dwin_num* num, int16_t* value) { return get_value(num, value, 1); }
int dwin_num_get_value_u16(dwin_num* num, uint16_t* value) { return get_value(num, value, 1); }
int dwin_num_get_value_s32(dwin_num* num, int32_t* value) { return get_value(num, value, 2); }
int dwin_num_get_value_u32(dwin_num* num, uint32_t* value) { return get_value(num, value, 2); }
int dwin_num_get_value_u64(dwin_num* num, uint64_t* value) { return get_value(num, value, 4); }
