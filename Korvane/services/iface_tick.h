// The status record the tick thread posts to the display once a second.
#pragma once

#include <cstdint>
#include <string>

constexpr uint16_t IFACE_TICK_VP = 0xF100;

#pragma pack(push, 1)
struct iface_tick {
    uint8_t wifi_state;
    uint8_t wifi_signal;
    uint8_t reserved;
    uint8_t cat1_csq;
    uint16_t cat1_creg;
    char wifi_mac[16];
    char wifi_ip[16];
    char cat1_imei[16];
    char cat1_iccid[32];
    uint16_t wifi_icon;
    uint16_t cat1_icon;
    uint16_t net_icon;
    uint16_t usb_icon;
    char date_time[20];
};
#pragma pack(pop)
static_assert(sizeof(iface_tick) == 114, "iface_tick is 114 bytes");

// Copies text into a field of size bytes: zero-filled, cut to size - 1 characters.
void iface_tick_copy_text(char* field, size_t size, const std::string& text);

// A copy of text without ':' characters.
std::string removeColons(const std::string& text);

// Wi-Fi fields; the icon is 0 unless connected, then 4 above signal 99, else signal / 25 + 1.
void iface_tick_set_wifi(iface_tick* t, bool connected, int status, int signal, const std::string& mac,
                         const std::string& ip);
// LTE fields; the icon is 0 unless registered, then 5 above signal 99, else signal / 20 + 1.
void iface_tick_set_lte(iface_tick* t, bool registered, int signal, int registration, const std::string& imei,
                        const std::string& iccid);
// The date field from a 19-character "%Y-%m-%d %H:%M:%S" text.
void iface_tick_set_date(iface_tick* t, const char* text);

// Writes the local time as "%Y-%m-%d %H:%M:%S" into buffer (21 bytes).
void getCurrentTime(char* buffer);

class LTEManage;
class WifiManage;

// Fill the record from the network managers' snapshots (an empty snapshot without a manager);
// get_eth_info only clears the Ethernet icon.
void get_wifi_info(iface_tick* t, const WifiManage* wifi);
void get_lte_info(iface_tick* t, const LTEManage* lte);
void get_eth_info(iface_tick* t);
