/*
 * Brings up the display application, routes the main menu's keys and reports how full the storage
 * is. Start-up first fills the page table, then lets each page group add its widgets, and opens
 * the main menu once they are in place. The key/value settings are shown last, because they write
 * to cells created earlier.
 */
#include "app/app_main.h"

#include <cstdio>
#include <string>

#include "app/app_backend.h"
#include "app/app_kv_config.h"
#include "app/app_manage_pages.h"
#include "app/app_multi_charger.h"
#include "app/app_public.h"
#include "app/app_public_popup.h"
#include "app/app_setting.h"
#include "base/log.h"
#include "records/app_device_model.h"
#include "services/util.h"

dwin_button* key_main = nullptr;

namespace {
constexpr double kRomUsageWarnPercent = 90.0;
// Two figures below 100 just fit: "M:12.3% O:45.6%" is 15 characters plus the terminator. With one
// at 100.0 the last percent sign is cut off.
constexpr size_t kRomTextBytes = 16;

// The hosts whose storage text also shows the root file system.
bool shows_two_figures(const std::string& host) { return host == "M41-Hub" || host == "M41max"; }
}  // namespace

int dwin_app_main() {
    klog::info("dwin_app_main init...\r\n");
    // Pages come first because widgets are created on entries of this table; the index is also the
    // page id.
    for (int id = 0; id < PAGE_COUNT; ++id) page[id] = dwin_page_create(static_cast<uint16_t>(id));
    key_main = dwin_button_create(page[PAGE_1_MAIN], KEY_MAIN_VP, key_main_callback);

    // The settings and backend pages load the system and backend records (and the device
    // type) before the page files below read them.
    klog::info("set_system_func init...");
    set_system_func();
    klog::info("set_backend_func init...");
    set_backend_func();
    klog::info("manage_func init...");
    manage_func();
    klog::info("app_public_init init...");
    app_public_init();
    klog::info("charger init...");
    app_multi_charger_init();

    // The popup is closed before the storage check, since that check may open a warning that has
    // to stay visible.
    public_info_windows(0, 0, nullptr);
    get_rom_usage();
    const int shown = dwin_run(PAGE_1_MAIN);
    klog::info(
        "........................................ dwin_app_main init over "
        "........................................\r\n");
    kv_config_init();
    return shown;
}

void key_main_callback(uint16_t key) {
    switch (key) {
        case 1:
            dwin_run(PAGE_64_MULTI_CHARGER_CHANNELS);
            break;
        case 2:
            dwin_run(PAGE_30_DATA_BAT_LIST);
            break;
        case 3:
            dwin_run(PAGE_10_SET_TIME);
            break;
        case 4:
            // The model is loaded at each press, and a multi-channel charger stays on the current
            // page with a popup.
            if (device_model.load() == E_DEVICE_MODEL_MULTI_CHG) {
                windows_popup_info_print("当前产品不支持此功能");
                break;
            }
            windows_popup_info_print("当前处于模板:%d 的单体配置", 1);
            dwin_run(PAGE_3_UNIT_DATA);
            public_unit_data_page_index();
            break;
        default:
            klog::warn("Input key error...\r\n");
            break;
    }
}

void get_rom_usage() {
    const std::string host = util_get_hostname();
    const double opt = util_get_rom_usage_shell("/opt");
    char text[kRomTextBytes] = {};
    // A longer text is cut to the buffer.
    if (shows_two_figures(host))
        std::snprintf(text, sizeof text, "M:%.1f%% O:%.1f%%", util_get_rom_usage_shell("/"), opt);
    else
        std::snprintf(text, sizeof text, "%.2f%%", opt);
    klog::info("VAL:%f rom_usage:%s", opt, text);
    // Only the /opt figure decides, and exactly 90.0 does not warn; a full root file system merely
    // shows in the text.
    if (opt > kRomUsageWarnPercent)
        windows_popup_info_print("硬盘已用:%s,请点击-系统设置-关于产品-系统信息-恢复出厂", text);
}
