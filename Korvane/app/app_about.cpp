#include "app/app_about.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "app/app_backend.h"
#include "app/app_manage_export.h"
#include "app/app_page_table.h"
#include "app/app_public_popup.h"
#include "app/app_service_codes.h"
#include "app/app_setting.h"
#include "app/app_setting_net.h"
#include "base/board.h"
#include "base/escaped_text.h"
#include "base/log.h"
#include "records/iface_settings.h"
#include "services/util.h"
#include "storage/sqlite_db.h"

dwin_gbk* gbk_about[ABOUT_FIELDS] = {};
dwin_num_input* num_input_backend = nullptr;
dwin_button* key_set_sys_info = nullptr;
dwin_gbk* gbk_set_about_fsu_module = nullptr;
dwin_gbk* gbk_set_about_cpu = nullptr;
dwin_gbk* gbk_set_about_ram = nullptr;
dwin_gbk* gbk_set_about_rom = nullptr;
dwin_gbk* gbk_set_about_run_time = nullptr;
dwin_gbk* gbk_set_about_net_user = nullptr;
dwin_gbk* gbk_set_about_eth_mac = nullptr;
dwin_gbk* gbk_set_about_software_version = nullptr;
dwin_gbk* gbk_set_about_kernel_version = nullptr;
dwin_gbk* gbk_set_about_filesystem_version = nullptr;

namespace {

constexpr int kShortFields = 6;
constexpr uint16_t kShortBytes = 16;
constexpr uint16_t kLongBytes = 32;
constexpr int kChannels = 6;
constexpr int kCpuSampleMs = 100;
constexpr int kHoursPerDay = 24;
constexpr const char* kNotAvailable = "N/A";

constexpr const char* kHostLogFolder = "/opt/QTXDevice/logs";
constexpr const char* kDataFolder = "/opt/data";

// The communication path by the interface of the default route.
const char* path_text(const std::string& ifname) {
    static const struct {
        const char* ifname;
        const char* text;
    } kPaths[] = {{"eth0", "有线通讯"}, {"wlan0", "WIFI通讯"}, {"usb0", "4G通讯"}, {"lo", "本地通讯"}};
    for (const auto& p : kPaths)
        if (ifname == p.ifname) return p.text;
    return kNotAvailable;
}

// A UTF-8 text in a GBK field of size bytes, blank-padded.
void show_padded_gbk(dwin_gbk* gbk, const char* utf8, unsigned size) {
    char converted[kLongBytes] = {};
    utf8_to_gbk(utf8, converted, size);
    char field[kLongBytes] = {};
    str_copy_pad_zero(field, converted, size);
    dwin_gbk_show_string(gbk, field);
}

void show_padded(dwin_gbk* gbk, const char* text, unsigned size) {
    char field[kLongBytes] = {};
    str_copy_pad_zero(field, text, size);
    dwin_gbk_show_string(gbk, field);
}

// At most max characters of a text, or "N/A" (with the error line) when it is empty.
std::string figure(const std::string& value, const char* name, size_t max) {
    if (value.empty()) {
        klog::error("%s empty", name);
        return kNotAvailable;
    }
    klog::debug("%s:%s", name, escaped_text(value));
    return value.substr(0, max);
}

std::string percent_text(double value, const char* name) {
    char text[kShortBytes] = {};
    std::snprintf(text, sizeof text, "%.2f%%", value);
    klog::debug("VAL:%f %s:%s", value, name, text);
    return text;
}

bool two_storage_figures(const std::string& host) { return host == "M41-Hub" || host == "M41max"; }

std::string storage_text(const std::string& host) {
    const double opt = util_get_rom_usage_shell("/opt");
    char text[kShortBytes] = {};
    // The two-figure form drops to one decimal to fit: "M:12.3% O:45.6%" is 15 characters, which
    // with the terminator fills the 16 bytes. Longer text is cut by snprintf.
    if (two_storage_figures(host))
        std::snprintf(text, sizeof text, "M:%.1f%% O:%.1f%%", util_get_rom_usage_shell("/"), opt);
    else
        std::snprintf(text, sizeof text, "%.2f%%", opt);
    klog::debug("VAL:%f rom_usage:%s", opt, text);
    return text;
}

std::string uptime_text() {
    int hours = 0, minutes = 0;
    util_get_system_uptime(&hours, &minutes);
    char utf8[kLongBytes] = {};
    // Days appear only from 24 hours on: 50 hours and 5 minutes become 50 / 24 = 2 days and 50 %
    // 24 = 2 hours, shown as 02, 02 and 05.
    if (hours < kHoursPerDay)
        std::snprintf(utf8, sizeof utf8, "%02d时%02d分", hours, minutes);
    else
        std::snprintf(utf8, sizeof utf8, "%02d天%02d时%02d分", hours / kHoursPerDay, hours % kHoursPerDay, minutes);
    char gbk[kLongBytes] = {};
    util_utf8_to_gbk_size(utf8, gbk, sizeof gbk, kShortBytes);
    return gbk;
}

// The clear action's tables, in order.
struct TableClear {
    const char* popup;
    bool (Sqlite_db::*clear)();
};
// The order matters beyond the popups: the service code clears only the first three entries, so
// inserting or moving a row changes what that code erases.
constexpr TableClear kTableClears[] = {
    {"   系统正在清除Alert数据库...", &Sqlite_db::ClearDB_Alert},
    // The run records go with their samples in one transaction, so that no sample outlives
    // its run and lends its work id's history to a later run.
    {"   系统正在清除DataManagement数据库...", &Sqlite_db::ClearDB_RunRecordsAndSamples},
    {"   系统正在清除DeviceHistory数据库...", &Sqlite_db::ClearDB_WmbDeviceHistory},
    {"   系统正在清除DeviceVectorHistory数据库...", &Sqlite_db::ClearDB_WmbDeviceVectorHistory},
};

// Clears the first count tables, each with its popup and result; every table is tried.
void clear_tables(size_t count) {
    Sqlite_db& db = SqliteDbHolder::Instance();
    size_t done = 0;
    for (const TableClear& table : kTableClears) {
        // Compares before incrementing: with count 3, done is 0, 1 and 2 for the tables cleared,
        // and the fourth pass stops.
        if (done++ == count) break;
        windows_popup_info_print("%s", table.popup);
        // A failed table only changes its own popup; the loop goes on to the next one.
        const bool cleared = (db.*table.clear)();
        windows_popup_info_print("%s", cleared ? "   数据库清除成功..." : "   数据库清除失败...");
    }
}

// Removes every entry of a folder (a link is removed, never followed); a folder that is not
// there is empty. The entries that could not be removed are added to `failures`.
void empty_folder(const std::string& folder, std::vector<std::string>& failures) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        if (ec != std::errc::no_such_file_or_directory) failures.push_back(folder + ": " + ec.message());
        return;
    }
    for (const fs::directory_entry& entry : it) {
        // Each entry gets its own error code, so one that cannot be removed is noted and the rest
        // are still tried.
        std::error_code removed;
        fs::remove_all(entry.path(), removed);
        if (removed) failures.push_back(entry.path().string() + ": " + removed.message());
    }
}

