// The about page (page 14) and the system-information page (page 16): what the cabinet is
// and how the board fares, the maintenance keys of page 16 (clear the data, restart the
// host software, reboot) and the service-code field of page 14 (the backend menu and four
// maintenance codes). Display thread only.
#pragma once

#include <cstdint>

#include "Utilities/utils_dwin/dwin.h"
#include "services/iface_tick.h"

constexpr int ABOUT_FIELDS = 10;
constexpr uint16_t ABOUT_SHORT_VP = 0x5E00;  // fields 0..5: + 16 x n, 16 bytes
constexpr uint16_t ABOUT_LONG_VP = 0x5DA0;   // fields 6..9: + 32 x n, 32 bytes
constexpr uint16_t SERVICE_CODE_VP = 0x5EF0;
constexpr uint16_t KEY_SET_SYS_INFO_VP = 0x60FF;
constexpr uint16_t SYS_INFO_MODEL_VP = 0x6000;
constexpr uint16_t SYS_INFO_CPU_VP = 0x6010;
constexpr uint16_t SYS_INFO_RAM_VP = 0x6020;
constexpr uint16_t SYS_INFO_ROM_VP = 0x6030;
constexpr uint16_t SYS_INFO_RUN_TIME_VP = 0x6040;
constexpr uint16_t SYS_INFO_NET_USER_VP = 0x6050;
constexpr uint16_t SYS_INFO_ETH_MAC_VP = 0x6060;
constexpr uint16_t SYS_INFO_SOFTWARE_VP = 0x6080;
constexpr uint16_t SYS_INFO_KERNEL_VP = 0x60A0;
constexpr uint16_t SYS_INFO_FILESYSTEM_VP = 0x60C0;

extern dwin_gbk* gbk_about[ABOUT_FIELDS];
extern dwin_num_input* num_input_backend;
extern dwin_button* key_set_sys_info;
extern dwin_gbk* gbk_set_about_fsu_module;
extern dwin_gbk* gbk_set_about_cpu;
extern dwin_gbk* gbk_set_about_ram;
extern dwin_gbk* gbk_set_about_rom;
extern dwin_gbk* gbk_set_about_run_time;
extern dwin_gbk* gbk_set_about_net_user;
extern dwin_gbk* gbk_set_about_eth_mac;
extern dwin_gbk* gbk_set_about_software_version;
extern dwin_gbk* gbk_set_about_kernel_version;
extern dwin_gbk* gbk_set_about_filesystem_version;

// Creates the about page's texts, then the system-information page's widgets.
void set_about_widgets_create();
void set_sys_info_widgets_create();
// Creates the service-code field.
void set_service_code_create();

// About-page fields 0, 1, 2, 3, 5 and 7.
void about_product_display();
// About-page fields 6, 8 and 9 from the status record, when show is set.
void display_page_set_about(bool show, const iface_tick* tick);
// The whole system-information page.
void display_about_info();
void key_set_sys_info_callback(uint16_t key);
void num_input_backend_callback(int addr, uint32_t value);

// Helpers of these pages.
// The smallest (largest) non-zero value of count values; 0 when all are 0.
int find_min_excluding_zero(const unsigned short* values, int count);
int find_max_excluding_zero(const unsigned short* values, int count);
// src into a field of size bytes: blank-padded or cut to size - 1 bytes, byte size - 1 NUL.
void str_copy_pad_zero(char* dst, const char* src, unsigned size);
// The interface of the default route; 0, or -1 without one.
int get_default_net_interface(char* buf, unsigned size);
// eth0-style hardware address "XX:XX:XX:XX:XX:XX" of ifname; 0 or -1.
int get_mac_address(const char* ifname, char* buf);
// UTF-8 to GBK in at most out_size - 1 bytes and a NUL; 0 or -1.
int utf8_to_gbk(const char* in, char* out, unsigned out_size);
// Twelve hexadecimal digits into "XX:XX:XX:XX:XX:XX" (18 bytes with the NUL); 0 or -1.
int format_mac_with_sscanf(const char* hex12, char* out);
// The interface's IPv4 address as a dotted quad (16 bytes); 0 or -1.
int get_ip_address(const char* ifname, char* out);
