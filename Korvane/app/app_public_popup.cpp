/*
 * Drives the panel's one popup: an opener sends the frame that brings up page 45 and then writes
 * its text into a single shared GBK field. UTF-8 texts meet in show_utf8, the printf-style ones by
 * way of show_formatted, while public_info_windows takes text that is already GBK. The widget
 * pointers are null until app_public_popup_init has run, so that comes before any message. Start
 * and stop results become text through a table, and the prompt key clears the channels' alerts
 * before it closes the window.
 */
#include "app/app_public_popup.h"

#include <cstdarg>
#include <cstdio>

#include "base/log.h"
#include "charging/charger_manager.h"
#include "charging/charging_channel.h"
#include "charging/start_reason.h"
#include "services/util.h"

dwin_gbk* gbk_info_display = nullptr;
dwin_icon* icon_info_window = nullptr;
dwin_icon* icon_info_ok_left = nullptr;
dwin_icon* icon_info_ok_midd = nullptr;
dwin_icon* icon_info_ret_right = nullptr;
dwin_button* key_info_prompt = nullptr;

namespace {

// Writes 0x5A01, 0x002D to the popup variable: popup page 45 opens.
constexpr uint8_t kOpenFrame[] = {0x5A, 0xA5, 0x07, 0x82, 0x00, 0xE8, 0x5A, 0x01, 0x00, 0x2D};
// Writes the single byte 0 to the popup variable: the popup closes.
constexpr uint8_t kCloseFrame[] = {0x5A, 0xA5, 0x04, 0x82, 0x00, 0xE8, 0x00};

// Large enough that the 64-byte GBK field is what cuts a text: 127 UTF-8 bytes hold up to 42
// Chinese characters of three bytes, or 84 bytes in GBK.
constexpr size_t kFormatBytes = 128;
constexpr size_t kShortGbkBytes = 32;
constexpr size_t kGbkBytes = POPUP_TEXT_BYTES;

struct ReasonText {
    int reason;
    const char* text;
};
// Each text must hold exactly one %d, for the channel. The compiler cannot check this, because the
// format reaches windows_popup_info_print through a variable.
constexpr ReasonText kReasonTexts[] = {
    {E_START_CMD_PARAM_ERROR, "通道:%d 参数命令错误"},
    {E_START_TEMPLATE_ERROR, "通道:%d 下发模版错误"},
    {E_START_PARAM_ERROR, "通道:%d 参数错误"},
    {E_START_VOLTAGE_BELOW_MIN, "通道:%d 当前电压低于组最小电压"},
    {E_START_VOLTAGE_ABOVE_MAX, "通道:%d 当前电压高于组最大电压"},
    {E_START_CURRENT_ABOVE_MAX, "通道:%d 设置电流高于组最大电流"},
    {E_START_TEMPERATURE_ABOVE_MAX, "通道:%d 当前温度高于组最大温度"},
    {E_START_MODULE_CLOSE_FAILED, "通道:%d 模块关闭失败"},
    {E_START_MODULE_SET_VOLTAGE_FAILED, "通道:%d 模块设置电压失败"},
    {E_START_MODULE_SET_CURRENT_FAILED, "通道:%d 模块设置电流失败"},
    {E_START_MODULE_OPEN_FAILED, "通道:%d 模块开启失败"},
    {E_START_MODULE_BIT_OPEN_FAILED, "通道:%d 模块位开启失败"},
    {E_START_MODULE_BIT_CLOSE_FAILED, "通道:%d 模块位关闭失败"},
    {E_START_DEVICE_OFFLINE, "通道:%d 设备模块离线"},
    {E_START_OVER_VOLTAGE, "通道:%d 电压过高保护"},
    {E_START_OVER_CURRENT, "通道:%d 电流过高保护"},
    {E_START_OTHER_ERROR, "通道:%d 其他错误"},
    {E_START_FAULT, "通道:%d 故障，排查完重启设备"},
};
constexpr const char* kUnknownReason = "通道:%d 未知错误";

int send_frame(const uint8_t* frame, size_t len) { return dwin_uart_send(frame, static_cast<uint16_t>(len)); }

// The popup with a UTF-8 text converted into a zeroed GBK area of gbk_size bytes, so the
// text shown is always terminated; a text that does not fit keeps its whole characters.
int show_utf8(const char* utf8, size_t gbk_size, bool ok_key) {
    // gbk_size must not exceed this buffer; the callers pass 32 or 64.
    char gbk[kGbkBytes] = {};
    util_utf8_to_gbk(utf8, gbk, static_cast<unsigned>(gbk_size));
    send_frame(kOpenFrame, sizeof kOpenFrame);
    if (ok_key) dwin_icon_set_index(icon_info_ok_midd, 1);
    return dwin_gbk_show_string(gbk_info_display, gbk);
}

void show_formatted(bool ok_key, const char* format, va_list args) {
    char text[kFormatBytes] = {};
    std::vsnprintf(text, sizeof text, format, args);
    show_utf8(text, kGbkBytes, ok_key);
}

}  // namespace