// Asks the filesystem whether both paths lead to the same folder, so different spellings or a link
// count as equal. An error, such as a missing folder, gives false; the host folder is then emptied
// too, which does nothing if it is absent.
bool same_folder(const std::string& a, const std::string& b) {
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec);
}

// The log folders: the plug-in's own (beside its working directory) and the host's, when that
// is another folder. The log file is closed meanwhile and written again from its next line.
void clear_log_folders(std::vector<std::string>& failures) {
    const std::string own = klog::log_folder();
    const std::string host = board::path(kHostLogFolder);
    klog::with_log_file_closed([&] {
        empty_folder(own, failures);
        if (!same_folder(own, host)) empty_folder(host, failures);
    });
}

void clear_all_data() {
    if (manage_export_refused()) return;
    clear_tables(sizeof kTableClears / sizeof *kTableClears);
    std::vector<std::string> failures;
    windows_popup_info_print("   系统正在清除内部日志文件...");
    clear_log_folders(failures);
    windows_popup_info_print("   系统正在清除内部存储导出的数据...");
    empty_folder(board::path(kDataFolder), failures);
    for (const std::string& f : failures) klog::error("clear storage: %s", escaped_text(f));
    windows_popup_info_print("%s", failures.empty() ? "   清除存储成功..." : "   清除存储失败...");
}

// The restart and the reboot end the process when they work; a shell that cannot be started
// is told to the operator.
void restart(const char* popup, int (*action)()) {
    windows_popup_info_print("%s", popup);
    try {
        action();
    } catch (const std::runtime_error& e) {
        klog::error("%s", e.what());
        windows_popup_info_print("%s", e.what());
    }
}
void restart_software() { restart("   系统正在软重启...", util_restart_software_qtxk); }
void reboot_board() { restart("   系统正在硬重启...", util_restart_hardware_reboot); }

