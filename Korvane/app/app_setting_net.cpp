#include "app/app_setting_net.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/app_about.h"
#include "app/app_backend.h"
#include "app/app_page_table.h"
#include "app/app_public_popup.h"
#include "app/app_setting.h"
#include "app/app_setting_print.h"
#include "app/app_setting_time.h"
#include "base/escaped_text.h"
#include "base/log.h"
#include "records/iface_settings.h"
#include "services/util.h"
#include "services/util_msg.h"
#include "services/wifi_manage.h"

dwin_gbk* gbk_net_wifi_ssid = nullptr;
dwin_gbk_input* gbk_input_net_wifi_ssid = nullptr;
dwin_gbk* gbk_net_wifi_psswd = nullptr;
dwin_gbk_input* gbk_input_net_wifi_psswd = nullptr;
dwin_gbk* gbk_net_wifi_mac = nullptr;
dwin_gbk* gbk_net_wifi_ip = nullptr;
dwin_gbk* gbk_net_wifi_state = nullptr;
dwin_gbk* gbk_net_rj45_ip = nullptr;
dwin_gbk_input* gbk_input_net_rj45_ip = nullptr;
dwin_gbk* gbk_net_rj45_mask = nullptr;
dwin_gbk_input* gbk_input_net_rj45_mask = nullptr;
dwin_gbk* gbk_net_rj45_gateway = nullptr;
dwin_gbk_input* gbk_input_net_rj45_gateway = nullptr;
dwin_gbk* gbk_net_4g_imei = nullptr;
dwin_gbk* gbk_net_4g_iccid = nullptr;
dwin_gbk* gbk_net_4g_state = nullptr;
dwin_gbk* gbk_net_rj45_port = nullptr;
dwin_gbk_input* gbk_input_net_rj45_port = nullptr;
dwin_num* num_net_wifi_signal = nullptr;
dwin_num* num_net_4g_csq = nullptr;
dwin_num* num_net_4g_creg = nullptr;
dwin_icon* icon_net_wifi_isok = nullptr;
dwin_icon* icon_net_eth_isok = nullptr;
dwin_icon* icon_net_4g_isok = nullptr;
dwin_icon* icon_net_eth_dhcp = nullptr;
dwin_interface* iface_tick_widget = nullptr;
dwin_interface* iface_process_widget = nullptr;

// Set when ui_task_send_message queues a request and cleared at the end of
// interface_process_callback; in between, further requests are refused. The start-up replay queues
// its messages without touching it.
uint8_t g_process_thread_busy_flag = 0;
EthManage Eth_manage;

