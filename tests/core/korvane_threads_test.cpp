/*
 * Runs single passes of the tick and sensor loops by calling tick_thread_pass and
 * sensor_thread_pass straight from the test body. Inputs are files under the fixture's board root,
 * a fake clock and manager objects fed with prepared replies. Tick results are read back from the
 * caller's iface_tick, which is reused between passes to show that old values are overwritten.
 * Sensor results are the return value, the log and the packets that reach a recorder, either
 * directly or through a PacketRoute.
 */
#include "core/korvane_threads.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "core/packet_route.h"
#include "services/lte_manage.h"
#include "services/sensor_hdc1080.h"
#include "services/wifi_manage.h"
#include "support/board_fixtures.h"
#include "support/fake_clock.h"
#include "support/fake_wpa_supplicant.h"
#include "support/log_capture.h"
#include "support/packet_recorder.h"

namespace {

class TickPassTest : public BoardRootTest {
protected:
    // POSIX zone strings count westward, so CST-8 is eight hours ahead of UTC: midnight on the
    // fake clock reads as 08:00.
    TzScope zone{"CST-8"};
    FakeClock clock;  // 2026-01-01 00:00:00 UTC
};

TEST_F(TickPassTest, UsbIconFollowsTheMountTable) {
    struct Case {
        const char* mounts;  // nullptr: no mount table
        uint16_t icon;
    } cases[] = {
        {"/dev/root / ext4 rw 0 0\n/dev/sda1 /mnt/usbdisk vfat rw 0 0\n", 1},
        {"/dev/root / ext4 rw 0 0\n", 0},
        {"/dev/mmcblk1p1 /mnt/usbdisk vfat rw 0 0\n", 0},
        {nullptr, 0},
    };
    // One tick serves all cases, so the 1 from the first row must be actively cleared by the
    // second. The third row shows that the mount point alone is not enough: the device counts too.
    iface_tick tick;
    std::memset(&tick, 0, sizeof tick);
    for (const auto& c : cases) {
        // The row without a table comes last, so the file written by the row before it has to be
        // removed.
        if (c.mounts)
            root.write("proc/mounts", c.mounts);
        else
            ::unlink(root.file("proc/mounts").c_str());
        tick_thread_pass(tick, nullptr, nullptr);
        EXPECT_EQ(tick.usb_icon, c.icon) << (c.mounts ? c.mounts : "no mount table");
    }
}

TEST_F(TickPassTest, DateTimeIsTheLocalTimeWithItsZeroInsideTheField) {
    iface_tick tick;
    std::memset(&tick, 0x5A, sizeof tick);  // whatever the previous tick left
    tick_thread_pass(tick, nullptr, nullptr);
    // Compares the whole array, not just the text: 19 characters plus the terminator fill the
    // field, so no 0x5A byte may remain.
    EXPECT_EQ(std::string(tick.date_time, sizeof tick.date_time), std::string("2026-01-01 08:00:00") + '\0');
    EXPECT_EQ(tick.net_icon, 0);

    // 3661 s is one hour, one minute and one second, so every part of the time has to move.
    clock.advance(std::chrono::seconds(3661));
    tick_thread_pass(tick, nullptr, nullptr);
    EXPECT_STREQ(tick.date_time, "2026-01-01 09:01:01") << "each pass refreshes the time";
}

TEST_F(TickPassTest, WifiAndLteFieldsComeFromTheManagersSnapshots) {
    StdCapture out{STDOUT_FILENO};
    StdCapture err{STDERR_FILENO};
    // Declared before WifiManage, so the fake outlives the manager that talks to it.
    FakeWpaSupplicant wpa(root.path());
    wpa.set_status_reply("wpa_state=COMPLETED\nip_address=192.168.50.23\np2p_device_address=aa:bb:cc:dd:ee:ff\n");
    wpa.set_signal_reply("RSSI=-65\n");
    WifiManage wifi;
    // STATUS has to be answered first, as it supplies the connected state, the address and the
    // MAC; SIGNAL_POLL then adds the signal level.
    wifi.sendCommand("STATUS");
    ASSERT_TRUE(wifi.isConnected());
    wifi.sendCommand("SIGNAL_POLL");
    LTEManage lte;
    lte.sendNextCommand(3);  // AT+CSQ; its write is never carried out
    // Each reply line is fed right after its own command has been made the current one.
    lte.processResponseLine("+CSQ: 31,99");
    lte.sendNextCommand(4);  // AT+CGREG?
    lte.processResponseLine("+CGREG: 0,1");

    iface_tick tick;
    std::memset(&tick, 0x5A, sizeof tick);
    // With null managers the pass still writes these fields, replacing the 0x5A fill with zeros.
    tick_thread_pass(tick, nullptr, nullptr);
    EXPECT_EQ(tick.wifi_icon, 0) << "without managers: an empty snapshot";
    EXPECT_EQ(tick.wifi_state, 0);
    EXPECT_EQ(tick.cat1_icon, 0);

    tick_thread_pass(tick, &wifi, &lte);
    EXPECT_EQ(tick.wifi_state, 7);
    EXPECT_EQ(tick.wifi_signal, 50);
    // Taken from p2p_device_address, with the colons removed.
    EXPECT_STREQ(tick.wifi_mac, "aabbccddeeff");
    EXPECT_STREQ(tick.wifi_ip, "192.168.50.23");
    EXPECT_EQ(tick.wifi_icon, 3);
    EXPECT_EQ(tick.cat1_csq, 100);
    // The second number of "+CGREG: 0,1" is the one kept; the first would give 0.
    EXPECT_EQ(tick.cat1_creg, 1);
    EXPECT_EQ(tick.cat1_icon, 5);
    // No IMEI reply was fed in, so the field must be an empty string and not leftover fill.
    EXPECT_STREQ(tick.cat1_imei, "");
}

// A board root with the sensor's IIO folder and a recorder of the packets.
class SensorPassTest : public BoardRootTest {
protected:
    // Writes a complete set of sensor files. With scale 1.0 and offset 0 the raw value counts
    // thousandths of a degree, so "27500" is read as 27.5.
    void reading(const char* temp_raw) {
        const std::string dir = "sys/bus/iio/devices/iio:device1/";
        root.write(dir + "in_temp_raw", temp_raw);
        root.write(dir + "in_temp_scale", "1.0");
        root.write(dir + "in_temp_offset", "0");
        root.write(dir + "in_humidityrelative_raw", "45000");
        root.write(dir + "in_humidityrelative_scale", "1.0");
    }

