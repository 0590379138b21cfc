#include "app/app_setting_time.h"

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "app/app_page_table.h"
#include "app/app_public_popup.h"
#include "app/app_setting.h"
#include "base/board.h"
#include "base/clock.h"
#include "base/escaped_text.h"
#include "base/log.h"
#include "services/util.h"

dwin_rtc rtc = {};
dwin_gbk_input* gbk_input_set_date = nullptr;
dwin_gbk_input* gbk_input_set_time = nullptr;
dwin_gbk* gbk_date_show = nullptr;
dwin_gbk* gbk_time_show = nullptr;

namespace {

constexpr const char* kRtcDevice = "/dev/rtc0";

enum class Entry { none, date, time };

// Bits 4..7 of a page-10 address: 0 the date entry, 1 the time entry.
Entry entry_of(int addr) {
    // The high byte must match the page's and the low four bits are ignored: 0x5A10 gives 1, the
    // time entry, while 0x5A20, a display field, gives none.
    if (((addr >> 8) & 0xFF) != (SET_DATE_INPUT_VP >> 8)) return Entry::none;
    switch ((addr >> 4) & 0xF) {
        case 0:
            return Entry::date;
        case 1:
            return Entry::time;
        default:
            return Entry::none;
    }
}

}  // namespace

void set_time_widgets_create() {
    dwin_page* p = page[PAGE_10_SET_TIME];
    gbk_input_set_date = dwin_gbk_input_create(p, SET_DATE_INPUT_VP, gbk_input_set_date_time_callback);
    gbk_input_set_time = dwin_gbk_input_create(p, SET_TIME_INPUT_VP, gbk_input_set_date_time_callback);
    gbk_date_show = dwin_gbk_create(p, DATE_SHOW_VP, DATE_TIME_SHOW_BYTES);
    gbk_time_show = dwin_gbk_create(p, TIME_SHOW_VP, DATE_TIME_SHOW_BYTES);
}

int get_system_time(dwin_rtc* out) {
    const std::tm t = kclock::local_tm(kclock::wall_now());
    // std::tm counts years from 1900 and months from 0, so March 2025 is held as 125 and 2 and
    // becomes 2025 and 3 here. The weekday keeps its numbering, with 0 for Sunday.
    out->year = static_cast<uint16_t>(t.tm_year + 1900);
    out->month = static_cast<uint8_t>(t.tm_mon + 1);
    out->day = static_cast<uint8_t>(t.tm_mday);
    out->hour = static_cast<uint8_t>(t.tm_hour);
    out->minute = static_cast<uint8_t>(t.tm_min);
    out->second = static_cast<uint8_t>(t.tm_sec);
    out->week = static_cast<uint8_t>(t.tm_wday);
    klog::debug("当前时间：%d年%d月%d日 星期%d %d时%d分%d秒\n", out->year, out->month, out->day, out->week, out->hour,
                out->minute, out->second);
    return 0;
}

int set_system_time(const dwin_rtc& time) {
    std::tm t = {};
    t.tm_year = time.year - 1900;
    t.tm_mon = time.month - 1;
    t.tm_mday = time.day;
    t.tm_hour = time.hour;
    t.tm_min = time.minute;
    t.tm_sec = time.second;
    // A negative value lets mktime work out whether daylight saving applies; 0 would claim that it
    // does not and could shift the result by an hour.
    t.tm_isdst = -1;
    // Normalising also fills in the weekday, which is not taken from the record, and carries
    // overflow: 31 April becomes 1 May. The hardware clock is then given this same t.
    const std::time_t when = std::mktime(&t);  // also normalises t
    if (when == static_cast<std::time_t>(-1)) {
        settings_console_fail("mktime error");
        return 1;
    }
    if (board::set_system_clock(when) != 0) {
        settings_console_fail("settimeofday error");
        return 1;
    }
    // The system clock has already changed by now, so a return of 1 from here does not mean that
    // nothing was set. perror reads errno, so no other call should come before it.
    switch (board::set_rtc(kRtcDevice, t)) {
        case 0:
            return 0;
        case -1:
            std::perror("open /dev/rtc0");
            return 1;
        default:
            std::perror("RTC_SET_TIME");
            return 1;
    }
}

void gbk_input_set_date_time_callback(int addr, char* text, uint8_t len) {
    const char* entered = text ? text : "";
    klog::info("gbk_input_net len:%d data:%s from:0x%04X\r\n", len, escaped_text(entered), addr);
    const Entry entry = entry_of(addr);
    if (entry == Entry::none) return;
    klog::info("set date and time:%s len:%d", escaped_text(entered), len);

    bool parsed = false;
    if (entry == Entry::date) {
        parsed = util_parse_date_to_rtc(entered, &rtc) == 1;
    } else {
        // A time completes the date held in rtc; before any clock read or date entry there
        // is none, and today's date is taken rather than year 0.
        dwin_rtc with_date = rtc;
        if (with_date.year == 0) get_system_time(&with_date);
        parsed = util_parse_time_to_rtc(entered, &with_date) == 1;
        // Working on a copy means that a rejected time leaves rtc as it was, without today's date
        // slipping in.
        if (parsed) rtc = with_date;
    }
    if (!parsed) {
        klog::warn("parse date to rtc failed");
        public_info_windows(1, 1, font_mcc_info(MCC_SET_FAIL));
        return;
    }
    const int failed = set_system_time(rtc);
    public_info_windows(1, 1, font_mcc_info(failed ? MCC_SET_FAIL : MCC_SET_OK));
    dwin_system_set_rtc(rtc);
}

void display_page_set_time(const char* date_time) {
    char date[11] = {};
    char time[9] = {};
    // The widths leave room for the terminating zero in the 11 and 9 byte buffers. A text with
    // only a date yields 1, and the page keeps what it showed.
    if (!date_time || std::sscanf(date_time, "%10s %8s", date, time) != 2) {
        klog::info("日期时间格式解析失败\n");
        return;
    }
    dwin_gbk_show_string(gbk_date_show, date);
    dwin_gbk_show_string(gbk_time_show, time);
}