// All four flags must agree: 0 and 2 nonzero, 1 and 3 exactly equal to their configured counts.
// One count too many fails just like one too few.
bool backend_armed() {
    return key_bs_flag[0] && key_bs_flag[2] && key_bs_flag[1] == service_code::kArmCount1 &&
           key_bs_flag[3] == service_code::kArmCount3;
}

void enter_backend() {
    if (!backend_armed()) {
        klog::warn("num input backend key error :%d %d %d %d", key_bs_flag[0], key_bs_flag[1], key_bs_flag[2],
                   key_bs_flag[3]);
        return;
    }
    show_dev_type_icon();
    dwin_run(PAGE_21_BACKEND_DEV_TYPE);
    backend_access_grant();
    key_bs_flag_clean();
    klog::info("... Into BS Menu ...");
}

}  // namespace

void set_about_widgets_create() {
    dwin_page* p = page[PAGE_14_ABOUT];
    // Both address formulas use the overall index n, so the long base is not the address of the
    // first long field. Field 2 lies at ABOUT_SHORT_VP + 32, while field 6, the first long one,
    // lies at ABOUT_LONG_VP + 192.
    for (int n = 0; n < ABOUT_FIELDS; ++n)
        gbk_about[n] = n < kShortFields
                           ? dwin_gbk_create(p, static_cast<uint16_t>(ABOUT_SHORT_VP + kShortBytes * n), kShortBytes)
                           : dwin_gbk_create(p, static_cast<uint16_t>(ABOUT_LONG_VP + kLongBytes * n), kLongBytes);
}

void set_sys_info_widgets_create() {
    dwin_page* p = page[PAGE_16_SYSTEM_INFO];
    key_set_sys_info = dwin_button_create(p, KEY_SET_SYS_INFO_VP, key_set_sys_info_callback);
    gbk_set_about_fsu_module = dwin_gbk_create(p, SYS_INFO_MODEL_VP, kShortBytes);
    gbk_set_about_cpu = dwin_gbk_create(p, SYS_INFO_CPU_VP, kShortBytes);
    gbk_set_about_ram = dwin_gbk_create(p, SYS_INFO_RAM_VP, kShortBytes);
    gbk_set_about_rom = dwin_gbk_create(p, SYS_INFO_ROM_VP, kShortBytes);
    gbk_set_about_run_time = dwin_gbk_create(p, SYS_INFO_RUN_TIME_VP, kShortBytes);
    gbk_set_about_net_user = dwin_gbk_create(p, SYS_INFO_NET_USER_VP, kShortBytes);
    gbk_set_about_eth_mac = dwin_gbk_create(p, SYS_INFO_ETH_MAC_VP, kLongBytes);
    gbk_set_about_software_version = dwin_gbk_create(p, SYS_INFO_SOFTWARE_VP, kLongBytes);
    gbk_set_about_kernel_version = dwin_gbk_create(p, SYS_INFO_KERNEL_VP, kLongBytes);
    gbk_set_about_filesystem_version = dwin_gbk_create(p, SYS_INFO_FILESYSTEM_VP, kLongBytes);
}

void set_service_code_create() {
    num_input_backend = dwin_num_input_create(page[PAGE_14_ABOUT], SERVICE_CODE_VP, num_input_backend_callback);
}

void about_product_display() {
    const set_backend_data b = set_backend.get();
    int channels = 0;
    while (channels < kChannels && backend_channel(b, channels + 1).vol_max != 0) ++channels;

    unsigned short vol[2 * kChannels] = {};
    unsigned short cur[2 * kChannels] = {};
    for (int i = 0; i < channels; ++i) {
        const backend_limits l = backend_channel(b, i + 1);
        vol[i] = l.vol_min;
        vol[kChannels + i] = l.vol_max;
        cur[i] = l.max_chg;
        cur[kChannels + i] = l.max_dis;
        klog::info("max_chg_dsg_cur[0][%d]:%d", i, l.vol_min);
        klog::info("max_chg_dsg_cur[1][%d]:%d", i, l.vol_max);
    }
    const int min_vol = find_min_excluding_zero(vol, 2 * kChannels);
    const int max_vol = find_max_excluding_zero(vol, 2 * kChannels);
    klog::info("min_vol数组中（0除外）的最小值: %d 最大值: %d", min_vol, max_vol);
    char range[kShortBytes] = {};
    std::snprintf(range, sizeof range, "Min:%hu Max:%hu", static_cast<unsigned short>(min_vol),
                  static_cast<unsigned short>(max_vol));
    dwin_gbk_show_string(gbk_about[0], range);

    klog::info("max_cur数组中（0除外）的最大值: %d", find_max_excluding_zero(cur, 2 * kChannels));
    dwin_gbk_show_string(gbk_about[1], "Max:150 A");

    char ifname[16] = {};
    if (get_default_net_interface(ifname, sizeof ifname) != 0) ifname[0] = '\0';
    klog::info("com_type_str:[%s]", escaped_text(ifname));
    show_padded_gbk(gbk_about[2], path_text(ifname), kShortBytes);

    dwin_gbk_show_string(gbk_about[3], util_get_so_version().substr(0, kShortBytes).c_str());

    const bool external = set_system.get().storage_location != 0;
    show_padded_gbk(gbk_about[5], external ? "外部存储" : "内部存储", kShortBytes);

    char mac[18] = {};
    show_padded(gbk_about[7], get_mac_address("eth0", mac) == 0 ? mac : "No MAC", kLongBytes);
}

