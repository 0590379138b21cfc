/*
 * Builds a directory tree that stands in for the board's file system and keeps its changing files
 * up to date. create lays out the whole tree once; later calls rewrite just the sensor and uptime
 * files. Text files all go through write, which swaps in a finished file by renaming. show_sensor
 * remembers the last state it brought about, while direct calls to write_sensor or remove_sensor
 * leave that memory as it was.
 */
#include "board_root.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace sim {
namespace {

std::string fixed(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// The sensor's 16-bit reading for a value, given value = (raw + offset) x scale / 1000.
long raw_reading(double value, double scale, double offset) {
    // Inverts the formula above. For 25 degrees: 25000 / 2.5177 + 15887.515 = 25817.2, which
    // rounds to 25817.
    const double raw = std::round(value * 1000.0 / scale - offset);
    // Values beyond the sensor's span stick at its ends: -50 degrees gives 0, which reads back as
    // -40.
    return static_cast<long>(std::clamp(raw, 0.0, 65535.0));
}

// Programs the plug-in runs and what they print. The storage figure's pipeline
// "df -P <path> | awk ..." prints only the use column.
const std::pair<const char*, const char*> kProgramAnswers[] = {
    {"df", "37%\n"}, {"reboot", ""}, {"kill-qtx.sh", ""}, {"udhcpc", ""}, {"ip", ""},
    {"ps", ""},      {"rm", ""},     {"S40network", ""},  {"sync", ""},   {"ifconfig", ""},
};

}  // namespace

void BoardRoot::write(const std::string& board_path, const std::string& text) const {
    const fs::path target = file(board_path);
    // The error is not looked at here: without the folder the stream below cannot open, and the
    // flush check throws.
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    // The temporary file sits beside its target, so the rename stays within one file system and
    // replaces the target in one step.
    const fs::path temp = target.string() + ".new";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        // Flushing before the check brings out errors, such as a full disk, that buffered output
        // would hide. The block closes the file before the rename.
        if (!out.flush()) throw std::runtime_error("cannot write " + temp.string());
    }
    fs::rename(temp, target, ec);
    if (ec) throw std::runtime_error("cannot replace " + target.string() + ": " + ec.message());
}

void BoardRoot::create(const BoardOptions& o) {
    std::error_code ec;
    fs::create_directories(root_, ec);
    if (ec) throw std::runtime_error("cannot create board root " + root_ + ": " + ec.message());
    for (const char* dir : {"/dev", "/mnt", "/opt/data", "/var/run"}) fs::create_directories(file(dir), ec);

    // GPIO nodes: buzzer off ("0" off), modem power off ("1" off), modem reset released.
    write("/proc/rp_gpio/beep", "0");
    write("/proc/rp_gpio/4g_pwr", "1");
    write("/proc/rp_gpio/4g_rst", "0");

    const std::string sensor = kSensorDir;
    // The plug-in needs scale and offset to turn raw readings into degrees, so they are written
    // with enough digits: 2.517700195 and -15887.515152. They stay fixed while the raw files
    // change.
    write(sensor + "/in_temp_scale", fixed(kTempScale, 9) + "\n");
    write(sensor + "/in_temp_offset", fixed(kTempOffset, 6) + "\n");
    write(sensor + "/in_humidityrelative_scale", fixed(kHumidScale, 9) + "\n");
    write_sensor(o.temperature_c, o.humidity);

    std::string mounts =
        "/dev/root / ext4 rw,relatime 0 0\n"
        "proc /proc proc rw,relatime 0 0\n"
        "sysfs /sys sysfs rw,relatime 0 0\n"
        "tmpfs /tmp tmpfs rw,relatime 0 0\n"
        "/dev/mmcblk0p3 /opt ext4 rw,relatime 0 0\n";
    // The mount entry and its folder are made together, so that the listed mount point exists.
    if (o.usb_disk) {
        mounts += "/dev/sda1 /mnt/usbdisk vfat rw,relatime 0 0\n";
        fs::create_directories(file("/mnt/usbdisk"), ec);
    }
    write("/proc/mounts", mounts);
    write_uptime(o.uptime_s);

    write("/proc/version", "Linux version 5.10.0-sim (builder@cabinet-sim) (gcc) #1 SMP PREEMPT\n");
    write("/proc/stat", "cpu  1000 0 500 80000 100 0 20 0 0 0\n");
    write("/proc/meminfo",
          "MemTotal:         504320 kB\nMemFree:          301200 kB\nBuffers:           10240 kB\n"
          "Cached:            90112 kB\n");
    // The kernel prints addresses here as hex in little-endian byte order, so the mask 00FFFFFF
    // covers the first three bytes of an address. The all-zero destination is the default route.
    write("/proc/net/route",
          "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
          "eth0\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
          "eth0\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n");
    write("/sys/class/net/eth0/operstate", "up\n");
    write("/sys/class/net/wlan0/operstate", "down\n");
    write("/etc/os-release", "ID=cabinet-sim\nVERSION=\"1.0 (simulated board)\"\n");
    write("/etc/hostname", "cabinet-sim\n");

    // A program with no output still gets an empty file, because a program without a file is
    // answered with status 127.
    for (const auto& [program, output] : kProgramAnswers) write(std::string("/commands/") + program + ".out", output);
}

void BoardRoot::write_sensor(double temperature_c, double humidity) {
    const std::string sensor = kSensorDir;
    write(sensor + "/in_temp_raw", std::to_string(raw_reading(temperature_c, kTempScale, kTempOffset)) + "\n");
    // Humidity has no offset: 45 %RH gives 45000 / 1.52588 = 29491.2, stored as 29491.
    write(sensor + "/in_humidityrelative_raw", std::to_string(raw_reading(humidity, kHumidScale, 0.0)) + "\n");
}

// Scale and offset files remain, so a later write_sensor is enough to bring the sensor back. Files
// already gone are no error.
void BoardRoot::remove_sensor() {
    std::error_code ec;
    fs::remove(file(std::string(kSensorDir) + "/in_temp_raw"), ec);
    fs::remove(file(std::string(kSensorDir) + "/in_humidityrelative_raw"), ec);
}

void BoardRoot::show_sensor(bool silent, double temperature_c, double humidity) {
    // For a silent sensor the values do not matter, so changes in them cause no work. The first
    // call always goes through, even right after create.
    if (shown_ && silent == shown_silent_ && (silent || (temperature_c == shown_t_ && humidity == shown_h_))) return;
    if (silent)
        remove_sensor();
    else
        write_sensor(temperature_c, humidity);
    // Recorded after the files are written: if write throws, the old state stands and the next
    // call tries again.
    shown_ = true;
    shown_silent_ = silent;
    shown_t_ = temperature_c;
    shown_h_ = humidity;
}

void BoardRoot::write_uptime(double seconds) {
    // The second figure is idle time summed over all cores, so it may exceed the uptime: 3600
    // gives "3600.00 12600.00".
    write("/proc/uptime", fixed(seconds, 2) + " " + fixed(seconds * 3.5, 2) + "\n");
}

}  // namespace sim
