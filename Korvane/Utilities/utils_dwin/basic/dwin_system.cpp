/*
 * Turns requests for page, clock, backlight, version and key tone into reads and writes of the
 * panel's system variables. Most functions pack or unpack 16-bit words and go through read_words
 * or write_words, which do the exchange and print the caller's message on failure. Output pointers
 * are written only after a successful read. A write counts as successful once the link has taken
 * its frames, which does not show that the panel has acted on it.
 */
#include "Utilities/utils_dwin/basic/dwin_system.h"

#include <chrono>
#include <thread>

#include "Utilities/utils_dwin/basic/dwin_adapt.h"
#include "Utilities/utils_dwin/basic/dwin_init.h"
#include "Utilities/utils_dwin/basic/dwin_trans.h"

namespace {
constexpr uint16_t kConfigWriteFlag = 0x5A00;    // high byte of the first config word on a write
constexpr uint16_t kBacklightByTouch = 1u << 2;  // bit of the second config word

// Reads count (at most 4) words into host order; prints failed when the read fails.
bool read_words(uint16_t addr, uint16_t* words, uint8_t count, const char* failed) {
    // Two bytes for each of at most four words; a larger count would overrun this buffer.
    uint8_t raw[2 * 4] = {};
    if (dwin_var_read(addr, raw, count) != RET_EOK) {
        // Printed through "%s" so that a percent sign in the message is not taken as a format.
        dwin_print("%s", failed);
        return false;
    }
    for (uint8_t i = 0; i < count; ++i) words[i] = dwin_be16(raw + 2 * i);
    return true;
}

bool write_words(uint16_t addr, const uint16_t* words, uint8_t count, const char* failed) {
    if (dwin_var_write(addr, words, count) == RET_EOK) return true;
    dwin_print("%s", failed);
    return false;
}
}  // namespace

int dwin_system_page(uint16_t* id) {
    if (!DWIN_ASSERT(id != CC_NULL)) return 1;
    uint16_t word = 0;
    if (!read_words(DWIN_SYS_PAGE_NOW, &word, 1, "The dwin read page \33[32mfailed\33[0m.")) return 1;
    *id = word;
    return 0;
}

// Calls dwin_var_write directly because its failure message carries the page id. It does not touch
// dwin.cur_page or dwin.page_shown.
int dwin_system_jump(uint16_t id) {
    const uint16_t words[2] = {0x5A01, id};
    if (dwin_var_write(DWIN_SYS_PAGE_SWITCH, words, 2) != RET_EOK) {
        dwin_print("The dwin jump %d page \33[32mfailed\33[0m.\n", id);
        return 1;
    }
    dwin_print("The dwin jump %d page.\n", id);
    return 0;
}

int dwin_system_set_rtc(dwin_rtc rtc) {
    // Hour 24 is accepted as the panel clock takes it; year and week are not checked.
    if (rtc.month < 1 || rtc.month > 12 || rtc.day < 1 || rtc.day > 31 || rtc.hour > 24 || rtc.minute > 59 ||
        rtc.second >= 60) {
        dwin_print("The dwin rtc set \33[32mfailed\33[0m, Invalid argument: %.4d-%.2d-%.2d %.2d:%.2d:%.2d.\n", rtc.year,
                   rtc.month, rtc.day, rtc.hour, rtc.minute, rtc.second);
        return 1;
    }
    // Two fields share each word, high byte first: 2024-03-15 10:30:45 gives 0x1803, 0x0F0A and
    // 0x1E2D after the leading word. The year goes out as its offset from 2000 cut to eight bits,
    // so 2256 would be sent like 2000. The week is not sent.
    const uint16_t words[4] = {0x5AA5, static_cast<uint16_t>(((rtc.year - 2000) & 0xFF) << 8 | rtc.month),
                               static_cast<uint16_t>(rtc.day << 8 | rtc.hour),
                               static_cast<uint16_t>(rtc.minute << 8 | rtc.second)};
    if (!write_words(DWIN_SYS_RTC_SET, words, 4, "The dwin rtc set \33[32mfailed\33[0m.")) return 1;
    dwin_print("The dwin rtc set %.4d-%.2d-%.2d %.2d:%.2d:%.2d.\n", rtc.year, rtc.month, rtc.day, rtc.hour, rtc.minute,
               rtc.second);
    return 0;
}