namespace {

constexpr size_t kPayloadOffset = 9;  // 5A A5 len 83 address(2) count target(2) record
constexpr uint16_t kShortText = 16;
constexpr uint16_t kLongText = 32;
constexpr unsigned kStateRowBytes = 16;
constexpr unsigned kWifiHandshakeRow = 6;
constexpr size_t kPopupBytes = 64;

// These placeholders are 15 characters long, so with the terminator they exactly fill the 16-byte
// buffers of display_page_set_network.
constexpr const char* kIpPlaceholder = "get ip addr    ";
constexpr const char* kMaskPlaceholder = "get netmask    ";
constexpr const char* kGatewayPlaceholder = "get gateway    ";

// A state text table in GBK, each row blank-padded to 16 bytes.
template <size_t N>
struct StateRows {
    explicit StateRows(const char* const (&utf8)[N]) {
        for (size_t i = 0; i < N; ++i) {
            char gbk[kStateRowBytes + 1] = {};
            util_utf8_to_gbk_size(utf8[i], gbk, sizeof gbk, kStateRowBytes);
            std::memset(rows[i], ' ', kStateRowBytes);
            // Only the text is copied, without its terminator, so the blanks behind it remain and
            // every row has the same length of 16 bytes.
            std::memcpy(rows[i], gbk, std::strlen(gbk));
            rows[i][kStateRowBytes] = '\0';
        }
    }
    // The row, or the last ("----") for a value outside the table.
    const char* row(unsigned i) const { return rows[i < N ? i : N - 1]; }
    char rows[N][kStateRowBytes + 1];
};

// The index is the wifi_state of the tick, so the order is fixed. kWifiHandshakeRow points at row
// 6, and the dashes must stay last because row() uses the last entry for unknown values.
constexpr const char* kWifiStates[] = {"已断开链接", "正在扫描",       "正在认证", "正在关联", "已关联",
                                       "未知状态",   "正在握手连接中", "已连接",   "----"};
// Indexed by the tick's cat1_creg: 0 to 5 have texts, and anything higher shows the dashes.
constexpr const char* k4gStates[] = {"未注册", "已注册", "未注册尝试附着", "注册被拒绝", "未知", "已注册漫游", "----"};

// Shows a text cut to the field's bytes at a whole character.
void show_fitted(dwin_gbk* gbk, const std::string& text) {
    if (!gbk) return;
    // The size is rounded down to an even number because the panel's variables are two-byte words:
    // a field of 21 bytes takes 20. dwin_gbk_fit then picks a length that does not split a
    // character.
    const size_t n = dwin_gbk_fit(text.data(), text.size(), gbk->max_len & ~1u);  // whole words
    dwin_gbk_show_string(gbk, text.substr(0, n).c_str());
}

// Copies a settings text into a request field of N bytes, zero-filled: false, with nothing
// copied, when the text does not fit with its terminating zero (it is never cut).
template <size_t N, size_t M>
bool copy_text(char (&to)[N], const char (&from)[M]) {
    const size_t n = strnlen(from, M);
    if (n > N - 1) return false;
    std::memset(to, 0, N);
    std::memcpy(to, from, n);
    return true;
}

bool copy_wifi(msg_process_data& m, const set_system_data& s) {
    return copy_text(m.wifi_ssid, s.wifi_ssid) && copy_text(m.wifi_pwd, s.wifi_pwd);
}

bool copy_eth(msg_process_data& m, const set_system_data& s) {
    return copy_text(m.eth_ip, s.eth_ip) && copy_text(m.eth_mask, s.eth_mask) && copy_text(m.eth_gw, s.eth_gw) &&
           copy_text(m.eth_port, s.eth_port);
}

// The longest text an entry may store: what its settings field and the request field it
// travels in hold, each with its terminating zero.
size_t entry_capacity(int addr) {
    const bool wifi = addr == NET_WIFI_SSID_VP || addr == NET_WIFI_PSSWD_VP;
    return (wifi ? sizeof(msg_process_data::wifi_ssid) : sizeof(msg_process_data::eth_ip)) - 1;
}

// A GBK popup "<prefix><text><suffix>" with the OK key: the text (a network name as the
// panel sent it, GBK already) goes as it is, the UTF-8 parts converted; a text longer than
// the popup keeps its first whole characters.
void popup_with_gbk(const char* prefix, const std::string& gbk_text, const char* suffix) {
    char head[kPopupBytes] = {}, tail[kPopupBytes] = {};
    util_utf8_to_gbk(prefix, head, sizeof head);
    util_utf8_to_gbk(suffix, tail, sizeof tail);
    const std::string text = std::string(head) + gbk_text + tail;
    const size_t n = dwin_gbk_fit(text.data(), text.size(), kPopupBytes - 1);
    public_info_windows(1, 1, text.substr(0, n).c_str());
}

// The panel's mask of the stored password: of fixed length, and empty when there is none.
std::string password_mask(const set_system_data& s) { return s.wifi_pwd[0] ? PASSWORD_PANEL_MASK : ""; }

// True, with the popup and a warning line (never the password), when a password cannot be
// sent to the supplicant.
bool password_refused(const std::string& psk) {
    struct Refusal {
        WifiManage::PassphraseProblem problem;
        const char* reason;
        const char* popup;
    };
    static const Refusal kRefusals[] = {
        {WifiManage::PassphraseProblem::empty, "empty", NET_PASSWORD_EMPTY_TEXT},
        {WifiManage::PassphraseProblem::length, "not 8 to 31 characters", NET_PASSWORD_LENGTH_TEXT},
        {WifiManage::PassphraseProblem::character, "control character or double quote", NET_PASSWORD_CHARACTER_TEXT},
    };
    // What fits the field: a passphrase longer than it is refused as too long before this.
    const WifiManage::PassphraseProblem problem = WifiManage::passphrase_problem(psk);
    for (const Refusal& r : kRefusals) {
        if (r.problem != problem) continue;
        klog::warn("WIFI password refused: %s", r.reason);
        windows_popup_info(r.popup);
        return true;
    }
    return false;
}

// What an operator request copies into the record and what its popup says when queued.
enum class Fields { none, wifi, eth };
struct Request {
    uint16_t code;
    const char* log;
    Fields fields;
    // The popup when queued: prefix, the network name or the stored address, suffix.
    const char* prefix;
    const char* suffix;
};
constexpr Request kRequests[] = {
    {E_SET_SYSTEM_KEY_WIFI_CONNECT, "System Net net conn\r\n", Fields::wifi, "连接WIFI:", " 中"},
    {E_SET_SYSTEM_KEY_WIFI_DISCONNECT, "System Net net disconn\r\n", Fields::wifi, "断开WIFI:", " 中"},
    {E_SET_SYSTEM_KEY_ETH_STATIC, "System Net RJ45 static change\r\n", Fields::eth, "设置IP:", " 中"},
    {E_SET_SYSTEM_KEY_ETH_DHCP, "System Net RJ45 dhcp change\r\n", Fields::none, "设置ETH为DHCP中...", ""},
    {E_SET_SYSTEM_KEY_ETH_DISABLE, "System Net RJ45 RESET\r\n", Fields::none, "ETH关闭中...", ""},
    {E_SET_SYSTEM_KEY_LTE_OPEN, "System Net 4G change\r\n", Fields::none, "4G连接中...", ""},
    {E_SET_SYSTEM_KEY_LTE_CLOSE, "System Net 4G change\r\n", Fields::none, "4G断开中...", ""},
};

// How a reply changes the page and the settings: the state goes to one flag and its icon;
// an Ethernet mode also clears the other mode's flag and icon. A failed Ethernet request
// changes nothing: the board keeps (and boots with) the configuration it had, so the stored
// flags keep the mode in force.
enum class Applies { wifi, eth_static, eth_dhcp, lte };
enum class Failed { never, state_zero, state_set };  // which key_state is a failed Ethernet request
struct Outcome {
    uint16_t code;
    Applies applies;
    Failed failed;
    const char* state_set;   // popup when key_state is not 0
    const char* state_zero;  // popup when key_state is 0
};
constexpr Outcome kOutcomes[] = {
    {E_SET_SYSTEM_KEY_WIFI_CONNECT, Applies::wifi, Failed::never, "WIFI 连接成功!", "WIFI 连接失败!"},
    {E_SET_SYSTEM_KEY_WIFI_DISCONNECT, Applies::wifi, Failed::never, "WIFI 断开失败!", "WIFI 断开成功!"},
    {E_SET_SYSTEM_KEY_ETH_STATIC, Applies::eth_static, Failed::state_zero, "设置静态IP成功!", "设置静态IP失败!"},
    {E_SET_SYSTEM_KEY_ETH_DHCP, Applies::eth_dhcp, Failed::state_zero, "设置DHCP成功!", "设置DHCP失败!"},
    {E_SET_SYSTEM_KEY_ETH_DISABLE, Applies::eth_static, Failed::state_set, "关闭ETH网卡失败!", "关闭ETH网卡成功!"},
    {E_SET_SYSTEM_KEY_LTE_OPEN, Applies::lte, Failed::never, "LTE 连接成功!", "LTE 连接失败!"},
    {E_SET_SYSTEM_KEY_LTE_CLOSE, Applies::lte, Failed::never, "LTE 断开失败!", "LTE 断开成功!"},
};

// The settings text a network-page entry edits, by bits 4..7 of its address.
using TextField = char (set_system_data::*)[32];
TextField text_field_of(int addr) {
    if (((addr >> 8) & 0xFF) != (NET_WIFI_SSID_VP >> 8)) return nullptr;
    // The 16 addresses of a block all select the same field: low bytes 0x70 to 0x7F mean eth_ip. A
    // null result marks an address that no entry of this page edits.
    switch ((addr >> 4) & 0xF) {
        case 0:
            return &set_system_data::wifi_ssid;
        case 2:
            return &set_system_data::wifi_pwd;
        case 7:
            return &set_system_data::eth_ip;
        case 8:
            return &set_system_data::eth_mask;
        case 9:
            return &set_system_data::eth_gw;
        case 14:
            return &set_system_data::eth_port;
        default:
            return nullptr;
    }
}

// A record posted to an internal address, copied up to its size (the rest zero).
template <class T>
T posted_record(const uint8_t* frame, uint8_t len) {
    // Starts as all zeros, so a null frame, or one of 9 bytes or less, gives an empty record, and
    // a short one leaves its last fields zero. The bytes are copied rather than the frame cast,
    // since the record begins at an odd offset; T must be a plain data type.
    T r{};
    if (frame && len > kPayloadOffset)
        std::memcpy(&r, frame + kPayloadOffset, std::min<size_t>(len - kPayloadOffset, sizeof r));
    return r;
}

}  // namespace

