// System utilities: clock and RTC, uptime, mount and network state, board figures and
// versions, UTF-8 to GBK, restart and reboot. Every call opens, reads and closes its own
// files, sockets, pipes and converters and keeps no state, so any thread may call them.
// Diagnostics go to standard error. Board files are read through board::path and every
// command and clock change goes through the board runner.
#pragma once

#include <ctime>
#include <string>

#include "base/dwin_rtc.h"

// Clock, dates and times.

// The local time now as "%Y-%m-%d %H:%M:%S" into buf (at most 21 bytes with the NUL);
// the number of characters written (19).
int util_get_system_time(char* buf);
// The seconds since boot from /proc/uptime split into whole hours and the whole minutes
// of the rest; both outputs are left as they were when the file cannot be read.
void util_get_system_uptime(int* hours, int* minutes);
// "YYYY.MM.DD" (year 2000..2100, a real day of the month) into year, month and day of rtc,
// clearing hour, minute, second and week; 1 on success, 0 with rtc unchanged otherwise.
int util_parse_date_to_rtc(const char* text, dwin_rtc* rtc);
// "HH;MM;SS" into hour, minute and second of rtc; 1 on success, 0 with rtc unchanged.
int util_parse_time_to_rtc(const char* text, dwin_rtc* rtc);
// "YYYY.MM.DD" with the current local time of day, normalised; tm_isdst -1. 1 or 0.
int util_date_parse(const char* text, std::tm* out);
// "HH;MM;SS" on today's local date; tm_isdst -1. 1 or 0.
int util_time_parse(const char* text, std::tm* out);
// Sets the system clock and /dev/rtc0 to the local time t; 1 on success, 0 on failure.
int util_set_system_time(const std::tm* t);

// Storage and network.

// Whether /proc/mounts has a device "/dev/..." containing devname_part mounted exactly
// on mountpoint.
bool util_get_usb_mount_status(const std::string& mountpoint, const std::string& devname_part);
// The interface of the default route from /proc/net/route into buf (cut to size - 1
// characters); 0 on success, -1 on failure.
int util_get_default_net_interface(char* buf, unsigned size);
// One interface request (SIOCGIF...) on a datagram socket; false (with perror) when it fails.
bool util_interface_request(const char* ifname, unsigned long code, struct ifreq* request);
// The hardware address of ifname as "XX:XX:XX:XX:XX:XX" into buf (18 bytes); 0 or -1.
int util_get_mac_address(const char* ifname, char* buf);
// A dotted quad: four pieces of one to three decimal digits, each 0..255, nothing else.
bool util_is_dotted_quad(const std::string& text);
// A hardware address in colon form: six pairs of hexadecimal digits joined by ':'.
bool util_is_mac_address(const std::string& text);
// Splits "http://host:port/path" (or https) into its three pieces; true only when all
// three are non-empty. The outputs are cleared first and keep what was found.
bool util_split_url(const std::string& url, std::string& host, std::string& port, std::string& path);
// Age test of a device's last reported data through the key/value cache entry
// "<data_id>:time" (decimal Unix seconds): 5 when it cannot be read, 1 when now minus the
// saved time is greater than limit_s, else 0.
int util_get_device_comm_status(int data_id, unsigned limit_s);
// The same against a given cache client.
class CacheHelper;
int util_get_device_comm_status(CacheHelper& cache, int data_id, unsigned limit_s);

// Text.

// UTF-8 to GBK with at most out_size - 1 bytes and a NUL; 0 on success, -1 on failure
// (a text that does not fit fails and the output is then not terminated).
int util_utf8_to_gbk(const char* in, char* out, unsigned out_size);
// UTF-8 to GBK with at most max_out bytes (max_out < out_size), cut silently after the
// last whole character that fits; the number of bytes written, or -1.
int util_utf8_to_gbk_size(const char* in, char* out, unsigned out_size, unsigned short max_out);

// Restart and reboot: the command's exit status; std::runtime_error when no shell starts.
int util_restart_software_qtxk();
int util_restart_hardware_reboot();

// Board figures and versions.

// "<ID> <VERSION>" from /etc/os-release, or a text beginning with "Error: ".
std::string util_get_os_info();
// The first line of /etc/hostname, trimmed; empty when missing.
std::string util_get_hostname();
// The kernel release (third word of /proc/version); empty when unreadable.
std::string util_get_kernel_version();
// Processor load in percent over ms milliseconds from /proc/stat.
double util_get_cpu_usage(int ms);
// Memory in use in percent from /proc/meminfo; -1 when unavailable.
double util_get_ram_usage();
// Use percent of the file system holding path, from df; -1 when unavailable.
double util_get_rom_usage_shell(const std::string& path);
// Use percent of the file system holding path, from statvfs; -1 when unavailable.
double util_get_rom_usage(const std::string& path);
// The host-device software version.
std::string util_get_qtxdevice_version();
// The plug-in's build stamp "YYYYMMDD-HHMMSS".
std::string util_get_so_version();
// The stamp "YYYYMMDD-HHMMSS" of a compiler date ("Mmm dd yyyy") and time ("hh:mm:ss").
std::string util_format_build_stamp(const char* date, const char* time);