int dwin_system_get_rtc(dwin_rtc* rtc) {
    if (!DWIN_ASSERT(rtc != CC_NULL)) return 1;
    uint16_t w[4] = {};
    if (!read_words(DWIN_SYS_RTC, w, 4, "The dwin rtc info read \33[32mfailed\33[0m.")) return 1;
    // The layout differs from the one dwin_system_set_rtc writes: here the week sits beside the
    // day, which moves hour, minute and second on by one byte. The words of one cannot be reused
    // for the other. The low byte of the last word is ignored.
    rtc->year = static_cast<uint16_t>((w[0] >> 8) + 2000);
    rtc->month = static_cast<uint8_t>(w[0]);
    rtc->day = static_cast<uint8_t>(w[1] >> 8);
    rtc->week = static_cast<uint8_t>(w[1]);
    rtc->hour = static_cast<uint8_t>(w[2] >> 8);
    rtc->minute = static_cast<uint8_t>(w[2]);
    rtc->second = static_cast<uint8_t>(w[3] >> 8);
    dwin_print("The dwin rtc is %.4d-%.2d-%.2d %.2d:%.2d:%.2d week:%d.\n", rtc->year, rtc->month, rtc->day, rtc->hour,
               rtc->minute, rtc->second, rtc->week);
    return 0;
}

int dwin_system_version(uint32_t* ver_sn) {
    if (!DWIN_ASSERT(ver_sn != CC_NULL)) return 1;
    uint16_t word = 0;
    if (!read_words(DWIN_SYS_VERSION, &word, 1, "The dwin version info read \33[32mfailed\33[0m.")) return 1;
    // The high byte is the DGUS version and the low byte the OS version. A word of 0x2A15 gives 42
    // and 21, so ver_sn becomes 42 * 100 + 21 + 20000 = 24221.
    const int dgus = word >> 8, os = word & 0xFF;
    *ver_sn = static_cast<uint32_t>(dgus * 100 + os + 20000);
    dwin_print("The dwin lib is \33[32mv%ld.%ld.%ld\33[0m.\n", DWIN_LIB_VERSION_MAJOR, DWIN_LIB_VERSION_MINOR,
               DWIN_LIB_VERSION_PATCH);
    dwin_print("The dwin type is DGUSII, DGUSVer is %d, OSVer is %d, VER_SN is %d.\n", dgus, os,
               static_cast<int>(*ver_sn));
    return 0;
}

int dwin_system_get_backlight(uint8_t* level) {
    if (!DWIN_ASSERT(level != CC_NULL)) return 1;
    uint16_t word = 0;
    // The level is in the high byte, so a word of 0x6400 is reported as 100; the low byte is
    // dropped.
    if (!read_words(DWIN_SYS_BACKLIGHT_NOW, &word, 1, "The dwin backlight level read \33[32mfailed\33[0m.")) return 1;
    *level = static_cast<uint8_t>(word >> 8);
    dwin_print("The dwin backlight level is %d.\n", *level);
    return 0;
}

int dwin_system_set_backlight(uint8_t level) {
    // Only the first word is written, so the time that dwin_system_backlight_ctrl_set_param puts
    // in the second one is not overwritten. The level goes out as given, without the limit of 100
    // applied there.
    const uint16_t word = static_cast<uint16_t>(level << 8);
    if (!write_words(DWIN_SYS_BACKLIGHT_SET, &word, 1, "The dwin backlight set \33[32mfailed\33[0m.")) return 1;
    dwin_print("The dwin backlight level set %d.\n", level);
    return 0;
}

int dwin_system_backlight_ctrl_get(uint8_t* flag) {
    if (!DWIN_ASSERT(flag != CC_NULL)) return 1;
    uint16_t w[2] = {};
    if (!read_words(DWIN_SYS_CONFIG, w, 2, "The dwin backlight control read \33[32mfailed\33[0m.")) return 1;
    *flag = (w[1] & kBacklightByTouch) ? 1 : 0;
    dwin_print("The dwin backlight control config 0x%.2x 0x%.2x \r\n", w[0], w[1]);
    return 0;
}