const char* font_set_net_wifi(unsigned state) {
    // The conversion to GBK is done once, on the first call, and the returned row stays valid for
    // the life of the program.
    static const StateRows<sizeof kWifiStates / sizeof *kWifiStates> rows(kWifiStates);
    return rows.row(state);
}

const char* font_set_net_4g(unsigned registration) {
    static const StateRows<sizeof k4gStates / sizeof *k4gStates> rows(k4gStates);
    return rows.row(registration);
}

// An editable field has two widgets on one address, the text shown and its entry. What the
// operator types therefore replaces the shown text at once, and gbk_input_net_callback has to
// write the password field again after each entry.
void set_network_widgets_create() {
    dwin_page* p = page[PAGE_12_SET_NETWORK];
    gbk_net_wifi_ssid = dwin_gbk_create(p, NET_WIFI_SSID_VP, kLongText);
    gbk_input_net_wifi_ssid = dwin_gbk_input_create(p, NET_WIFI_SSID_VP, gbk_input_net_callback);
    gbk_net_wifi_psswd = dwin_gbk_create(p, NET_WIFI_PSSWD_VP, kLongText);
    gbk_input_net_wifi_psswd = dwin_gbk_input_create(p, NET_WIFI_PSSWD_VP, gbk_input_net_callback);
    gbk_net_wifi_mac = dwin_gbk_create(p, NET_WIFI_MAC_VP, kShortText);
    gbk_net_wifi_ip = dwin_gbk_create(p, NET_WIFI_IP_VP, kShortText);
    gbk_net_wifi_state = dwin_gbk_create(p, NET_WIFI_STATE_VP, kShortText);
    gbk_net_rj45_ip = dwin_gbk_create(p, NET_RJ45_IP_VP, kShortText);
    gbk_input_net_rj45_ip = dwin_gbk_input_create(p, NET_RJ45_IP_VP, gbk_input_net_callback);
    gbk_net_rj45_mask = dwin_gbk_create(p, NET_RJ45_MASK_VP, kShortText);
    gbk_input_net_rj45_mask = dwin_gbk_input_create(p, NET_RJ45_MASK_VP, gbk_input_net_callback);
    gbk_net_rj45_gateway = dwin_gbk_create(p, NET_RJ45_GATEWAY_VP, kShortText);
    gbk_input_net_rj45_gateway = dwin_gbk_input_create(p, NET_RJ45_GATEWAY_VP, gbk_input_net_callback);
    gbk_net_4g_imei = dwin_gbk_create(p, NET_4G_IMEI_VP, kShortText);
    gbk_net_4g_iccid = dwin_gbk_create(p, NET_4G_ICCID_VP, kLongText);
    gbk_net_4g_state = dwin_gbk_create(p, NET_4G_STATE_VP, kShortText);
    gbk_net_rj45_port = dwin_gbk_create(p, NET_RJ45_PORT_VP, kShortText);
    gbk_input_net_rj45_port = dwin_gbk_input_create(p, NET_RJ45_PORT_VP, gbk_input_net_callback);
    num_net_wifi_signal = dwin_num_create(p, NET_WIFI_SIGNAL_VP, DWIN_NUM_TYPE_U16);
    num_net_4g_csq = dwin_num_create(p, NET_4G_CSQ_VP, DWIN_NUM_TYPE_U16);
    num_net_4g_creg = dwin_num_create(p, NET_4G_CREG_VP, DWIN_NUM_TYPE_U16);
    icon_net_wifi_isok = dwin_icon_create(p, NET_ICON_WIFI_VP, 1);
    icon_net_eth_isok = dwin_icon_create(p, NET_ICON_ETH_VP, 1);
    icon_net_4g_isok = dwin_icon_create(p, NET_ICON_4G_VP, 1);
    icon_net_eth_dhcp = dwin_icon_create(p, NET_ICON_DHCP_VP, 1);
}

