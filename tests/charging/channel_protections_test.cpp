// The protections table: each limit one tick inside and on it, the order that decides when
// several hold, the line each logs, and the stop codes of the over codes.
#include "charging/channel_protections.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "support/channel_fixture.h"
#include "support/log_capture.h"

namespace {

// Inside every limit of test_charge_parameters (40 V minimum, 80 A, 58 V, 100 Ah, 45 °C, 3600 s).
RealTimeData inside() {
    // Each value lies inside its limit, so a row that changes one field can trip on that field
    // alone. A limit added to the table needs a passing value here too, or the RUN_OVER_NONE rows
    // stop holding.
    RealTimeData d;
    d.voltage = 50.0f;
    d.current = 20.0f;
    d.capacity = 10.0f;
    d.temperature = 25.0f;
    d.elapsed = 100;
    return d;
}

// The next float down: about 39.999996 for 40. Both arguments are float on purpose; a step taken
// in double would be so small that narrowing the result rounds it back to the limit itself.
float below(float limit) { return std::nextafter(limit, -INFINITY); }

// change is a plain function pointer, so the lambdas in the table can capture nothing. level and
// line are read only when a code is expected; the RUN_OVER_NONE rows fill them with off and an
// empty text.
struct Boundary {
    // Also becomes the test's name, so it must stay unique once its spaces are turned into
    // underscores.
    const char* why;
    void (*change)(RealTimeData&);
    RunOverCode over_code;  // RUN_OVER_NONE: none trips
    spdlog::level::level_enum level;
    const char* line;
};

class ProtectionBoundary : public ::testing::TestWithParam<Boundary> {};

// The capture has to be in place before first_tripped runs, because the line is logged during that
// call. The channel index 0 passed there is the number the expected lines show after 通道.
TEST_P(ProtectionBoundary, TripsFromTheLimitOnAndLogsItsLine) {
    const Boundary& b = GetParam();
    RealTimeData d = inside();
    b.change(d);
    LogCapture log;
    const Protection* tripped = first_tripped(0, d, test_charge_parameters());
    if (b.over_code == RUN_OVER_NONE) {
        EXPECT_EQ(tripped, nullptr) << b.why;
        EXPECT_TRUE(log.texts().empty()) << b.why;
        return;
    }
    ASSERT_NE(tripped, nullptr) << b.why;
    EXPECT_EQ(tripped->over_code, b.over_code) << b.why;
    // Comparing the whole list proves that exactly one line was logged even when several limits
    // hold. The same comparison filtered by level then proves that this line has the expected
    // level.
    EXPECT_EQ(log.texts(), std::vector<std::string>{b.line}) << b.why;
    EXPECT_EQ(log.texts(b.level), std::vector<std::string>{b.line}) << b.why;
}

// The minimum voltage itself still passes, while the other limits trip as soon as they are
// reached. A voltage one tick under 40 prints as 40.00V, which is why that line seems to call
// 40.00 lower than 40.
INSTANTIATE_TEST_SUITE_P(
    Limits, ProtectionBoundary,
    ::testing::Values(
        Boundary{"voltage on the minimum", [](RealTimeData& d) { d.voltage = 40.0f; }, RUN_OVER_NONE,
                 spdlog::level::off, ""},
        Boundary{"voltage a tick below the minimum", [](RealTimeData& d) { d.voltage = below(40.0f); },
                 RUN_OVER_LOW_VOLTAGE, spdlog::level::warn, "通道0 电压:40.00V低于组最小电压:40V"},
        Boundary{"current a tick below protection", [](RealTimeData& d) { d.current = below(80.0f); }, RUN_OVER_NONE,
                 spdlog::level::off, ""},
        Boundary{"current on protection", [](RealTimeData& d) { d.current = 80.0f; }, RUN_OVER_HIGH_CURRENT,
                 spdlog::level::info, "通道0 电流 80.000000 A 超过保护电流 80.000000 A"},
        Boundary{"voltage a tick below protection", [](RealTimeData& d) { d.voltage = below(58.0f); }, RUN_OVER_NONE,
                 spdlog::level::off, ""},
        Boundary{"voltage on protection", [](RealTimeData& d) { d.voltage = 58.0f; }, RUN_OVER_HIGH_VOLTAGE,
                 spdlog::level::info, "通道0 电压 58.000000 V 超过保护电压 58.000000 V"},
        Boundary{"capacity a tick below the limit", [](RealTimeData& d) { d.capacity = below(100.0f); }, RUN_OVER_NONE,
                 spdlog::level::off, ""},
        Boundary{"capacity on the limit", [](RealTimeData& d) { d.capacity = 100.0f; }, RUN_OVER_CAPACITY_REACHED,
                 spdlog::level::info, "通道0 充电完成，已充电 100.000000 Ah,阈值 100.000000 Ah"},
        Boundary{"temperature a tick below protection", [](RealTimeData& d) { d.temperature = below(45.0f); },
                 RUN_OVER_NONE, spdlog::level::off, ""},
        Boundary{"temperature on protection", [](RealTimeData& d) { d.temperature = 45.0f; }, RUN_OVER_HIGH_TEMPERATURE,
                 spdlog::level::info, "通道0 温度 45.000000 ℃ 超过保护温度 45.000000 ℃"},
        Boundary{"a second before the charge time", [](RealTimeData& d) { d.elapsed = 3599; }, RUN_OVER_NONE,
                 spdlog::level::off, ""},
        Boundary{"the charge time", [](RealTimeData& d) { d.elapsed = 3600; }, RUN_OVER_TIME_REACHED,
                 spdlog::level::info, "通道0 充电时间 3600 s 超过预设时间 3600 s"},
        Boundary{"low voltage before over current and temperature",
                 [](RealTimeData& d) {
                     // All three limits are broken here (39 < 40, 90 >= 80, 50 >= 45), yet only
                     // the low voltage is reported and logged.
                     d.voltage = 39.0f;
                     d.current = 90.0f;
                     d.temperature = 50.0f;
                 },
                 RUN_OVER_LOW_VOLTAGE, spdlog::level::warn, "通道0 电压:39.00V低于组最小电压:40V"},
        Boundary{"over current before over voltage",
                 [](RealTimeData& d) {
                     // 60 V is over 58 V and 90 A is over 80 A; the current is the one that
                     // decides.
                     d.voltage = 60.0f;
                     d.current = 90.0f;
                 },
                 RUN_OVER_HIGH_CURRENT, spdlog::level::info, "通道0 电流 90.000000 A 超过保护电流 80.000000 A"},
        Boundary{"capacity before temperature and time",
                 [](RealTimeData& d) {
                     // 120 Ah, 46 °C and 4000 s are all past their limits. Moving capacity behind
                     // either of the others in the table would change the reported code.
                     d.capacity = 120.0f;
                     d.temperature = 46.0f;
                     d.elapsed = 4000;
                 },
                 RUN_OVER_CAPACITY_REACHED, spdlog::level::info,
                 "通道0 充电完成，已充电 120.000000 Ah,阈值 100.000000 Ah"}),
    [](const ::testing::TestParamInfo<Boundary>& info) {
        // GoogleTest accepts only letters, digits and underscores in a parameter name. The cast is
        // needed because isalnum is undefined for a negative char.
        std::string n;
        for (const char* c = info.param.why; *c; ++c) n += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return n;
    });

TEST(ProtectionStopCodes, EachOverCodeClosesItsRunWithItsStopCode) {
    // The mapping is not reversible: both voltage codes give 11, and a run that reached its time
    // gives 0 just like one with no over code.
    const struct {
        RunOverCode over_code;
        int stop_code;
    } cases[] = {
        {RUN_OVER_NONE, 0},          {RUN_OVER_LOW_VOLTAGE, 11},     {RUN_OVER_HIGH_VOLTAGE, 11},
        {RUN_OVER_HIGH_CURRENT, 12}, {RUN_OVER_HIGH_TEMPERATURE, 8}, {RUN_OVER_CAPACITY_REACHED, 3},
        {RUN_OVER_TIME_REACHED, 0},  {RUN_OVER_CHARGE_COMPLETE, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(ConvertOverCode(c.over_code), c.stop_code) << c.over_code;
}

}  // namespace