// The MAC and IMEI are logged on every call with a tick; show only decides whether the fields are
// written as well.
void display_page_set_about(bool show, const iface_tick* tick) {
    if (!tick) return;
    const std::string wifi_mac = field_text(tick->wifi_mac);
    const std::string imei = field_text(tick->cat1_imei);
    klog::info("wifi_mac:[%s]", escaped_text(wifi_mac));
    klog::info("imei_4g :[%s]", escaped_text(imei));
    if (!show) return;

    char colon_mac[18] = {};
    // There are three outcomes: a missing MAC shows "N/A", a malformed one leaves the field blank,
    // and a valid one is shown with colons.
    if (wifi_mac.empty()) {
        klog::info("wifi_mac is NULL");
        std::snprintf(colon_mac, sizeof colon_mac, "%s", kNotAvailable);
    } else if (format_mac_with_sscanf(wifi_mac.c_str(), colon_mac) != 0) {
        colon_mac[0] = '\0';
    }
    show_padded(gbk_about[8], colon_mac, kLongBytes);

    if (imei.empty()) klog::info("cat1_imei is NULL");
    show_padded(gbk_about[6], imei.empty() ? kNotAvailable : imei.c_str(), kLongBytes);

    char tun0[16] = {};
    if (get_ip_address("tun0", tun0) != 0) {
        klog::info("get tun0 ip fail");
        std::snprintf(tun0, sizeof tun0, "%s", kNotAvailable);
    }
    show_padded(gbk_about[9], tun0, kLongBytes);
}

void display_about_info() {
    const std::string host = util_get_hostname();
    dwin_gbk_show_string(gbk_set_about_fsu_module, figure(host, "fsu_model", 15).c_str());
    dwin_gbk_show_string(gbk_set_about_software_version,
                         figure(util_get_qtxdevice_version(), "software_version", 31).c_str());
    const std::string kernel = util_get_kernel_version();
    std::string kernel_text = figure(kernel, "kernel_version", 31);
    // The prefix is added only to a real version, so an empty one keeps its "N/A". It takes 14 of
    // the 31 characters, leaving 17 for the version itself.
    if (!kernel.empty()) kernel_text = ("Linux version " + kernel).substr(0, 31);
    dwin_gbk_show_string(gbk_set_about_kernel_version, kernel_text.c_str());
    dwin_gbk_show_string(gbk_set_about_filesystem_version, figure(util_get_os_info(), "os_info", 31).c_str());
    dwin_gbk_show_string(gbk_set_about_run_time, uptime_text().c_str());

    char ifname[16] = {};
    dwin_gbk_show_string(gbk_set_about_net_user,
                         util_get_default_net_interface(ifname, sizeof ifname) == 0 ? ifname : kNotAvailable);
    char mac[18] = {};
    dwin_gbk_show_string(gbk_set_about_eth_mac, util_get_mac_address("eth0", mac) == 0 ? mac : kNotAvailable);

    dwin_gbk_show_string(gbk_set_about_cpu, percent_text(util_get_cpu_usage(kCpuSampleMs), "cpu_usage").c_str());
    dwin_gbk_show_string(gbk_set_about_ram, percent_text(util_get_ram_usage(), "ram_usage").c_str());
    dwin_gbk_show_string(gbk_set_about_rom, storage_text(host).c_str());
}

void key_set_sys_info_callback(uint16_t key) {
    switch (key) {
        case 0:
            dwin_run(PAGE_14_ABOUT);
            break;
        case 1:
            clear_all_data();
            break;
        case 2:
            restart_software();
            break;
        case 3:
            reboot_board();
            break;
        default:
            klog::error("key_set_sys_info_callback: unknown key:%d", key);
            break;
    }
}

