// Device data in: frames from the relay board, the group boards and the charger modules
// become the live-data block and measurement packets.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "base/bytes.h"
#include "records/app_calibrate.h"
#include "support/eventually.h"
#include "support/fake_clock.h"
#include "support/korvane_fixture.h"
#include "support/log_capture.h"
#include "support/packet_recorder.h"

namespace {

// Tests push one host frame at a time through send() and then look at both results: the packets
// the recorder received and the live-data block read with dvns_snapshot(). In the example cabinet
// data id 100 is the relay board, 201 to 203 are the group boards of channels 0 to 2, 11 and 12
// are the FSB modules of channel 0, and 21 and 22 are YFY modules of channel 1.
class Intake : public ::testing::Test {
protected:
    void SetUp() override {
        recorder = std::make_shared<PacketRecorder>();
        f.korvane->packets().attach(recorder);
        // Drivers take frames once the charger thread has initialised them.
        f.korvane->init_charge_drivers();
    }
    // The calibration records are global to the process, not part of the controller. Without the
    // reset to identity, the factor 1.1 set by one test would scale the readings of the tests
    // after it.
    void TearDown() override {
        f.korvane->packets().attach(nullptr);
        for (int i = 0; i < kCalRecords; ++i) cal_parm_set(i, cal_identity());
    }

    // Empties the recorder as well, so each call sees just the packets made since the previous
    // one.
    std::vector<HardwareDataPacket> drain() { return recorder->take(); }

    // Type 2 marks a reading; a frame sent with type 1 is ignored.
    int send(uint32_t id, const std::vector<unsigned char>& frame, int type = 2) {
        return f.korvane->SendDeviceData(id, type, 0, frame.data(), static_cast<int>(frame.size()));
    }

    // The relay word sits little-endian at offset 4, so 6 bytes is the shortest frame that holds
    // it.
    static std::vector<unsigned char> relay_frame(uint16_t word) {
        std::vector<unsigned char> fr(6, 0);
        write_u16_le(&fr[4], word);
        return fr;
    }
    // Raw voltage at offset 4 and raw current at offset 6, both unsigned 16-bit counts that the
    // controller scales.
    static std::vector<unsigned char> group_frame(uint16_t raw_v, uint16_t raw_i) {
        std::vector<unsigned char> fr(12, 0);
        write_u16_le(&fr[4], raw_v);
        write_u16_le(&fr[6], raw_i);
        return fr;
    }
    // Voltage at offset 4, current at 12, capacity at 16. The voltage is a fixed finite 54,
    // because a voltage that is no number would turn the module's current into a fault.
    static std::vector<unsigned char> fsb_frame(float current, float capacity) {
        std::vector<unsigned char> fr(24, 0);
        write_f32_le(&fr[4], 54.0f);
        write_f32_le(&fr[12], current);
        write_f32_le(&fr[16], capacity);
        return fr;
    }
    // One frame carries a table for several modules: currents from offset 72 and capacities from
    // offset 136, four bytes each. The gap has room for 16 currents; a seventeenth would overwrite
    // the first capacity. Module m gets the capacity 0.5 * (m + 1), so each entry is recognisable.
    static std::vector<unsigned char> yfy_frame(const std::vector<float>& currents) {
        std::vector<unsigned char> fr(216, 0);
        for (size_t m = 0; m < currents.size(); ++m) {
            write_f32_le(&fr[72 + 4 * m], currents[m]);
            write_f32_le(&fr[136 + 4 * m], 0.5f * static_cast<float>(m + 1));
        }
        return fr;
    }

    KorvaneFixture f{sample_cabinet()};
    std::shared_ptr<PacketRecorder> recorder;  // where the controller's packets go
};

// 0x00A5 is 165, or 128 + 32 + 4 + 1, so entries 0, 2, 5 and 7 are set. There is one relay board
// for the whole cabinet, which is why a single frame yields one packet per channel, in channel
// order.
TEST_F(Intake, RelayWordFillsTheBitsAndReachesEveryChannel) {
    EXPECT_EQ(send(100, relay_frame(0x00A5)), 1);
    auto snap = f.korvane->dvns_snapshot();
    const uint8_t bits[8] = {1, 0, 1, 0, 0, 1, 0, 1};
    for (int n = 0; n < 8; ++n) EXPECT_EQ(snap.relay_state[n], bits[n]) << n;
    EXPECT_EQ(f.korvane->do_value(), 0x00A5);
    auto packets = drain();
    ASSERT_EQ(packets.size(), 3u);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(packets[c].channelId, c);
        EXPECT_EQ(packets[c].relay, 165u);
        EXPECT_EQ(packets[c].flags, HW_DATA_FLAG_CHANNEL_ID | HW_DATA_FLAG_RELAY);
    }
}