void app_public_popup_init() {
    gbk_info_display = dwin_gbk_create(DWIN_ALL_PAGE, POPUP_TEXT_VP, POPUP_TEXT_BYTES);
    icon_info_window = dwin_icon_create(DWIN_ALL_PAGE, POPUP_ICON_WINDOW_VP, 0);
    icon_info_ok_left = dwin_icon_create(DWIN_ALL_PAGE, POPUP_ICON_OK_LEFT_VP, 0);
    icon_info_ok_midd = dwin_icon_create(DWIN_ALL_PAGE, POPUP_ICON_OK_MIDD_VP, 0);
    icon_info_ret_right = dwin_icon_create(DWIN_ALL_PAGE, POPUP_ICON_RET_RIGHT_VP, 0);
    key_info_prompt = dwin_button_create(DWIN_ALL_PAGE, POPUP_KEY_VP, key_info_prompt_callback);
}

int public_info_windows(uint8_t show, uint8_t ok, const char* gbk_text) {
    klog::info("windows_popup_info state = %d, key_display = %d", show, ok);
    // Written on closing too, so public_info_windows(0, 0, nullptr) also takes the OK key away,
    // and a later message without OK does not inherit it.
    dwin_icon_set_index(icon_info_ok_midd, ok ? 1 : 0);
    if (show == 0) return send_frame(kCloseFrame, sizeof kCloseFrame);
    send_frame(kOpenFrame, sizeof kOpenFrame);
    return dwin_gbk_show_string(gbk_info_display, gbk_text ? gbk_text : "");
}

int windows_popup_info(const char* utf8_text) { return show_utf8(utf8_text ? utf8_text : "", kShortGbkBytes, true); }

void windows_popup_info_print(const char* format, ...) {
    if (!format) return;
    va_list args;
    va_start(args, format);
    show_formatted(true, format, args);
    va_end(args);
}

void windows_popup_info_print_no_ok(const char* format, ...) {
    if (!format) return;
    va_list args;
    va_start(args, format);
    show_formatted(false, format, args);
    va_end(args);
}

// Sends only the frame; unlike public_info_windows with show 0, it leaves the OK icon as it was.
int windows_popup_info_close() { return send_frame(kCloseFrame, sizeof kCloseFrame); }

void public_info_window_message(int reason, uint8_t channel) {
    for (const auto& r : kReasonTexts) {
        if (r.reason == reason) {
            windows_popup_info_print(r.text, channel);
            return;
        }
    }
    // A reason outside the table still gives the operator a message, and the log line keeps the
    // number the popup does not show.
    windows_popup_info_print(kUnknownReason, channel);
    klog::warn("public_info_window_message state = %d", reason);
}

void key_info_prompt_callback(uint16_t key) {
    if (key != 1) return;
    klog::debug("2....... CLOSE prompt info ......:%d", key);
    // Without a manager there are no alerts to clear, but the popup below is closed all the same,
    // so the operator is not left behind it.
    if (auto manager = charger_manager()) {
        for (int i = 0; i < 3; ++i)
            if (auto channel = manager->getChannel(i)) channel->clearAlert();
    }
    public_info_windows(0, 0, nullptr);
}