void num_input_backend_callback(int addr, uint32_t value) {
    klog::info("num input backend reg 0x%x", addr);  // never the value: it may be a code
    if (addr != SERVICE_CODE_VP) {
        klog::warn("num input backend reg error :0x%x", addr);
        return;
    }
    const uint16_t code = static_cast<uint16_t>(value);
    const service_code::Codes codes = service_code::configured();
    // The codes are tried in this order, so if two were configured alike the earlier branch would
    // win.
    if (code == codes.backend_access) {
        enter_backend();
    } else if (code == codes.restart_software) {
        restart_software();
    } else if (code == codes.reboot) {
        reboot_board();
    } else if (code == codes.clear_databases) {
        if (!manage_export_refused()) clear_tables(3);  // alerts, run records with their samples, history
    } else if (code == codes.open_network_page) {
        // The network page is prepared before the panel switches to it.
        set_network_page_prepare();
        dwin_run(PAGE_12_SET_NETWORK);
    } else {
        klog::warn("num input backend password error");  // never the code typed
    }
    // Runs after a wrong code too. An event from another address returned earlier and leaves the
    // arming as it was.
    key_bs_flag_clean();  // every attempt needs a new arming
}

// Here 0 means nothing found yet, which works because zeros are never candidates: {0, 12, 0, 5}
// gives 12, then 5. A null array, a count of 0 or all zeros gives 0.
int find_min_excluding_zero(const unsigned short* values, int count) {
    int found = 0;
    for (int i = 0; values && i < count; ++i)
        if (values[i] != 0 && (found == 0 || values[i] < found)) found = values[i];
    return found;
}

// Starting from 0 skips zeros without a separate test, and 0 is also the result when nothing is
// found.
int find_max_excluding_zero(const unsigned short* values, int count) {
    int found = 0;
    for (int i = 0; values && i < count; ++i)
        if (values[i] > found) found = values[i];
    return found;
}

// Pads with blanks, not zeros, and ends with one terminator, so a shorter text overwrites the
// remains of a longer one. With size 8, "eth0" becomes "eth0", three blanks and the terminator. A
// longer source is cut to size - 1 bytes, and a null source gives only blanks.
void str_copy_pad_zero(char* dst, const char* src, unsigned size) {
    if (!dst || size == 0) return;
    const size_t n = src ? strnlen(src, size - 1) : 0;
    if (n) std::memcpy(dst, src, n);
    std::memset(dst + n, ' ', size - 1 - n);
    dst[size - 1] = '\0';
}

int get_default_net_interface(char* buf, unsigned size) { return util_get_default_net_interface(buf, size); }

int get_mac_address(const char* ifname, char* buf) { return util_get_mac_address(ifname, buf); }

int utf8_to_gbk(const char* in, char* out, unsigned out_size) { return util_utf8_to_gbk(in, out, out_size); }

// Turns "a1b2c3d4e5f6" into "A1:B2:C3:D4:E5:F6". The output needs 18 bytes and is left untouched
// when -1 is returned.
int format_mac_with_sscanf(const char* hex12, char* out) {
    if (!hex12 || !out || std::strlen(hex12) != 12) return -1;
    // Every digit is checked first because sscanf's %2x would also accept leading spaces or a
    // sign.
    for (int i = 0; i < 12; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(hex12[i]))) return -1;
    unsigned b[6];
    if (std::sscanf(hex12, "%2x%2x%2x%2x%2x%2x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6) return -1;
    std::snprintf(out, 18, "%02X:%02X:%02X:%02X:%02X:%02X", b[0], b[1], b[2], b[3], b[4], b[5]);
    return 0;
}

// Asks for the interface's IPv4 address and writes it in dotted form. The output must hold
// INET_ADDRSTRLEN bytes; if the request fails it is not written, so callers supply their own
// fallback text.
int get_ip_address(const char* ifname, char* out) {
    if (!ifname || !out) return -1;
    ifreq request;
    if (!util_interface_request(ifname, SIOCGIFADDR, &request)) return -1;
    // SIOCGIFADDR returns a generic sockaddr, which for an IPv4 address has the layout of
    // sockaddr_in.
    const auto* in = reinterpret_cast<const sockaddr_in*>(&request.ifr_addr);
    return ::inet_ntop(AF_INET, &in->sin_addr, out, INET_ADDRSTRLEN) ? 0 : -1;
}