// A voltage count is worth 0.01 and a current count 0.001 before ratios: 5000 becomes 50.0 and
// 2500 becomes 2.5. The board's current is kept in the block but left out of the packet, whose
// flags announce only the voltage.
TEST_F(Intake, GroupFrameIsScaledCalibratedAndSentAsVoltageOnly) {
    EXPECT_EQ(send(202, group_frame(5000, 2500)), 1);
    auto snap = f.korvane->dvns_snapshot();
    EXPECT_FLOAT_EQ(snap.group_voltage[1], 50.0f);
    EXPECT_FLOAT_EQ(snap.group_current[1], 2.5f);
    auto packets = drain();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].channelId, 1);
    EXPECT_FLOAT_EQ(packets[0].voltage, 50.0f);
    EXPECT_EQ(packets[0].flags, HW_DATA_FLAG_CHANNEL_ID | HW_DATA_FLAG_VOLTAGE);

    // Voltage record g, current record 8 + g: k 1.1 over the whole range.
    cal_kb_data k{};
    for (int s = 0; s < 3; ++s) {
        k.start[s] = 0.0f;
        k.end[s] = 1000.0f;
        k.k[s] = 1.1f;
        k.b[s] = 0.0f;
    }
    // The records are consulted for every frame, so the next one is already corrected without a
    // new controller: 50.0 * 1.1 is 55.0 and 2.5 * 1.1 is 2.75.
    cal_parm_set(1, k);
    cal_parm_set(9, k);
    send(202, group_frame(5000, 2500));
    snap = f.korvane->dvns_snapshot();
    EXPECT_FLOAT_EQ(snap.group_voltage[1], 55.0f);
    EXPECT_FLOAT_EQ(snap.group_current[1], 2.75f);
    EXPECT_FLOAT_EQ(drain().at(0).voltage, 55.0f);
}

// Uses a controller of its own with a single board at address 4, which is channel index 2. With
// voltage ratio 2 and current ratio 10, 1234 * 0.01 * 2 is 24.68 and 500 * 0.001 * 10 is 5.0.
TEST_F(Intake, GroupRatiosMultiplyTheRawValues) {
    KorvaneFixture g(DeviceList().group(301, 4, 2, 10));
    std::vector<unsigned char> fr = group_frame(1234, 500);
    g.korvane->SendDeviceData(301, 2, 0, fr.data(), 12);
    auto snap = g.korvane->dvns_snapshot();
    EXPECT_FLOAT_EQ(snap.group_voltage[2], 24.68f);
    EXPECT_FLOAT_EQ(snap.group_current[2], 5.0f);
}

TEST_F(Intake, ModuleFramesGoToTheirChannelAsTheModulesOwnAndAreSummedInTheBlock) {
    send(11, fsb_frame(10.0f, 1.5f));
    send(12, fsb_frame(12.0f, 2.0f));
    auto packets = drain();
    ASSERT_EQ(packets.size(), 2u);
    for (int m = 0; m < 2; ++m) {
        EXPECT_EQ(packets[m].channelId, 0);
        EXPECT_EQ(packets[m].module, m);
        EXPECT_EQ(packets[m].flags,
                  HW_DATA_FLAG_CHANNEL_ID | HW_DATA_FLAG_MODULE | HW_DATA_FLAG_CURRENT | HW_DATA_FLAG_CAPACITY);
    }
    EXPECT_FLOAT_EQ(packets[0].current, 10.0f);
    EXPECT_FLOAT_EQ(packets[1].current, 12.0f);
    EXPECT_FLOAT_EQ(packets[1].capacity, 2.0f);
    auto snap = f.korvane->dvns_snapshot();
    // A packet holds just its module's reading; the addition happens in the block: 10 + 12 is 22
    // and 1.5 + 2 is 3.5.
    EXPECT_FLOAT_EQ(snap.channel_current[0], 22.0f);
    EXPECT_FLOAT_EQ(snap.channel_capacity[0], 3.5f);

    // YFY channel 2: each module's entry comes from its own position in the table.
    send(22, yfy_frame({1.0f, 2.0f, 3.0f}));
    // Both frames hold the same table and arrive in reverse order, so the module must be found
    // from the data id, not from the order of arrival or the table's first entry.
    send(21, yfy_frame({1.0f, 2.0f, 3.0f}));
    packets = drain();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].module, 1);
    EXPECT_FLOAT_EQ(packets[0].current, 2.0f);
    EXPECT_FLOAT_EQ(packets[0].capacity, 1.0f);
    EXPECT_EQ(packets[1].module, 0);
    EXPECT_FLOAT_EQ(packets[1].current, 1.0f);
    EXPECT_EQ(packets[1].channelId, 1);
    // The sum is 2 + 1. The 3.0 in the table belongs to module 2, whose own frame has not come, so
    // it must not be counted.
    EXPECT_FLOAT_EQ(f.korvane->dvns_snapshot().channel_current[1], 3.0f);
}

