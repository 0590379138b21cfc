// The four strategies driving a real YFY driver whose commands land in the host journal.
#include "charging/charge_strategies.h"

#include <gtest/gtest.h>

#include <limits>

#include "base/json_text.h"
#include "support/korvane_fixture.h"
#include "support/log_capture.h"

namespace {

// 31 is the id the tests pass to f.io->constant to make this charger's commands fail or succeed.
DeviceList one_yfy_channel() {
    DeviceList d;
    d.charger(31, "wmbchargeryfy", 1, 100, 1, 10);
    return d;
}

class Strategy : public ::testing::Test {
protected:
    // The body runs after the members are initialised, so driver has already been fetched from f
    // when init_charge_drivers is called.
    Strategy() { f.korvane->init_charge_drivers(); }

    // The thresholds below follow from these values: float switch at 10 % of 50 A = 5 A,
    // termination at 5 % of 200 Ah = 10 A, initial charge current also 5 % of 200 Ah = 10 A.
    TemplateParameters params() const {
        TemplateParameters p;
        p.chg_cur = 50.0f;
        p.equ_chg_vol = 56.4f;
        p.float_chg_vol = 54.0f;
        p.eqf_chg_ratio = 10;
        p.bat_size = 200;
        p.chg_cut_rate = 5;
        p.first_chg_rate = 5;
        return p;
    }
    // Output set-points sent so far, as "current/voltage" in tenths.
    std::vector<std::string> outputs() const {
        std::vector<std::string> out;
        for (const auto& e : f.io->sends()) {
            // Code 51 carries the set-points. Other sends, such as the code 53 switch commands,
            // are skipped so that the list holds set-points alone.
            if (e.code != 51) continue;
            Json::Value v;
            json_parse_object(e.payload, v);
            out.push_back(std::to_string(v["current"].asUInt()) + "/" + std::to_string(v["voltage"].asUInt()));
        }
        return out;
    }
    int power_offs() const {
        int n = 0;
        // The explicit length 2 matters: built from the bare literal, the string would end at the
        // first zero byte and be empty. Code 53 with another payload is not counted.
        for (const auto& e : f.io->sends()) n += e.code == 53 && e.payload == std::string("\0\0", 2);
        return n;
    }
    static RealTimeData at(float current) {
        RealTimeData d;
        d.current = current;
        return d;
    }