// Both receivers exist on every page, so a reply that arrives after the operator has left the
// network page is still handled and still frees the busy flag.
void set_network_interfaces_create() {
    iface_tick_widget = dwin_interface_create(DWIN_ALL_PAGE, IFACE_TICK_VP, interface_tick_callback);
    iface_process_widget = dwin_interface_create(DWIN_ALL_PAGE, IFACE_PROCESS_VP, interface_process_callback);
}

// False means nothing was queued, either because a request is still running or because there is no
// queue. The flag is raised only after a message has been sent; raised on a failed path, it would
// block later requests with no reply to clear it.
bool ui_task_send_message(const void* record, unsigned len) {
    if (g_process_thread_busy_flag) {
        klog::warn("ui_task_send_message: process thread is busy");
        return false;
    }
    if (!gUtilMsg) {
        klog::error("ui_task_send_message: no message queue");
        return false;
    }
    gUtilMsg->send_message(record, len);
    g_process_thread_busy_flag = 1;
    return true;
}

void set_network_request(uint16_t code) {
    const Request* r =
        std::find_if(std::begin(kRequests), std::end(kRequests), [code](const Request& q) { return q.code == code; });
    if (r == std::end(kRequests)) return;
    const set_system_data s = set_system.get();
    klog::info("%s", r->log);
    if (code == E_SET_SYSTEM_KEY_WIFI_CONNECT && password_refused(field_text(s.wifi_pwd))) return;
    msg_proc.key_reg = KEY_REG_SET_NETWORK;
    msg_proc.key_val = code;
    const bool copied = r->fields == Fields::wifi  ? copy_wifi(msg_proc, s)
                        : r->fields == Fields::eth ? copy_eth(msg_proc, s)
                                                   : true;
    if (!copied) {
        // A stored text longer than the request's field: it would go cut, so nothing goes.
        klog::warn("System Net request %d refused: a stored text is longer than its request field", code);
        windows_popup_info_print(NET_TEXT_TOO_LONG_FORMAT, static_cast<int>(sizeof msg_proc.eth_ip - 1));
        return;
    }
    if (!ui_task_send_message(&msg_proc, sizeof msg_proc)) {
        windows_popup_info(NET_BUSY_TEXT);
        return;
    }
    if (code == E_SET_SYSTEM_KEY_WIFI_CONNECT)
        dwin_gbk_show_string(gbk_net_wifi_state, font_set_net_wifi(kWifiHandshakeRow));
    const std::string arg = r->fields == Fields::eth    ? field_text(s.eth_ip)
                            : r->fields == Fields::wifi ? field_text(s.wifi_ssid)
                                                        : std::string();
    popup_with_gbk(r->prefix, arg, r->suffix);
}