TEST_F(Intake, FiveModulesIncludingTheFifthAreSummed) {
    DeviceList d;
    for (int m = 0; m < 5; ++m) d.charger(40 + m, "wmbcharger2", m, 40, 1, 30 + m);
    KorvaneFixture five(d);
    five.korvane->init_charge_drivers();
    five.korvane->packets().attach(recorder);
    for (int m = 0; m < 5; ++m) {
        std::vector<unsigned char> fr = fsb_frame(1.0f + m, 0.0f);
        five.korvane->SendDeviceData(40 + m, 2, 0, fr.data(), 24);
    }
    auto packets = drain();
    ASSERT_EQ(packets.size(), 5u);
    EXPECT_EQ(packets[4].module, 4);
    EXPECT_FLOAT_EQ(packets[4].current, 5.0f);
    EXPECT_EQ(packets[4].channelId, 2);
    const auto snap = five.korvane->dvns_snapshot();
    // The block keeps five places per channel in one flat array: channel 2, module 4 is 2 * 5 + 4
    // = 14, the last place.
    EXPECT_FLOAT_EQ(snap.module_current[14], 5.0f);
    EXPECT_FLOAT_EQ(snap.channel_current[2], 15.0f);  // 1 + 2 + 3 + 4 + 5
}

TEST_F(Intake, RefusedShortAndUnknownFramesMakeNoPacketButRefreshTheTime) {
    FakeClock clock(1767225600);  // a fixed wall time
    struct Case {
        uint32_t id;
        std::vector<unsigned char> frame;
        const char* why;
    };
    const Case cases[] = {
        {100, std::vector<unsigned char>(5, 0), "relay frame of 5 bytes"},
        {201, std::vector<unsigned char>(11, 0), "group frame of 11 bytes"},
        {11, std::vector<unsigned char>(23, 0), "FSB frame the driver refuses"},
        {21, std::vector<unsigned char>(202, 0), "YFY frame of 202 bytes with 3 modules"},
        {999, std::vector<unsigned char>(24, 0), "data id of no device"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        // A step of 61 seconds changes both the minute and the second, so a time left over from
        // the previous case cannot pass the checks.
        clock.advance(std::chrono::seconds(61));
        // The return value does not tell a refused frame from an accepted one; it is 1 for both.
        EXPECT_EQ(send(c.id, c.frame), 1) << c.why;
        EXPECT_EQ(recorder->size(), 0u) << c.why;
        const std::tm now = kclock::local_tm(kclock::wall_now());
        auto t = f.korvane->dvns_snapshot().update_time;
        EXPECT_EQ(t.year, now.tm_year + 1900) << c.why;
        EXPECT_EQ(t.minute, now.tm_min) << c.why;
        EXPECT_EQ(t.second, now.tm_sec) << c.why;
        // A device that is known but sends a bad frame is worth exactly one warning; the unknown
        // data id is not held to that count.
        if (c.id != 999) {
            EXPECT_EQ(log.texts(spdlog::level::warn).size(), 1u) << c.why;
        }
    }
    EXPECT_EQ(f.korvane->do_value(), 0);
    // A null pointer has to be caught even when the length given with it would be long enough.
    EXPECT_EQ(f.korvane->SendDeviceData(100, 2, 0, nullptr, 6), 1);
    EXPECT_EQ(recorder->size(), 0u);
}

// Other types and data id 0 are dropped earlier than a frame from an unlisted device such as 999:
// they do not even touch the update time.
TEST_F(Intake, OnlyReadingsFromKnownDevicesCount) {
    auto before = f.korvane->dvns_snapshot().update_time;
    EXPECT_EQ(send(100, relay_frame(1), 1), 1);  // not a reading
    EXPECT_EQ(send(0, relay_frame(1)), 1);       // data id 0
    EXPECT_EQ(recorder->size(), 0u);
    auto after = f.korvane->dvns_snapshot().update_time;
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
}

// Taking the data must not depend on a receiver being attached: the relay word 3 reaches
// do_value() although its packets have nowhere to go.
TEST_F(Intake, PacketsBeforeTheManagerExistsAreDropped) {
    f.korvane->packets().attach(nullptr);
    EXPECT_EQ(send(100, relay_frame(3)), 1);
    EXPECT_EQ(f.korvane->do_value(), 3);  // the data is still taken
    EXPECT_EQ(recorder->size(), 0u);
}

TEST_F(Intake, ModuleFramesFromSeveralHostThreadsKeepTheSumsWhole) {
    // Two host threads deliver the two modules of channel 1 at once; every packet carries its
    // own module's reading and the block's sum is never a torn mix.
    std::thread a([&] {
        for (int i = 0; i < 500; ++i) send(11, fsb_frame(10.0f, 1.0f));
    });
    std::thread b([&] {
        for (int i = 0; i < 500; ++i) send(12, fsb_frame(20.0f, 2.0f));
    });
    a.join();
    b.join();
    // A packet pairing module 0 with 20, or module 1 with 10, would mean that the two deliveries
    // shared working data.
    for (const auto& p : drain()) EXPECT_EQ(p.current, p.module == 0 ? 10.0f : 20.0f) << p.module;
    // A module's new reading replaces its old one rather than adding to it, so after 500 frames
    // each the sum is still 10 + 20, however the threads interleaved.
    EXPECT_FLOAT_EQ(f.korvane->dvns_snapshot().channel_current[0], 30.0f);
}

// Unlike a frame that is too short, such a frame does produce a packet, and the non-finite value
// in it is what tells the receiver of the fault. A bad voltage has no field of its own here, so it
// shows up as a non-finite current.
TEST_F(Intake, AModuleFrameWithAValueThatIsNoNumberGoesOutAsTheModulesFault) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    struct Case {
        float volts, amps, amp_hours;
        bool current_fault, capacity_fault;
        const char* why;
    } cases[] = {
        {54.0f, kNaN, 1.0f, true, false, "current not a number"},
        {54.0f, kInf, 1.0f, true, false, "current infinite"},
        {54.0f, 10.0f, -kInf, false, true, "capacity minus infinite"},
        {kNaN, 10.0f, 1.0f, true, false, "voltage not a number: the module's output is unknown"},
        {-kInf, 10.0f, 1.0f, true, false, "voltage minus infinite"},
    };
    for (const Case& c : cases) {
        // Each case starts from the same good readings, currents 10 and 20 and capacities 1 and 2.
        // Their packets are drained so that only the packet of the bad frame is counted.
        send(11, fsb_frame(10.0f, 1.0f));
        send(12, fsb_frame(20.0f, 2.0f));
        drain();
        std::vector<unsigned char> fr(24, 0);
        write_f32_le(&fr[4], c.volts);
        write_f32_le(&fr[12], c.amps);
        write_f32_le(&fr[16], c.amp_hours);
        send(11, fr);
        const auto packets = drain();
        ASSERT_EQ(packets.size(), 1u) << c.why;
        EXPECT_EQ(packets[0].module, 0) << c.why;
        EXPECT_EQ(!std::isfinite(packets[0].current), c.current_fault) << c.why;
        EXPECT_EQ(!std::isfinite(packets[0].capacity), c.capacity_fault) << c.why;
        // The block never sums a value that is no number: it keeps its last sum.
        const auto snap = f.korvane->dvns_snapshot();
        // With a bad voltage but a finite current the block still takes the current, 10 + 20; with
        // a bad current it keeps the earlier 30.
        EXPECT_FLOAT_EQ(snap.channel_current[0], std::isfinite(c.amps) ? c.amps + 20.0f : 30.0f) << c.why;
        EXPECT_FLOAT_EQ(snap.channel_capacity[0], 3.0f) << c.why;
    }
}

TEST_F(Intake, ModuleFramesThatComeWhileTheDriversAreSetUpAreTakenSafely) {
    KorvaneFixture fresh{sample_cabinet()};
    std::atomic<bool> sending{true};
    std::thread host([&] {
        while (sending) fresh.korvane->SendDeviceData(11, 2, 0, fsb_frame(10.0f, 1.0f).data(), 24);
    });
    fresh.korvane->init_charge_drivers();  // the charger thread, while the host delivers
    // Frames that arrive before the driver is ready may be lost, so the test waits for a later one
    // to land. It uses EXPECT rather than ASSERT because leaving the test here would destroy a
    // thread that is still joinable, which ends the process.
    EXPECT_TRUE(eventually([&] { return fresh.korvane->dvns_snapshot().module_current[0] == 10.0f; }));
    sending = false;
    host.join();
}

}  // namespace