    // Must stay declared before driver, whose initialiser reads f; members are initialised in the
    // order of their declaration.
    KorvaneFixture f{one_yfy_channel()};
    ChargerBase* driver = f.korvane->charger(0);  // channel 1's, as the controller hands it over
};

TEST_F(Strategy, FactoryByStrategyNumber) {
    // Number 7 matches no strategy of its own and falls back to the three-stage one, as 0 does.
    const std::pair<uint32_t, const char*> cases[] = {
        {0, "三阶段充电"}, {1, "恒流恒压充电"}, {2, "初充电"}, {3, "浮充电"}, {7, "三阶段充电"}};
    for (const auto& c : cases) {
        TemplateParameters p;
        p.chg_mode = c.first;
        EXPECT_EQ(make_strategy(0, p, driver)->getName(), c.second) << c.first;
    }
}

TEST_F(Strategy, ThreeStageSwitchesToFloatAfterTenSamplesInARow) {
    ThreeStageStrategy s(0, params(), driver);
    EXPECT_FLOAT_EQ(s.calcEqFloatCurrent(50.0f, 10.0f), 5.0f);
    // 120 % of 50 A would be 60 A, a threshold the charge current could never exceed, so the
    // result is held at 47.5 A.
    EXPECT_FLOAT_EQ(s.calcEqFloatCurrent(50.0f, 120.0f), 47.5f);  // capped at 95 %
    ASSERT_EQ(s.start(25.0f), 0);
    EXPECT_EQ(outputs(), std::vector<std::string>{"500/576"});  // 56.4 + 1.2 V
    // Nine low samples are one short of the switch. The 5.1 A sample then clears the count, so the
    // nine at 5.0 A that follow are again one short, and the next one switches.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(s.process(at(4.0f)), STRATEGY_EQUALIZE);
    EXPECT_EQ(s.process(at(5.1f)), STRATEGY_EQUALIZE);  // above the switch current: count again
    for (int i = 0; i < 9; ++i) EXPECT_EQ(s.process(at(5.0f)), STRATEGY_EQUALIZE);  // at the switch current counts
    EXPECT_EQ(outputs().size(), 1u);
    EXPECT_EQ(s.process(at(5.0f)), STRATEGY_FLOAT);
    EXPECT_EQ(outputs(), (std::vector<std::string>{"500/576", "500/540"}));  // float voltage as stored
    // Once in float the set-points are not sent again, so the count of outputs stays at two.
    EXPECT_EQ(s.process(at(1.0f)), STRATEGY_FLOAT);
    EXPECT_EQ(outputs().size(), 2u);
}

TEST_F(Strategy, ThreeStageFloatCommandFailureIsAFault) {
    ThreeStageStrategy s(0, params(), driver);
    ASSERT_EQ(s.start(25.0f), 0);
    // Set after start, so that start's own output command succeeds and the first one to fail is
    // the switch to float on the tenth low sample.
    f.io->constant(31, 51, -1);
    int state = 0;
    for (int i = 0; i < 10; ++i) state = s.process(at(0.0f));
    EXPECT_EQ(state, STRATEGY_FAULT);
}

TEST_F(Strategy, CompensationAppliesToTheThreeStageAndCccvStarts) {
    TemplateParameters p = params();
    p.temp_comp_switch = 1;
    p.temp_bat_type = 0;
    p.temp_bat_num = 24;
    p.equ_chg_vol = 54.0f;
    CCCVStrategy s(0, p, driver);
    // The sum is 55.92 V, which goes out as 559 tenths.
    ASSERT_EQ(s.start(15.0f), 0);  // 54.0 + 10 x 0.003 x 24 = 54.72, + 1.2
    EXPECT_EQ(outputs(), std::vector<std::string>{"500/559"});
}

TEST_F(Strategy, TemperatureCompensationTable) {
    ThreeStageStrategy s(0, params(), driver);
    struct Case {
        unsigned char on, type;
        unsigned short cells;
        float temperature, voltage, expected;
    };
    // Columns are on, type, cells, temperature, voltage, expected. The shift is (25 - temperature)
    // x factor x cells, so it is negative above 25 °C: 54.0 - 10 x 0.003 x 24 = 53.28. The rows
    // imply 0.003 V for types 0 and 3, 0.009 V for type 1 (5 x 0.009 x 10 = 0.45) and 0.018 V for
    // type 2 (20 x 0.018 x 12 = 4.32).
    const Case cases[] = {
        {0, 0, 24, 15.0f, 54.0f, 54.0f},    {1, 0, 24, 15.0f, 54.0f, 54.72f},  {1, 0, 24, 35.0f, 54.0f, 53.28f},
        {1, 0, 24, 25.0f, 54.0f, 54.0f},    {1, 2, 12, 5.0f, 162.0f, 166.32f}, {1, 3, 24, 15.0f, 54.0f, 54.72f},
        {1, 1, 10, 20.0f, 100.0f, 100.45f},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(s.LeadAcid_TempCompensate_Base(c.on, c.temperature, c.voltage, c.type, c.cells), c.expected, 1e-3)
            << int(c.type) << " " << c.temperature;
    LogCapture log;
    EXPECT_EQ(s.LeadAcid_TempCompensate_Base(1, 10.0f, 54.0f, 0, 0), 54.0f);  // no cells: unchanged
    EXPECT_EQ(s.LeadAcid_TempCompensate_Base(1, 10.0f, 54.0f, 0, 0), 54.0f);
    // Not exactly one, since an earlier call in the same process may already have used up the
    // warning.
    EXPECT_LE(log.count("温度补偿电池节数为0"), 1u);  // warned at most once per process
}

TEST_F(Strategy, CccvCompletesAfterTenSamplesAtTheTerminationCurrent) {
    CCCVStrategy s(0, params(), driver);
    EXPECT_FLOAT_EQ(s.calcTerminationCurrent(200.0f, 5.0f), 10.0f);
    // 20 % of 200 Ah would be 40 A.
    EXPECT_FLOAT_EQ(s.calcTerminationCurrent(200.0f, 20.0f), 20.0f);  // capped at 10 %
    ASSERT_EQ(s.start(25.0f), 0);
    // Five low samples and one above 10 A leave the count at zero, so ten more are needed. The
    // power-off goes out with the tenth and not before.
    for (int i = 0; i < 5; ++i) s.process(at(9.5f));
    s.process(at(10.5f));
    for (int i = 0; i < 9; ++i) EXPECT_EQ(s.process(at(9.5f)), STRATEGY_EQUALIZE);
    EXPECT_EQ(power_offs(), 0);
    EXPECT_EQ(s.process(at(9.5f)), STRATEGY_COMPLETE);
    EXPECT_EQ(power_offs(), 1);
}

TEST_F(Strategy, CccvWithoutACutRateNeedsZeroCurrent) {
    TemplateParameters p = params();
    p.chg_cut_rate = 0;
    CCCVStrategy s(0, p, driver);
    ASSERT_EQ(s.start(25.0f), 0);
    // With a rate of 0 the threshold is 0 A: twenty samples at 0.1 A, twice the number needed, do
    // not complete the charge, while 0.0 A counts.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(s.process(at(0.1f)), STRATEGY_EQUALIZE);
    for (int i = 0; i < 9; ++i) s.process(at(0.0f));
    EXPECT_EQ(s.process(at(0.0f)), STRATEGY_COMPLETE);
}

TEST_F(Strategy, ACurrentThatIsNoNumberNeverCountsAsLow) {
    // Every ordered comparison with NaN is false, so a check that resets only when the current is
    // above the threshold would count NaN as low. Infinity covers the value that does compare as
    // above.
    const float not_numbers[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()};
    for (float bad : not_numbers) {
        // New strategies for each bad value, so no count carries over from the round before.
        CCCVStrategy cccv(0, params(), driver);
        ThreeStageStrategy three(0, params(), driver);
        ASSERT_EQ(cccv.start(25.0f), 0);
        ASSERT_EQ(three.start(25.0f), 0);
        for (int i = 0; i < 9; ++i) {
            cccv.process(at(1.0f));
            three.process(at(1.0f));
        }
        // The tenth sample in a row would act; one that is no number starts the count again.
        EXPECT_EQ(cccv.process(at(bad)), STRATEGY_EQUALIZE);
        EXPECT_EQ(three.process(at(bad)), STRATEGY_EQUALIZE);
        for (int i = 0; i < 9; ++i) {
            EXPECT_EQ(cccv.process(at(1.0f)), STRATEGY_EQUALIZE);
            EXPECT_EQ(three.process(at(1.0f)), STRATEGY_EQUALIZE);
        }
    }
}

TEST_F(Strategy, ADebugLineThatStaysTheSameIsLoggedOncePerStage) {
    LogCapture log;
    CCCVStrategy cccv(0, params(), driver);
    ASSERT_EQ(cccv.start(25.0f), 0);
    // 40 A stays above the 10 A threshold, so the stage never changes and the same line would
    // otherwise repeat fifty times.
    for (int i = 0; i < 50; ++i) cccv.process(at(40.0f));
    EXPECT_EQ(log.count("充电终止电流:10.000000"), 1u);
    ThreeStageStrategy three(0, params(), driver);
    ASSERT_EQ(three.start(25.0f), 0);
    for (int i = 0; i < 50; ++i) three.process(at(1.0f));  // float after ten
    EXPECT_EQ(log.count("ThreeStageStrategy process in FLOAT state"), 1u);
    FloatStrategy floating(0, params(), driver);
    ASSERT_EQ(floating.start(25.0f), 0);
    for (int i = 0; i < 50; ++i) floating.process(at(1.0f));
    EXPECT_EQ(log.count("FloatStrategy process in FLOAT state"), 1u);
    // A new run logs it again.
    cccv.stop();
    // stop followed by start must clear the memory of what was logged, or the second run would
    // leave no such line.
    ASSERT_EQ(cccv.start(25.0f), 0);
    cccv.process(at(40.0f));
    EXPECT_EQ(log.count("充电终止电流:10.000000"), 2u);
}

TEST_F(Strategy, CccvFinishFailureIsAFault) {
    CCCVStrategy s(0, params(), driver);
    ASSERT_EQ(s.start(25.0f), 0);
    // Has to come after start, which also uses code 53 to switch on. Here it is the power-off on
    // the tenth low sample that fails, giving a fault instead of completion.
    f.io->constant(31, 53, -1);
    int state = 0;
    for (int i = 0; i < 10; ++i) state = s.process(at(1.0f));
    EXPECT_EQ(state, STRATEGY_FAULT);
}

TEST_F(Strategy, InitialChargeUsesTheCapacityRateUncompensated) {
    TemplateParameters p = params();
    p.temp_comp_switch = 1;
    p.temp_bat_num = 24;
    InitialStrategy s(0, p, driver);
    // 30 % would be 60 A; the result is held at 20 A, 10 % of the capacity.
    EXPECT_FLOAT_EQ(s.calcPrechargeCurrent(200.0f, 30.0f), 20.0f);
    // Compensation is switched on and -10 °C is far below 25 °C, so a compensated start would send
    // more than 57.6 V. The current is 5 % of 200 Ah, not the 50 A of chg_cur.
    ASSERT_EQ(s.start(-10.0f), 0);
    EXPECT_EQ(outputs(), std::vector<std::string>{"100/576"});  // 10 A at 56.4 + 1.2 V
    EXPECT_EQ(s.process(at(0.0f)), STRATEGY_INITIAL);
}

TEST_F(Strategy, FloatStartsAtTheFloatVoltageExactly) {
    FloatStrategy s(0, params(), driver);
    ASSERT_EQ(s.start(0.0f), 0);
    // The 1.2 V added to the equalizing voltage in the other starts is not added here.
    EXPECT_EQ(outputs(), std::vector<std::string>{"500/540"});
    EXPECT_EQ(s.process(at(0.0f)), STRATEGY_FLOAT);
}

TEST_F(Strategy, RefusedStartsLeaveTheStrategyIdle) {
    f.io->constant(31, 53, -1);  // switch-on refused
    FloatStrategy fl(0, params(), driver);
    // A refused start returns 11 and a refused stop 13. After the refusal, process only logs and
    // stays idle.
    EXPECT_EQ(fl.start(0.0f), 11);
    EXPECT_EQ(fl.state(), STRATEGY_IDLE);
    LogCapture log;
    EXPECT_EQ(fl.process(at(0.0f)), STRATEGY_IDLE);
    EXPECT_TRUE(log.contains("FloatStrategy process in IDLE state"));
}

TEST_F(Strategy, StopThatFailsKeepsTheState) {
    ThreeStageStrategy s(0, params(), driver);
    ASSERT_EQ(s.start(25.0f), 0);
    f.io->constant(31, 53, -1);
    // Keeping the state lets the caller try again: once code 53 succeeds, the second stop returns
    // 0 and the strategy goes idle.
    EXPECT_EQ(s.stop(), 13);
    EXPECT_EQ(s.state(), STRATEGY_EQUALIZE);
    f.io->constant(31, 53, 0);
    EXPECT_EQ(s.stop(), 0);
    EXPECT_EQ(s.state(), STRATEGY_IDLE);
}

TEST_F(Strategy, AChannelWithoutADriverGetsMinusOne) {
    // Modes 0 to 3 cover the four strategies. make_strategy still returns an object without a
    // driver; it is start and stop that report -1, and the empty journal shows that no command
    // went out.
    for (uint32_t mode = 0; mode < 4; ++mode) {
        TemplateParameters p = params();
        p.chg_mode = mode;
        auto s = make_strategy(2, p, f.korvane->charger(2));  // channel 3 has no modules: no driver
        EXPECT_EQ(s->start(25.0f), -1) << mode;
        EXPECT_EQ(s->stop(), -1) << mode;
    }
    EXPECT_TRUE(f.io->entries().empty());
}

}  // namespace