void set_network_replay() {
    if (!gUtilMsg) {
        klog::warn("set_system_func: no message queue, the stored network state is not replayed");
        return;
    }
    const set_system_data s = set_system.get();
    msg_proc.key_reg = KEY_REG_SET_NETWORK;
    msg_proc.key_silent = 1;
    // A stored text that its request field cannot hold whole is not sent cut: that request
    // stays out of the replay.
    const auto send = [](const char* what, bool copied) {
        if (copied)
            gUtilMsg->send_message(&msg_proc, sizeof msg_proc);
        else
            klog::warn("set_system_func: the stored %s state is not replayed: a text is longer than its field", what);
    };

    bool copied = true;
    if (s.wifi_enable != 0) {
        msg_proc.key_val = E_SET_SYSTEM_KEY_WIFI_CONNECT;
        copied = copy_wifi(msg_proc, s);
        if (copied) dwin_gbk_show_string(gbk_net_wifi_state, font_set_net_wifi(kWifiHandshakeRow));
    } else {
        msg_proc.key_val = E_SET_SYSTEM_KEY_WIFI_DISCONNECT;
    }
    send("Wi-Fi", copied);

    copied = true;
    if (s.eth_enable == 1) {
        msg_proc.key_val = E_SET_SYSTEM_KEY_ETH_STATIC;
        copied = copy_eth(msg_proc, s);
    } else {
        msg_proc.key_val = s.eth_dhcp == 1 ? E_SET_SYSTEM_KEY_ETH_DHCP : E_SET_SYSTEM_KEY_ETH_DISABLE;
    }
    send("Ethernet", copied);

    msg_proc.key_val = s.lte_enable != 0 ? E_SET_SYSTEM_KEY_LTE_OPEN : E_SET_SYSTEM_KEY_LTE_CLOSE;
    send("LTE", true);
}

