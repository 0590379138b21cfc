// A network request from the settings pages to the process thread, and the reply the
// process thread posts back to the display. Both are laid out in the host's byte order.
#pragma once

#include <cstdint>

// The reply goes to the display through IFACE_PROCESS_VP (0xF200, in the display link's header).
constexpr uint32_t KEY_REG_SET_NETWORK = 0x5CFF;

// Request codes of the network page's key.
enum E_SET_SYSTEM_KEY_NET : uint32_t {
    E_SET_SYSTEM_KEY_WIFI_CONNECT = 10,
    E_SET_SYSTEM_KEY_WIFI_DISCONNECT = 11,
    E_SET_SYSTEM_KEY_ETH_STATIC = 12,
    E_SET_SYSTEM_KEY_ETH_DHCP = 13,
    E_SET_SYSTEM_KEY_ETH_DISABLE = 14,
    E_SET_SYSTEM_KEY_LTE_OPEN = 15,
    E_SET_SYSTEM_KEY_LTE_CLOSE = 16,
};

#pragma pack(push, 1)
struct msg_process_data {
    uint32_t key_reg;     // KEY_REG_SET_NETWORK
    uint32_t key_val;     // request code 10..16
    uint32_t key_silent;  // 1: replayed at start-up, no popup
    char eth_ip[16];
    char eth_mask[16];
    char eth_gw[16];
    char eth_port[16];  // carried, not used by the process thread
    char wifi_ssid[32];
    char wifi_pwd[32];
};

// 76 words; the process thread writes words 1 to 4 and, after an Ethernet request, 74.
struct iface_process {
    uint16_t reserved0;
    uint16_t key_reg;
    uint16_t key_val;
    uint16_t key_state;
    uint16_t key_silent;
    uint16_t reserved5[69];
    uint16_t eth_state;
    uint16_t reserved75;
};
#pragma pack(pop)
static_assert(sizeof(msg_process_data) == 140, "msg_process_data is 140 bytes");
static_assert(sizeof(iface_process) == 152, "iface_process is 152 bytes");
