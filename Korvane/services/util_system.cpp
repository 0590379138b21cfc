// Board figures, versions, restart and reboot.
#include <sys/statvfs.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/board.h"
#include "base/clock.h"
#include "services/util.h"

namespace {

// The counters run from boot, so one sample says nothing about the present load;
// util_get_cpu_usage works on the difference between two. An unreadable file leaves both at 0.
struct CpuSample {
    uint64_t idle = 0;
    uint64_t total = 0;
};

// The first line of /proc/stat: idle (idle + iowait) and the sum of the eight counters.
CpuSample sample_cpu() {
    CpuSample s;
    std::ifstream in(board::path("/proc/stat"));
    std::string line;
    if (!in || !std::getline(in, line) || line.compare(0, 3, "cpu") != 0) return s;
    std::istringstream fields(line);
    std::string label;
    fields >> label;
    uint64_t v[8] = {};
    // A line with fewer columns leaves the remaining counters at 0. Columns after the eighth are
    // guest times, which Linux already includes in the user and nice counters, so adding them
    // would count them twice.
    for (auto& counter : v)
        if (!(fields >> counter)) break;
    s.idle = v[3] + v[4];
    for (uint64_t counter : v) s.total += counter;
    return s;
}

// A word the shell passes as it stands, or the word in single quotes.
std::string shell_word(const std::string& word) {
    // An empty word is not plain: it becomes a pair of quotes, so the command still receives an
    // argument.
    const bool plain = !word.empty() && word.find_first_not_of(
                                            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                            "0123456789/._-+,:@%") == std::string::npos;
    if (plain) return word;
    std::string quoted = "'";
    // Inside single quotes only the quote itself is special to the shell, so each one closes the
    // string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Removes one leading and then one trailing quote (double or single).
std::string unquote(std::string value) {
    auto is_quote = [](char c) { return c == '"' || c == '\''; };
    if (!value.empty() && is_quote(value.front())) value.erase(0, 1);
    // Emptiness is tested again because the first removal may have used up the text, as with a
    // value that is a single quote mark.
    if (!value.empty() && is_quote(value.back())) value.pop_back();
    return value;
}

// Zero padding gives every field a fixed width, so month 3 becomes 03 and stamps with four-digit
// years sort by time as plain text.
std::string format_stamp(int year, int month, int day, int hour, int minute, int second) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d-%02d%02d%02d", year, month, day, hour, minute, second);
    return buf;
}

}  // namespace

int util_restart_software_qtxk() {
    const board::CommandResult r = board::run_shell("/opt/script/kill-qtx.sh");
    if (!r.started) throw std::runtime_error("执行脚本失败: 无法启动子进程");
    return r.exit_status;
}

int util_restart_hardware_reboot() {
    const board::CommandResult r = board::run_shell("reboot");
    if (!r.started) throw std::runtime_error("执行重启命令失败: 无法启动子进程");
    return r.exit_status;
}

std::string util_get_os_info() {
    std::ifstream in(board::path("/etc/os-release"));
    if (!in) return "Error: Could not open /etc/os-release";
    std::string line, id, version;
    while (std::getline(in, line)) {
        // Both keys are compared from the start of the line and with their equals sign, so
        // VERSION_ID= and ID_LIKE= do not match. If a key is repeated, its last line counts.
        if (line.compare(0, 3, "ID=") == 0)
            id = unquote(line.substr(3));
        else if (line.compare(0, 8, "VERSION=") == 0)
            version = unquote(line.substr(8));
    }
    if (id.empty() || version.empty()) return "Error: Could not find ID or VERSION in /etc/os-release";
    return id + " " + version;
}

std::string util_get_hostname() {
    std::ifstream in(board::path("/etc/hostname"));
    std::string line;
    if (!in || !std::getline(in, line)) return std::string();
    const char* blanks = " \t\r\n\v\f";
    const size_t b = line.find_first_not_of(blanks);
    // A line of blanks alone has to stop here, since substr would throw on a start of npos.
    if (b == std::string::npos) return std::string();
    return line.substr(b, line.find_last_not_of(blanks) - b + 1);
}

std::string util_get_kernel_version() {
    std::ifstream in(board::path("/proc/version"));
    std::string line;
    if (!in || !std::getline(in, line)) return std::string();
    std::istringstream words(line);
    std::string word;
    for (int i = 0; i < 3; ++i)
        if (!(words >> word)) return std::string();
    return word;
}

double util_get_cpu_usage(int ms) {
    const CpuSample first = sample_cpu();
    // The calling thread is held for the whole interval; the load is the mean over that time.
    kclock::sleep_for(std::chrono::milliseconds(ms));
    const CpuSample second = sample_cpu();
    // Converted before subtracting, because an unsigned difference would wrap to a huge number if
    // a counter went down, as iowait can.
    const double d_total = static_cast<double>(second.total) - static_cast<double>(first.total);
    const double d_idle = static_cast<double>(second.idle) - static_cast<double>(first.idle);
    // No ticks between the samples, or two failed samples, would mean dividing by zero; the load
    // is then given as 0. Otherwise a total up by 200 with idle up by 150 gives 25 percent.
    if (d_total == 0.0) return 0.0;
    return (d_total - d_idle) * 100.0 / d_total;
}