int dwin_system_backlight_ctrl_set_switch(uint8_t flag) {
    uint16_t w[2] = {};
    // Both words are read first because the write replaces them whole; the bits that are not meant
    // to change have to be sent back as they were.
    if (!read_words(DWIN_SYS_CONFIG, w, 2, "The dwin backlight control read \33[32mfailed\33[0m.")) return 1;
    dwin_print("The dwin backlight control config 0x%.2x 0x%.2x \r\n", w[0], w[1]);
    // The low byte is kept and the high byte replaced by the write flag: 0x0038 becomes 0x5A38.
    w[0] = static_cast<uint16_t>((w[0] & 0x00FF) | kConfigWriteFlag);
    // Only bit 2 changes: 0x0038 becomes 0x003C with the flag set, and 0x003C goes back to 0x0038
    // without it.
    w[1] = static_cast<uint16_t>(flag ? (w[1] | kBacklightByTouch) : (w[1] & ~kBacklightByTouch));
    dwin_print("The dwin backlight control config 0x%.2x 0x%.2x \r\n", w[0], w[1]);
    if (!write_words(DWIN_SYS_CONFIG, w, 2, "The dwin backlight control read \33[32mfailed\33[0m.")) return 1;
    return 0;
}

int dwin_system_backlight_ctrl_set_param(uint16_t time, uint8_t level) {
    if (level > 100) level = 100;
    // A time of 30 and a level of 50 give 0x3200 and 3000 (0x0BB8). The time must not exceed 655:
    // 656 * 100 = 65600 no longer fits 16 bits and would go out as 64. The first word is the one
    // dwin_system_set_backlight writes, so this call sets the level as well.
    const uint16_t w[2] = {static_cast<uint16_t>(level << 8), static_cast<uint16_t>(time * 100)};
    dwin_print("The dwin backlight control time:%d light:%d HEX 0x%.2x 0x%.2x \r\n", time, level, w[0], w[1]);
    if (!write_words(DWIN_SYS_BACKLIGHT_SET, w, 2, "The dwin backlight control read \33[32mfailed\33[0m.")) return 1;
    return 0;
}

int dwin_system_buzz(uint32_t ms) {
    // The division rounds down: 100 ms gives 12 steps, which is 96 ms, and anything below 8 ms
    // gives 0.
    const uint16_t word = static_cast<uint16_t>(ms / 8);  // the panel counts in 8 ms steps
    if (!write_words(DWIN_SYS_KEY_TONE, &word, 1, "The dwin keytone \33[32mfailed\33[0m.")) return 1;
    dwin_print("The dwin keytone %d times.\n", word);
    // 100 microseconds before the next exchange.
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    return 0;
}

// Sends nothing to the panel; it prints the refusal and returns 1 for either value of enable, so
// callers must expect failure.
int dwin_system_touch(uint8_t enable) {
    dwin_print("dwin_system_touch NOT SUPPORT");
    dwin_print(enable ? "The dwin touch enable \33[32mfailed\33[0m." : "The dwin touch disable \33[32mfailed\33[0m.");
    return 1;
}

int dwin_system_key(uint8_t code) {
    dwin_print("dwin_system_touch NOT SUPPORT");
    dwin_print("The dwin send key code 0x%.2x(%d) \33[32mfailed\33[0m.\n", code, code);
    return 1;
}

int dwin_system_dir() { return 1; }

// No exchange takes place: the flag is a fixed 1, so the result says nothing about the panel's
// state. dwin_system_crc works the same way.
int dwin_system_var_from_l22_upload(uint8_t* flag) {
    if (!DWIN_ASSERT(flag != CC_NULL)) return 1;
    *flag = 1;
    return 0;
}

int dwin_system_crc(uint8_t* flag) {
    if (!DWIN_ASSERT(flag != CC_NULL)) return 1;
    *flag = 1;
    return 0;
}