void gbk_input_net_callback(int addr, char* text, uint8_t len) {
    const char* entered = text ? text : "";
    const bool password = addr == NET_WIFI_PSSWD_VP;
    // The password's entry is logged as the mask, its length included.
    klog::info("gbk_input_net len:%d data:%s from:0x%04X\r\n",
               password ? static_cast<int>(std::strlen(PASSWORD_LOG_MASK)) : static_cast<int>(len),
               password ? PASSWORD_LOG_MASK : escaped_text(entered), addr);
    const TextField field = text_field_of(addr);
    if (!field) {
        settings_console_fail("input val ERROR...");
        return;
    }
    set_system_data s = set_system.get();
    // The password field shows the mask; confirming it unchanged sends the mask back, which
    // keeps the stored password.
    const bool mask_echo = password && *entered && std::string(entered) == password_mask(s);
    const size_t capacity = entry_capacity(addr);
    if (!mask_echo && std::strlen(entered) > capacity) {
        // Never cut: a text the field cannot hold whole is not stored at all.
        klog::warn("gbk_input_net: an entry longer than its field refused from:0x%04X, the field holds %d", addr,
                   static_cast<int>(capacity));
        windows_popup_info_print(NET_TEXT_TOO_LONG_FORMAT, static_cast<int>(capacity));
        if (password) dwin_gbk_show_string(gbk_net_wifi_psswd, password_mask(s).c_str());  // not the text typed
        settings_console_fail("input val ERROR...");
        return;
    }
    if (password && !mask_echo && password_refused(entered)) {
        dwin_gbk_show_string(gbk_net_wifi_psswd, password_mask(s).c_str());  // not the text typed
        settings_console_fail("input val ERROR...");
        return;
    }
    if (!mask_echo) {
        char(&to)[32] = s.*field;
        std::memset(to, 0, sizeof to);
        std::memcpy(to, entered, std::strlen(entered));  // fits: checked above
    }
    set_system_print(&s);
    if (!iface_save_system(s)) {
        // Not stored: the setting in use stays.
        if (password) dwin_gbk_show_string(gbk_net_wifi_psswd, password_mask(set_system.get()).c_str());
        windows_popup_info_print("保存失败");
        settings_console_fail("... save failed ...");
        return;
    }
    if (password) dwin_gbk_show_string(gbk_net_wifi_psswd, password_mask(s).c_str());
    settings_console_ok("... save success ...");
}

