// The simulated board root, read by the plug-in's own sensor reader and utilities.
#include "board_root.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/board.h"
#include "services/sensor_hdc1080.h"
#include "services/util.h"
#include "support/board_fixtures.h"

namespace {

class SimulatedBoard : public BoardRootTest {
protected:
    // The inherited root is constructed before this member, so its path is ready here. The files
    // come with create(), which each test calls with its own options.
    sim::BoardRoot board{root.path()};
};

TEST_F(SimulatedBoard, SensorReadsTheAmbientTemperatureAndHumidity) {
    board.create(sim::BoardOptions{});
    SensorHdc1080 sensor(1);
    float t = 0.0f, h = 0.0f;
    ASSERT_TRUE(sensor.get_temperature_and_humidity(t, h));
    EXPECT_NEAR(t, 25.0f, 0.01f);
    EXPECT_NEAR(h, 45.0f, 0.01f);

    struct Case {
        double temperature, humidity;
    } cases[] = {{-40.0, 0.0}, {0.0, 10.0}, {61.5, 30.0}, {99.9, 99.9}, {125.0, 100.0}};
    // The readings jump across the whole span and must each match the value just written, so a
    // sensor built with 1 may not blend in earlier readings. The first and last cases also check
    // that validate_data() accepts both ends.
    for (const auto& c : cases) {
        board.write_sensor(c.temperature, c.humidity);
        ASSERT_TRUE(sensor.get_temperature_and_humidity(t, h)) << c.temperature;
        EXPECT_NEAR(t, c.temperature, 0.01) << c.temperature;
        EXPECT_NEAR(h, c.humidity, 0.01) << c.humidity;
        EXPECT_TRUE(SensorHdc1080::validate_data(t, h)) << c.temperature;
    }

    board.remove_sensor();
    EXPECT_FALSE(sensor.get_temperature_and_humidity(t, h)) << "a silent sensor cannot be read";
    // The same sensor object must recover once the readings return, without being built again.
    board.write_sensor(30.0, 40.0);
    EXPECT_TRUE(sensor.get_temperature_and_humidity(t, h));
}

TEST_F(SimulatedBoard, StatusFilesAnswerTheUtilities) {
    sim::BoardOptions o;
    // 7559.9 s is 2 h 5 min 59.9 s; the minutes are cut, not rounded up to 6.
    o.uptime_s = 2 * 3600 + 5 * 60 + 59.9;
    board.create(o);
    // Starting at -1 makes an output that was never filled in fail the checks.
    int hours = -1, minutes = -1;
    util_get_system_uptime(&hours, &minutes);
    EXPECT_EQ(hours, 2);
    EXPECT_EQ(minutes, 5);
    // 10860 s is 3 h 1 min, and the new value must be seen without another create().
    board.write_uptime(3 * 3600 + 60);
    util_get_system_uptime(&hours, &minutes);
    EXPECT_EQ(hours, 3);
    EXPECT_EQ(minutes, 1);

    EXPECT_FALSE(util_get_usb_mount_status("/mnt/usbdisk", "sd"));
    EXPECT_EQ(util_get_kernel_version(), "5.10.0-sim");
    EXPECT_EQ(util_get_os_info(), "cabinet-sim 1.0 (simulated board)");
    EXPECT_EQ(util_get_hostname(), "cabinet-sim");
    const double ram = util_get_ram_usage();
    EXPECT_GT(ram, 0.0);
    EXPECT_LT(ram, 100.0);
    char iface[16] = {};
    EXPECT_EQ(util_get_default_net_interface(iface, sizeof iface), 0);
    EXPECT_STREQ(iface, "eth0");
    EXPECT_TRUE(std::filesystem::exists(root.file("proc/rp_gpio/beep")));
}

TEST_F(SimulatedBoard, AUsbDiskIsMountedWhenAsked) {
    sim::BoardOptions o;
    // The option has to be set before create(), which lays out the mount entry and the directory
    // checked below.
    o.usb_disk = true;
    board.create(o);
    EXPECT_TRUE(util_get_usb_mount_status("/mnt/usbdisk", "sd"));
    EXPECT_TRUE(std::filesystem::is_directory(root.file("mnt/usbdisk")));
}

TEST_F(SimulatedBoard, ProgramsThePlugInRunsAreAnswered) {
    board.create(sim::BoardOptions{});
    EXPECT_DOUBLE_EQ(util_get_rom_usage_shell("/opt"), 37.0);
    for (const char* command : {"reboot", "/opt/script/kill-qtx.sh", "udhcpc -i wlan0", "ip link set wlan0 down"}) {
        const auto r = board::run_shell(command);
        EXPECT_EQ(r.exit_status, 0) << command;
    }
    // 127 is the shell's status for a command it cannot find, so the zeros above show that those
    // programs were found and answered.
    EXPECT_EQ(board::run_shell("no-such-program").exit_status, 127);
    // The command log ends an entry with a newline, so the search matches the bare command and not
    // one with arguments after it.
    EXPECT_NE(commands().find("reboot\n"), std::string::npos);
}

}  // namespace
