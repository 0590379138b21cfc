// The network settings page (page 12) and the network requests of the settings pages: the
// page never touches an interface itself but queues a request for the process thread and
// applies its reply; the once-a-second status record refreshes the global status widgets
// and the texts of the page shown. Display thread only.
//
// The Wi-Fi password stays in the settings record, its database row and the request
// record: the page shows a mask of fixed length and the log six asterisks, so that neither
// tells the password or its length. A password that could not be sent to the supplicant is
// refused at entry and before a connect request, with a popup. No text is ever cut: an entry
// longer than its field (31 bytes for the Wi-Fi texts, 15 for the Ethernet texts, which
// travel in 16-byte request fields) is refused with a popup and nothing is stored, and a
// stored text that its request field cannot hold is not sent.
#pragma once

#include <cstdint>

#include "Utilities/utils_dwin/dwin.h"
#include "services/eth_manage.h"
#include "services/iface_process.h"
#include "services/iface_tick.h"

constexpr uint16_t NET_WIFI_SSID_VP = 0x5C00;
constexpr uint16_t NET_WIFI_PSSWD_VP = 0x5C20;
constexpr uint16_t NET_WIFI_MAC_VP = 0x5C40;
constexpr uint16_t NET_WIFI_IP_VP = 0x5C50;
constexpr uint16_t NET_WIFI_STATE_VP = 0x5C60;
constexpr uint16_t NET_RJ45_IP_VP = 0x5C70;
constexpr uint16_t NET_RJ45_MASK_VP = 0x5C80;
constexpr uint16_t NET_RJ45_GATEWAY_VP = 0x5C90;
constexpr uint16_t NET_4G_IMEI_VP = 0x5CA0;
constexpr uint16_t NET_4G_ICCID_VP = 0x5CB0;
constexpr uint16_t NET_4G_STATE_VP = 0x5CD0;
constexpr uint16_t NET_RJ45_PORT_VP = 0x5CE0;
constexpr uint16_t NET_WIFI_SIGNAL_VP = 0x5CF0;
constexpr uint16_t NET_4G_CSQ_VP = 0x5CF1;
constexpr uint16_t NET_4G_CREG_VP = 0x5CF2;
constexpr uint16_t NET_ICON_WIFI_VP = 0x5CF3;
constexpr uint16_t NET_ICON_ETH_VP = 0x5CF4;
constexpr uint16_t NET_ICON_4G_VP = 0x5CF5;
constexpr uint16_t NET_ICON_DHCP_VP = 0x5CF6;

// The busy text of a refused request, and the masks of the password in the log and on the
// panel.
constexpr const char* NET_BUSY_TEXT = "正在处理上次任务! 请稍后在试...";
constexpr const char* PASSWORD_LOG_MASK = "******";
constexpr const char* PASSWORD_PANEL_MASK = "********";
// The popups of a refused password.
constexpr const char* NET_PASSWORD_EMPTY_TEXT = "WIFI 密码不能为空!";
constexpr const char* NET_PASSWORD_LENGTH_TEXT = "WIFI 密码需为8-31位!";
// The popup of an entry (or a stored text) longer than its field, with the bytes it holds.
constexpr const char* NET_TEXT_TOO_LONG_FORMAT = "输入过长! 最多%d字节";
constexpr const char* NET_PASSWORD_CHARACTER_TEXT = "WIFI 密码含非法字符!";

extern dwin_gbk* gbk_net_wifi_ssid;
extern dwin_gbk_input* gbk_input_net_wifi_ssid;
extern dwin_gbk* gbk_net_wifi_psswd;
extern dwin_gbk_input* gbk_input_net_wifi_psswd;
extern dwin_gbk* gbk_net_wifi_mac;
extern dwin_gbk* gbk_net_wifi_ip;
extern dwin_gbk* gbk_net_wifi_state;
extern dwin_gbk* gbk_net_rj45_ip;
extern dwin_gbk_input* gbk_input_net_rj45_ip;
extern dwin_gbk* gbk_net_rj45_mask;
extern dwin_gbk_input* gbk_input_net_rj45_mask;
extern dwin_gbk* gbk_net_rj45_gateway;
extern dwin_gbk_input* gbk_input_net_rj45_gateway;
extern dwin_gbk* gbk_net_4g_imei;
extern dwin_gbk* gbk_net_4g_iccid;
extern dwin_gbk* gbk_net_4g_state;
extern dwin_gbk* gbk_net_rj45_port;
extern dwin_gbk_input* gbk_input_net_rj45_port;
extern dwin_num* num_net_wifi_signal;
extern dwin_num* num_net_4g_csq;
extern dwin_num* num_net_4g_creg;
extern dwin_icon* icon_net_wifi_isok;
extern dwin_icon* icon_net_eth_isok;
extern dwin_icon* icon_net_4g_isok;
extern dwin_icon* icon_net_eth_dhcp;
extern dwin_interface* iface_tick_widget;
extern dwin_interface* iface_process_widget;

// Set when an operator request was queued, cleared when any reply arrives.
extern uint8_t g_process_thread_busy_flag;
// The settings pages' own Ethernet manager: reads eth0's live addresses only.
extern EthManage Eth_manage;

// The state texts of the page (GBK, 16 bytes, blank-padded): by the status record's Wi-Fi
// state 0..8 and LTE registration 0..6; a value outside the table gives the "----" row.
const char* font_set_net_wifi(unsigned state);
const char* font_set_net_4g(unsigned registration);

// Creates the page's widgets, then the two internal receivers on every page.
void set_network_widgets_create();
void set_network_interfaces_create();

// Queues a copy of the record for the process thread unless a request is pending: true
// when it was queued.
bool ui_task_send_message(const void* record, unsigned len);
// The operator request of a network key (codes 10 to 16) from msg_proc and set_system.
void set_network_request(uint16_t code);
// Replays the stored Wi-Fi, Ethernet and LTE state as three silent requests.
void set_network_replay();

void gbk_input_net_callback(int addr, char* text, uint8_t len);
void interface_tick_callback(uint8_t* frame, uint8_t len);
void interface_process_callback(uint8_t* frame, uint8_t len);
// Applies a reply to the page and the settings record (and saves it).
void process_network_set(const iface_process& reply);
// Refreshes the Ethernet texts, and with show the status texts from the record.
void display_page_set_network(bool show, const iface_tick* tick);
// Re-reads the settings and fills the page (the password masked) before it is opened.
void set_network_page_prepare();