void interface_tick_callback(uint8_t* frame, uint8_t len) {
    const iface_tick tick = posted_record<iface_tick>(frame, len);
    backend_access_watch(settings_key_page());  // the panel left the backend pages: the code is needed again
    const std::string date_time = field_text(tick.date_time);
    switch (dwin_page_id) {
        case PAGE_12_SET_NETWORK:
            display_page_set_network(true, &tick);
            break;
        case PAGE_10_SET_TIME:
            display_page_set_time(date_time.c_str());
            break;
        case PAGE_14_ABOUT:
            display_page_set_about(true, &tick);
            break;
        default:
            break;
    }
    dwin_icon_set_index(icon_global_net, tick.net_icon);
    dwin_icon_set_index(icon_global_wifi, tick.wifi_icon);
    dwin_icon_set_index(icon_global_4g, tick.cat1_icon);
    dwin_icon_set_index(icon_global_usb, tick.usb_icon);
    show_fitted(gbk_global_datatime, date_time);
    if (dwin_page_id == PAGE_16_SYSTEM_INFO) {
        klog::debug("+++++++++++++++++++++++++ interface_tick_callback dwin_page_id:%d +++++++++++++++++++++++++",
                    dwin_page_id);
        display_about_info();
    }
}

void interface_process_callback(uint8_t* frame, uint8_t len) {
    const iface_process reply = posted_record<iface_process>(frame, len);
    klog::info("interface_process_callback key_reg:0x%02x,key_val:0x%02x,key_state:%d", reply.key_reg, reply.key_val,
               reply.key_state);
    if (reply.key_reg == KEY_REG_SET_NETWORK)
        process_network_set(reply);
    else
        klog::error("process_network_set key_reg:%d key_val:%d", reply.key_reg, reply.key_val);
    // Cleared for any reply, also one with an unknown key_reg; otherwise a single odd answer would
    // lock the network keys.
    g_process_thread_busy_flag = 0;
}

