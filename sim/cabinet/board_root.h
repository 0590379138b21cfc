// The board the plug-in finds under KORVANE_ROOT: the GPIO nodes, the temperature and
// humidity sensor's industrial-I/O attribute files, the status files under /proc, /etc and
// /sys that the utilities read, and the answers of the programs the plug-in runs
// (commands/<program>.out; the board runner answers every other program with status 127).
#pragma once

#include <string>

namespace sim {

struct BoardOptions {
    double temperature_c = 25.0;
    double humidity = 45.0;
    bool usb_disk = false;  // a USB disk mounted on /mnt/usbdisk
    double uptime_s = 3600.0;
};

class BoardRoot {
public:
    // The sensor driver's scales: degrees Celsius = (raw + offset) x scale / 1000 and
    // %RH = raw x scale / 1000, the raw values being the sensor's 16-bit readings.
    static constexpr double kTempScale = 165000.0 / 65536.0;
    static constexpr double kTempOffset = -40000.0 / kTempScale;
    static constexpr double kHumidScale = 100000.0 / 65536.0;
    static constexpr const char* kSensorDir = "/sys/bus/iio/devices/iio:device1";

    explicit BoardRoot(std::string root) : root_(std::move(root)) {}

    // Creates the folder and every file; throws std::runtime_error when it cannot.
    void create(const BoardOptions& options);
    // Rewrites the sensor's raw readings; each file is replaced whole, so a reader sees the
    // old reading or the new one.
    void write_sensor(double temperature_c, double humidity);
    // Removes the raw readings: the sensor can no longer be read.
    void remove_sensor();
    void write_uptime(double seconds);
    // Brings the sensor files to a reading (or removes them for a silent sensor); files are
    // touched only when the reading changed since the last call.
    void show_sensor(bool silent, double temperature_c, double humidity);

    const std::string& path() const { return root_; }
    // The file of a board path: "/proc/mounts" -> "<root>/proc/mounts".
    std::string file(const std::string& board_path) const { return root_ + board_path; }

private:
    void write(const std::string& board_path, const std::string& text) const;

    std::string root_;
    bool shown_ = false;  // what show_sensor last wrote
    bool shown_silent_ = false;
    double shown_t_ = 0.0, shown_h_ = 0.0;
};

}  // namespace sim
