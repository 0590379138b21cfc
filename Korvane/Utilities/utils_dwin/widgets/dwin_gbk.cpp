/*
 * Writes text to the panel as 16-bit words, split into as many variable writes as it needs.
 * dwin_gbk_show_utf8 converts and passes on to dwin_gbk_show_string, which goes through
 * dwin_text_show for the fit, the clear and the write. The raw text and zero writers stop at the
 * first write that fails, leaving the earlier chunks sent.
 */
#include "Utilities/utils_dwin/widgets/dwin_gbk.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Utilities/utils_dwin/basic/dwin_trans.h"
#include "services/util.h"

uint8_t dwin_text_write(uint16_t addr, const char* text, size_t len) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text);
    for (size_t done = 0; done < len;) {
        uint16_t words[DWIN_VAR_WRITE_MAX_WORDS];
        // Rounded up so that a last odd byte still gets a word: 5 bytes left make 3 words.
        const size_t left = (len - done + 1) / 2;
        const uint8_t n = static_cast<uint8_t>(left < DWIN_VAR_WRITE_MAX_WORDS ? left : DWIN_VAR_WRITE_MAX_WORDS);
        for (uint8_t i = 0; i < n; ++i) {
            const size_t at = done + 2u * i;
            // The first byte of a pair is the high byte, so "AB" becomes 0x4142 and a lone last
            // "A" becomes 0x4100.
            words[i] = static_cast<uint16_t>(bytes[at] << 8 | (at + 1 < len ? bytes[at + 1] : 0));
        }
        // done counts bytes but addresses count words: after a first chunk of 61 words done is 122
        // and the next chunk starts at addr + 61.
        if (dwin_var_write(static_cast<uint16_t>(addr + done / 2), words, n) != RET_EOK) return RET_ERROR;
        done += 2u * n;
    }
    return RET_EOK;
}

uint8_t dwin_zero_write(uint16_t addr, size_t count) {
    static const uint16_t kZeros[DWIN_VAR_WRITE_MAX_WORDS] = {};
    for (size_t done = 0; done < count;) {
        const uint8_t n =
            static_cast<uint8_t>(count - done < DWIN_VAR_WRITE_MAX_WORDS ? count - done : DWIN_VAR_WRITE_MAX_WORDS);
        if (dwin_var_write(static_cast<uint16_t>(addr + done), kZeros, n) != RET_EOK) return RET_ERROR;
        done += n;
    }
    return RET_EOK;
}

size_t dwin_gbk_fit(const char* text, size_t len, size_t capacity) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text);
    size_t end = 0;
    while (end < len) {
        // A byte from 0x81 to 0xFE leads a two-byte character. With B0 A1 B0 A1 and capacity 3 the
        // second character would end at 4, so the result is 2.
        const size_t width = (bytes[end] >= 0x81 && bytes[end] <= 0xFE && end + 1 < len) ? 2 : 1;
        if (end + width > capacity) break;
        end += width;
    }
    return end;
}

void dwin_text_show(uint16_t addr, uint16_t max_len, const char* text, bool clear, const char* file, int line) {
    size_t len = std::strlen(text);
    // Compares the length with its padding byte: 5 bytes take 6 and do not fit a field of 5. The
    // cut then uses the even part of max_len, here 4, so padding cannot push the text past the
    // field.
    if (((len / 2 + len % 2) * 2) > max_len) {
        dwin_assert_failed("((len/2 + len%2)*2) <= gbk->max_len", file, line);
        // Cut to the field so the text never runs into the next one.
        len = dwin_gbk_fit(text, len, max_len & ~1u);
    }
    // Must come before the text, or it would wipe it; without it the tail of a longer earlier text
    // would stay behind a shorter one.
    if (clear) dwin_zero_write(addr, max_len);
    dwin_text_write(addr, text, len);
}

void dwin_gbk_init() {}

dwin_gbk* dwin_gbk_create(dwin_page* page, uint16_t addr, uint16_t max_len) {
    auto* gbk = dwin_widget_new<dwin_gbk>(page, addr, DWIN_OBJ_VARY_LEN, DWIN_WIDGET_TYPE_GBK,
                                          "Create gbk failed memory is not enough.");
    if (gbk) gbk->max_len = max_len;
    return gbk;
}

int dwin_gbk_delect(dwin_gbk* gbk) { return dwin_widget_delect(gbk); }

int dwin_gbk_show_string(dwin_gbk* gbk, const char* text) {
    if (!DWIN_ASSERT(gbk != CC_NULL)) return 0;
    if (!DWIN_ASSERT(text != CC_NULL)) return 0;
    dwin_text_show(gbk->obj.value_addr, gbk->max_len, text, true, __FILE__, __LINE__);
    return 0;
}

int dwin_gbk_show_utf8(dwin_gbk* gbk, const char* text) {
    if (!DWIN_ASSERT(gbk != CC_NULL)) return 0;
    if (!DWIN_ASSERT(text != CC_NULL)) return 0;
    char area[64] = {};
    util_utf8_to_gbk(text, area, sizeof area);  // on failure the converted start is shown
    return dwin_gbk_show_string(gbk, area);
}

int dwin_gbk_clear(dwin_gbk* gbk) {
    if (!DWIN_ASSERT(gbk != CC_NULL)) return 0;
    dwin_zero_write(gbk->obj.value_addr, gbk->max_len);
    return 0;
}