    // Reads the fixture's recorder, even when a test keeps the result in a local variable also
    // called packets.
    std::vector<HardwareDataPacket> queued() { return packets.take(); }

    PacketRecorder packets;
    StdCapture err{STDERR_FILENO};
    LogCapture log;
};

TEST_F(SensorPassTest, AValidReadingGoesToEveryChannelAsTemperatureOnly) {
    reading("27500");
    SensorHdc1080 sensor(5);
    float t = 0, h = 0;
    EXPECT_TRUE(sensor_thread_pass(sensor, t, h, packets));
    const auto packets = queued();
    ASSERT_EQ(packets.size(), 3u);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(packets[c].channelId, c);
        EXPECT_FLOAT_EQ(packets[c].temperature, 27.5f);
        // Exact equality matters: a humidity file is present, yet no humidity flag may be set.
        EXPECT_EQ(packets[c].flags, HW_DATA_FLAG_CHANNEL_ID | HW_DATA_FLAG_TEMPERATURE) << "channel " << c;
    }
    EXPECT_EQ(log.count("Failed to get valid filtered data."), 0u);
}

TEST_F(SensorPassTest, AFailedReadingIsLoggedAndSendsNothingUntilTheSensorRecovers) {
    // Built before its files exist and never rebuilt, so a missing file at construction must not
    // disable the sensor for good.
    SensorHdc1080 sensor(5);
    float t = 0, h = 0;
    EXPECT_FALSE(sensor_thread_pass(sensor, t, h, packets)) << "no IIO files";
    reading("30000");
    // Only the temperature is spoiled, so this failure comes from unreadable content, whereas the
    // first came from absent files.
    root.write("sys/bus/iio/devices/iio:device1/in_temp_raw", "garbage");
    EXPECT_FALSE(sensor_thread_pass(sensor, t, h, packets));
    EXPECT_TRUE(queued().empty());
    EXPECT_EQ(log.texts(spdlog::level::err),
              (std::vector<std::string>{"Failed to get valid filtered data.", "Failed to get valid filtered data."}));

    reading("30000");
    EXPECT_TRUE(sensor_thread_pass(sensor, t, h, packets));
    const auto packets = queued();
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_FLOAT_EQ(packets[0].temperature, 30.0f) << "the failures left nothing in the filter";
}

TEST_F(SensorPassTest, BeforeTheManagerIsHandedOverThePacketsAreDropped) {
    reading("25000");
    SensorHdc1080 sensor(5);
    float t = 0, h = 0;
    PacketRoute route;  // the controller's, before the charging start-up
    // True means the reading was valid, not that a packet was delivered: the route has no target
    // yet.
    EXPECT_TRUE(sensor_thread_pass(sensor, t, h, route));
    auto recorder = std::make_shared<PacketRecorder>();
    route.attach(recorder);
    EXPECT_TRUE(sensor_thread_pass(sensor, t, h, route));
    EXPECT_EQ(recorder->size(), 3u) << "only the pass after the hand-over";
    // Detaching makes the route drop packets again; the test's own shared_ptr keeps the recorder
    // readable, and its count stays at 3.
    route.attach(nullptr);
    EXPECT_TRUE(sensor_thread_pass(sensor, t, h, route));
    EXPECT_EQ(recorder->size(), 3u);
}

}  // namespace