double util_get_ram_usage() {
    std::ifstream in(board::path("/proc/meminfo"));
    if (!in) return -1.0;
    // The labels keep their colon because the first word of a line is compared whole;
    // "SwapCached:" is therefore not taken for "Cached:".
    struct Wanted {
        const char* label;
        unsigned long long value;
    } wanted[] = {{"MemTotal:", 0}, {"MemFree:", 0}, {"Buffers:", 0}, {"Cached:", 0}};
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string label;
        unsigned long long value = 0;
        if (!(fields >> label >> value)) continue;
        bool all = true;
        for (auto& w : wanted) {
            if (label == w.label) w.value = value;
            all = all && w.value != 0;
        }
        // Ends the reading once all four values are nonzero. A value that really is 0 only means
        // that the file is read to its end.
        if (all) break;
    }
    const unsigned long long total = wanted[0].value;
    if (total == 0) return -1.0;
    // Buffers and cache count as available, since the kernel can reclaim them: 1000 total, 200
    // free, 50 buffers and 250 cached leave 500 in use, or 50 percent.
    const double used = static_cast<double>(total) - static_cast<double>(wanted[1].value) -
                        static_cast<double>(wanted[2].value) - static_cast<double>(wanted[3].value);
    return used * 100.0 / static_cast<double>(total);
}

double util_get_rom_usage_shell(const std::string& path) {
    // With -P, df keeps each file system on one line, so the figure is in the fifth column of the
    // second line. shell_word keeps a path with blanks or a dollar sign a single, unexpanded
    // argument.
    const board::CommandResult r = board::run_shell_capture("df -P " + shell_word(path) + " | awk 'NR==2 {print $5}'");
    if (!r.started || r.output.empty()) return -1.0;
    // Without a newline find gives npos, and the minimum then limits the text to 63 characters.
    const std::string line = r.output.substr(0, std::min(r.output.find('\n'), size_t{63}));
    // atof stops at the percent sign, so "42%" gives 42; text that does not begin with a number
    // gives 0.
    return std::atof(line.c_str());
}

double util_get_rom_usage(const std::string& path) {
    struct statvfs st;
    if (::statvfs(board::path(path).c_str(), &st) != 0) return -1.0;
    // Virtual file systems such as proc have no blocks, and the division below would fail on them.
    if (st.f_blocks == 0) return 0.0;
    const double total = static_cast<double>(st.f_blocks) * static_cast<double>(st.f_frsize);
    // f_bavail leaves out the blocks reserved for root, so these count as used: 1000 blocks with
    // 150 available give 85 percent. The result can therefore be higher than the one from df.
    const double available = static_cast<double>(st.f_bavail) * static_cast<double>(st.f_frsize);
    return (total - available) * 100.0 / total;
}

std::string util_get_qtxdevice_version() { return "1.0.0"; }

std::string util_format_build_stamp(const char* date, const char* time) {
    static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    // These lengths make every fixed offset used below lie inside the text. A null or shorter text
    // gives the stamp "00000000-000000".
    if (!date || !time || std::strlen(date) < 11 || std::strlen(time) < 8) return format_stamp(0, 0, 0, 0, 0, 0);
    const char abbreviation[4] = {date[0], date[1], date[2], '\0'};
    const char* found = std::strstr(kMonths, abbreviation);
    const long offset = found ? found - kMonths : -1;
    // Only a multiple of 3 is the start of a month: "Mar" is found at 6 and gives 6 / 3 + 1 = 3,
    // while "anF" is found at 1, across two names, and gives 0.
    const int month = offset >= 0 && offset % 3 == 0 ? static_cast<int>(offset / 3 + 1) : 0;
    // atoi skips the blank that pads a one-digit day and stops at the first character that is not
    // a digit, so "09:05:00" gives 9, 5 and 0 from offsets 0, 3 and 6.
    return format_stamp(std::atoi(date + 7), month, std::atoi(date + 4), std::atoi(time), std::atoi(time + 3),
                        std::atoi(time + 6));
}

std::string util_get_so_version() {
#ifdef KORVANE_BUILD_EPOCH
    // A reproducible build stamps the source date it was given, in UTC.
    const std::time_t epoch = static_cast<std::time_t>(KORVANE_BUILD_EPOCH);
    std::tm t{};
    // gmtime_r fills the local t, where gmtime would use a buffer shared between threads.
    gmtime_r(&epoch, &t);
    // tm_year counts from 1900 and tm_mon from 0, hence the two additions.
    return format_stamp(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
#else
    return util_format_build_stamp(__DATE__, __TIME__);
#endif
}