void process_network_set(const iface_process& reply) {
    klog::info("process_network_set key_reg:0x%02x,key_val:0x%02x,key_state:%d", reply.key_reg, reply.key_val,
               reply.key_state);
    const Outcome* o = std::find_if(std::begin(kOutcomes), std::end(kOutcomes),
                                    [&](const Outcome& x) { return x.code == reply.key_val; });
    if (o == std::end(kOutcomes)) return;
    const char* popup = reply.key_state != 0 ? o->state_set : o->state_zero;
    const bool failed = (o->failed == Failed::state_zero && reply.key_state == 0) ||
                        (o->failed == Failed::state_set && reply.key_state != 0);
    if (failed) {
        if (reply.key_silent != 1) windows_popup_info(popup);
        return;
    }
    const uint8_t state = static_cast<uint8_t>(reply.key_state);
    set_system_data s = set_system.get();
    switch (o->applies) {
        case Applies::wifi:
            dwin_icon_set_index(icon_net_wifi_isok, state);
            s.wifi_enable = state;
            break;
        case Applies::eth_static:
            dwin_icon_set_index(icon_net_eth_isok, state);
            s.eth_enable = state;
            s.eth_dhcp = 0;
            dwin_icon_set_index(icon_net_eth_dhcp, 0);
            break;
        case Applies::eth_dhcp:
            dwin_icon_set_index(icon_net_eth_dhcp, state);
            s.eth_dhcp = state;
            s.eth_enable = 0;
            dwin_icon_set_index(icon_net_eth_isok, 0);
            break;
        case Applies::lte:
            dwin_icon_set_index(icon_net_4g_isok, state);
            s.lte_enable = state;
            break;
    }
    iface_save_system(s);  // a failure is logged; the settings in use stay as they were
    if (o->applies == Applies::eth_dhcp) set_system_print(&s);
    if (reply.key_silent != 1) windows_popup_info(popup);
}

// The Ethernet fields are written on every call, the WiFi and 4G fields only with show set and a
// tick at hand. set_network_page_prepare uses the short form to fill the page before the first
// tick.
void display_page_set_network(bool show, const iface_tick* tick) {
    char ip[16] = {}, mask[16] = {}, gw[16] = {};
    // 16 bytes hold the longest dotted IPv4 address, 15 characters, and its terminator.
    if (!Eth_manage.get_eth0_info(ip, mask, gw)) {
        std::snprintf(ip, sizeof ip, "%s", kIpPlaceholder);
        std::snprintf(mask, sizeof mask, "%s", kMaskPlaceholder);
        std::snprintf(gw, sizeof gw, "%s", kGatewayPlaceholder);
    }
    klog::debug("eth_ip:%s,eth_nm:%s,eth_gw:%s", ip, mask, gw);
    const set_system_data s = set_system.get();
    std::string shown_ip = ip, shown_mask = mask, shown_gw = gw;
    // With neither mode active there is no live address worth showing, so the stored texts appear
    // and the operator sees what he is editing. In an active mode the live values win, and the
    // next tick covers an address just typed, although it has been saved.
    if (s.eth_dhcp != 1 && s.eth_enable != 1) {
        klog::info("........................Network set mode ........................");
        shown_ip = field_text(s.eth_ip);
        shown_mask = field_text(s.eth_mask);
        shown_gw = field_text(s.eth_gw);
    }
    show_fitted(gbk_net_rj45_ip, shown_ip);
    show_fitted(gbk_net_rj45_mask, shown_mask);
    show_fitted(gbk_net_rj45_gateway, shown_gw);
    if (!show || !tick) return;

    show_fitted(gbk_net_wifi_mac, field_text(tick->wifi_mac));
    dwin_num_set_value_u16(num_net_wifi_signal, tick->wifi_signal);
    show_fitted(gbk_net_wifi_ip, field_text(tick->wifi_ip));
    dwin_gbk_show_string(gbk_net_wifi_state, font_set_net_wifi(tick->wifi_state));
    show_fitted(gbk_net_4g_imei, field_text(tick->cat1_imei));
    show_fitted(gbk_net_4g_iccid, field_text(tick->cat1_iccid));
    dwin_num_set_value_u16(num_net_4g_csq, tick->cat1_csq);
    dwin_num_set_value_u16(num_net_4g_creg, tick->cat1_creg);
    dwin_gbk_show_string(gbk_net_4g_state, font_set_net_4g(tick->cat1_creg));
}

void set_network_page_prepare() {
    const set_system_data s = set_system.get();
    show_fitted(gbk_net_wifi_ssid, field_text(s.wifi_ssid));
    dwin_gbk_show_string(gbk_net_wifi_psswd, password_mask(s).c_str());
    display_page_set_network(false, nullptr);
    show_fitted(gbk_net_rj45_port, field_text(s.eth_port));
}
