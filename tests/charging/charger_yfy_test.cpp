// YFY driver: the channel commanded through its first module with JSON set-points.
#include "charging/charger_yfy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "base/bytes.h"
#include "journal_io.h"
#include "support/log_capture.h"

namespace {

// Unlike the FSB fixture, lines() returns the whole journal with its locks, so the bracketing can
// be compared as well.
struct YfyFixture {
    explicit YfyFixture(uint8_t modules) : io(make_journal_io()) {
        EXPECT_EQ(drv.charge_init(ids, modules, 50.0f, io, &data), 0);
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& e : io->entries()) out.push_back(e.str());
        return out;
    }
    uint32_t ids[5] = {21, 22, 23, 0, 0};
    DVNS_G_Data_t data{};
    std::shared_ptr<JournalIo> io;
    ChargerYFY drv;
};

// Only the first module, 21, is addressed although there are three, and it gets the channel's full
// 50 A as 500 tenths, not a share. For code 53, 01 00 means on and 00 00 means off.
TEST(ChargerYfy, StartSetsTheOutputThenSwitchesOn) {
    YfyFixture f(3);
    EXPECT_EQ(f.drv.charge_start_eq(50.0f, 56.4f), 0);
    auto sends = f.io->sends();
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_EQ(sends[0].data_id, 21u);
    EXPECT_EQ(sends[0].code, 51);
    EXPECT_EQ(sends[0].payload, "{\"current\":500,\"voltage\":564}\n");
    EXPECT_EQ(sends[0].option, 5);
    EXPECT_EQ(sends[1].str(), "send 21 53 [01 00] 5");
    EXPECT_EQ(f.io->entries().size(), 2u);  // no lock brackets around a start
}

TEST(ChargerYfy, SetPointsAreScaledInSinglePrecision) {
    // 57.3 V is 57.2999... in single precision; x10 in single precision is 573.
    EXPECT_EQ(yfy_output_payload(12.34f, 57.3f), "{\"current\":123,\"voltage\":573}\n");
    EXPECT_EQ(yfy_output_payload(0.0f, 0.0f), "{\"current\":0,\"voltage\":0}\n");
    // 1e13 tenths do not fit 32 bits, so both values saturate at the largest unsigned one.
    EXPECT_EQ(yfy_output_payload(1e12f, 1e12f), "{\"current\":4294967295,\"voltage\":4294967295}\n");
}

// The current limit depends on the voltage: 133 A at 600 V but only 68.4 A at 1001 V. NaN and
// infinity are refused as well. A refusal returns 10, the same code as an output setting the
// module rejects, but the journal stays empty.
TEST(ChargerYfy, RequestsOutsideTheEnvelopeAreRefusedUnsent) {
    struct Case {
        float current, voltage;
        const char* warning;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {150.0f, 600.0f,
         "Volt(600.000000V) out of [40.000000,1000.000000], Curr(150.000000A) out of [0.000000,133.000000]"},
        {70.0f, 1001.0f,
         "Volt(1001.000000V) out of [40.000000,1000.000000], Curr(70.000000A) out of [0.000000,68.400002]"},
        {-1.0f, 50.0f, "Curr(-1.000000A)"},
        {10.0f, -5.0f, "Volt(-5.000000V)"},
        {nan, 50.0f, "Curr(nanA)"},
        {10.0f, std::numeric_limits<float>::infinity(), "Volt(infV)"},
    };
    for (const auto& c : cases) {
        YfyFixture f(1);
        LogCapture log;
        EXPECT_EQ(f.drv.charge_start_eq(c.current, c.voltage), 10) << c.warning;
        EXPECT_TRUE(f.io->entries().empty()) << c.warning;
        EXPECT_TRUE(log.contains(c.warning)) << c.warning;
    }
    YfyFixture inside(1);
    EXPECT_EQ(inside.drv.charge_start_eq(133.0f, 600.0f), 0);  // on the bound is inside
}

TEST(ChargerYfy, SwitchOnRefusedThreeTimesIsEleven) {
    YfyFixture f(1);
    f.io->constant(21, 53, -1);
    LogCapture log;
    EXPECT_EQ(f.drv.charge_start_eq(10.0f, 50.0f), 11);
    EXPECT_EQ(f.io->sends().size(), 4u);  // one output setting, three switch-on attempts
    EXPECT_EQ(log.count("充电模块,开机失败,返回码为:-1"), 3u);
}

// The three refusals use up the attempts, so the start ends before any code 53 is sent and the
// module is not switched on with old set-points.
TEST(ChargerYfy, OutputRefusedIsTenAndNothingIsSwitchedOn) {
    YfyFixture f(1);
    f.io->script(21, 51, {-1, -1, -1});
    EXPECT_EQ(f.drv.charge_start_eq(10.0f, 50.0f), 10);
    for (const auto& e : f.io->sends()) EXPECT_EQ(e.code, 51);
    EXPECT_EQ(f.io->sends().size(), 3u);
}

// The answer -4 leads to a retry and 7 ends it. The arguments are voltage first, then current,
// while the payload names current first.
TEST(ChargerYfy, ZeroOrMoreIsSuccess) {
    YfyFixture f(1);
    f.io->script(21, 51, {-4, 7});
    EXPECT_EQ(f.drv.charge_set_voltage(54.0f, 20.0f), 0);
    EXPECT_EQ(f.io->sends().size(), 2u);
    EXPECT_EQ(f.io->sends()[1].payload, "{\"current\":200,\"voltage\":540}\n");
    f.io->constant(21, 51, -1);
    // A refused output setting returns 9 here but 10 within a start.
    EXPECT_EQ(f.drv.charge_set_voltage(54.0f, 20.0f), 9);
}

// The lock is released after a failed attempt and taken again for the next, so it is not held
// across retries. With two modules, still only the first is addressed.
TEST(ChargerYfy, FinishIsBracketedByLocksOnEveryAttempt) {
    YfyFixture f(2);
    f.io->script(21, 53, {-1, 0});
    EXPECT_EQ(f.drv.charge_finish(), 0);
    const std::vector<std::string> expected = {
        "lock 21 1", "send 21 53 [00 00] 5", "lock 21 0", "lock 21 1", "send 21 53 [00 00] 5", "lock 21 0",
    };
    EXPECT_EQ(f.lines(), expected);
    f.io->constant(21, 53, -1);
    EXPECT_EQ(f.drv.charge_finish(), 13);
}

// The commands return -1 before any init, and an init with a negative maximum current is refused
// with -1 too.
TEST(ChargerYfy, UninitialisedDriver) {
    auto io = make_journal_io();
    ChargerYFY drv;
    EXPECT_EQ(drv.charge_start_eq(10.0f, 50.0f), -1);
    EXPECT_EQ(drv.charge_start_fl(10.0f, 50.0f), -1);
    EXPECT_EQ(drv.charge_start_dc(10.0f, 50.0f), -1);
    EXPECT_EQ(drv.charge_finish(), -1);
    EXPECT_EQ(drv.charge_set_voltage(1.0f, 1.0f), -1);
    uint32_t ids[1] = {1};
    EXPECT_EQ(drv.charge_init(ids, 1, -1.0f, io, nullptr), -1);
    EXPECT_TRUE(io->entries().empty());
}

// The frame holds three arrays of sixteen floats: voltages from byte 8, currents from 8 + 64 = 72
// and capacities from 136. Each entry differs by its module number, so reading the wrong one
// shows.
TEST(ChargerYfy, FrameDecodingTable) {
    YfyFixture f(3);
    std::vector<unsigned char> frame(220, 0);
    for (int m = 0; m < 16; ++m) {
        write_f32_le(&frame[8 + 4 * m], 50.0f + m);
        write_f32_le(&frame[72 + 4 * m], 10.0f + m);
        write_f32_le(&frame[136 + 4 * m], 1.0f + m);
    }
    struct Case {
        uint8_t module, channel;
        int length, result, slot;
    };
    // Slots follow 4 x channel + module, so module 1 on channel 2 lands in 9. A frame needs at
    // least 203 bytes: 202 gives -4, and module 3 of three gives -3.
    const Case cases[] = {
        {1, 2, 203, 0, 9}, {0, 0, 203, 0, 0}, {2, 1, 220, 0, 6}, {1, 2, 202, -4, -1}, {3, 0, 220, -3, -1},
    };
    for (const auto& c : cases) {
        std::memset(&f.data, 0, sizeof f.data);
        EXPECT_EQ(f.drv.charge_get_data(c.module, c.channel, frame.data(), c.length), c.result);
        if (c.slot >= 0) {
            EXPECT_FLOAT_EQ(f.data.module_voltage[c.slot], 50.0f + c.module);
            EXPECT_FLOAT_EQ(f.data.module_current[c.slot], 10.0f + c.module);
            EXPECT_FLOAT_EQ(f.data.module_capacity[c.slot], 1.0f + c.module);
        } else {
            DVNS_G_Data_t zero{};
            EXPECT_EQ(std::memcmp(&f.data, &zero, sizeof zero), 0);
        }
    }
    EXPECT_EQ(f.drv.charge_get_data(0, 0, nullptr, 220), -1);
    // The frame itself is valid, so the -1 comes from the missing init alone.
    ChargerYFY bare;
    EXPECT_EQ(bare.charge_get_data(0, 0, frame.data(), 220), -1);
}

}  // namespace
