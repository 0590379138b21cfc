// The battery behind a channel and the charger outputs that feed it.
#include "battery_model.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using sim::Battery;
using sim::BatteryParams;
using sim::Source;

// A charge from 30 % with 10 A up to 57.6 V (the 56.4 V equalize voltage of a 48 V group
// plus the strategies' 1.2 V), as a CCCV run drives it.
TEST(BatteryModel, ChargesAtConstantCurrentUpToTheSetVoltageThenTapers) {
    Battery b(BatteryParams{}, 25.0);
    const Source src{57.6, 10.0};
    const double dt = 0.1;
    // A negative cv_since marks the constant-current stage, and it later holds the time the limit
    // let go. Starting last_v at 0 and last_i at the set current lets the first comparison of each
    // stage pass.
    double t = 0.0, charged_ah = 0.0, last_v = 0.0, cv_since = -1.0, last_i = 10.0;
    const double soc0 = b.soc();
    // The 900 s bound ends the loop even if the current never tapers, and the 300 s check after it
    // then fails.
    while (t < 900.0) {
        // The point is solved from the state before the step, so the checks below see the voltage
        // and current that charge() then applies.
        const auto op = sim::solve_operating_point(b.ocv(), b.resistance(), {src});
        ASSERT_LE(op.voltage, src.v_set + 1e-9) << "at " << t << " s";
        if (cv_since < 0.0) {
            // The step that leaves the current limit only records the time; the constant-voltage
            // checks begin with the next one.
            if (!op.current_limited) {
                cv_since = t;
            } else {
                ASSERT_NEAR(op.current, 10.0, 1e-6) << "constant current at " << t << " s";
                ASSERT_GE(op.voltage, last_v) << "the voltage rises while the current is held, at " << t << " s";
            }
        } else {
            ASSERT_NEAR(op.voltage, src.v_set, 0.02) << "constant voltage at " << t << " s";
            ASSERT_LE(op.current, last_i + 1e-9) << "the current only falls at constant voltage, at " << t << " s";
        }
        last_v = op.voltage;
        last_i = op.current;
        // Leaving before charge() keeps charged_ah and t to the steps the battery really took.
        if (op.current < 2.0) break;  // the termination current of a 100 Ah template at 2 %
        b.charge(op.current, dt, 25.0);
        // Ampere-seconds become ampere-hours: 10 A over 0.1 s adds about 0.00028 Ah.
        charged_ah += op.current * dt / 3600.0;
        t += dt;
    }
    // This has to stop the test, because with cv_since still at -1 the stage lengths below would
    // mean nothing.
    ASSERT_GT(cv_since, 0.0) << "never reached the set voltage";
    EXPECT_GT(cv_since, 60.0) << "the constant-current stage should be visible";
    EXPECT_GT(t - cv_since, 10.0) << "the taper should take a while";
    EXPECT_LT(t, 300.0) << "a charge of the default battery ends within a few minutes";
    // The charge counted here must match the rise in state of charge times the capacity, so a loss
    // factor or a clamp inside charge() would show up.
    EXPECT_NEAR(charged_ah, (b.soc() - soc0) * b.params().capacity_ah, 1e-9);
}

TEST(BatteryModel, OpenCircuitVoltageFollowsTheCurveAndExtendsItsEnds) {
    const std::vector<std::pair<double, double>> curve = {{0.0, 40.0}, {0.5, 50.0}, {1.0, 52.0}};
    struct Case {
        double soc, volts;
        const char* why;
    } cases[] = {
        {0.0, 40.0, "first point"},
        {0.25, 45.0, "inside the first segment"},
        {0.5, 50.0, "a knot"},
        {0.75, 51.0, "inside the last segment"},
        {1.0, 52.0, "last point"},
        {1.1, 52.4, "beyond the end: last segment extended"},
        {-0.1, 38.0, "before the start: first segment extended"},
    };
    // The segments rise 20 V and 4 V per unit of charge, so 1.1 gives 52 + 0.1 x 4 = 52.4 V and
    // -0.1 gives 40 - 0.1 x 20 = 38 V.
    for (const auto& c : cases) EXPECT_NEAR(sim::ocv_at(curve, c.soc), c.volts, 1e-9) << c.why;
}

TEST(BatteryModel, OperatingPointOfTheModulesAndTheBattery) {
    struct Case {
        const char* why;
        double ocv;
        std::vector<Source> sources;
        double current, voltage;
        bool limited;
        // One share per source in the order given; a source that delivers nothing still keeps its
        // place with 0.
        std::vector<double> shares;
    } cases[] = {
        {"constant current", 50.0, {{57.6, 10.0}}, 10.0, 53.0, true, {10.0}},
        {"constant voltage", 57.0, {{57.6, 10.0}}, 2.0, 57.6, false, {2.0}},
        {"set voltage below the battery: no current, no discharge", 58.0, {{57.6, 10.0}}, 0.0, 58.0, false, {0.0}},
        {"two modules share a constant current", 50.0, {{57.6, 10.0}, {57.6, 10.0}}, 20.0, 56.0, true, {10.0, 10.0}},
        {"the lower set voltage gives nothing once the higher holds",
         57.0,
         {{57.6, 10.0}, {55.0, 10.0}},
         2.0,
         57.6,
         false,
         {2.0, 0.0}},
        {"an output without set-points is ignored", 50.0, {{0.0, 0.0}, {57.6, 10.0}}, 10.0, 53.0, true, {0.0, 10.0}},
        {"no outputs", 50.0, {}, 0.0, 50.0, false, {}},
    };
    for (const auto& c : cases) {
        // With 0.3 ohm, 10 A lifts 50 V to 53 V and 20 A lifts it to 56 V, both below the 57.6 V
        // set voltage. From 57 V, 10 A would need 60 V, so the voltage holds at 57.6 V and the
        // current is 0.6 / 0.3 = 2 A.
        const auto op = sim::solve_operating_point(c.ocv, 0.3, c.sources);
        EXPECT_NEAR(op.current, c.current, 0.01) << c.why;
        EXPECT_NEAR(op.voltage, c.voltage, 0.01) << c.why;
        EXPECT_EQ(op.current_limited, c.limited) << c.why;
        // The sizes must agree before the loop indexes both lists.
        ASSERT_EQ(op.currents.size(), c.shares.size()) << c.why;
        for (size_t i = 0; i < c.shares.size(); ++i) EXPECT_NEAR(op.currents[i], c.shares[i], 0.01) << c.why;
    }
}

TEST(BatteryModel, WarmsWhileChargingAndCoolsBackToTheAmbient) {
    Battery b(BatteryParams{}, 25.0);
    for (int i = 0; i < 600; ++i) b.charge(10.0, 0.1, 25.0);
    const double warm = b.temperature();
    EXPECT_GT(warm, 25.5) << "30 W of loss for a minute";
    // 2000 s without current leaves only the exchange with the 25 degree ambient to move the
    // temperature.
    for (int i = 0; i < 20000; ++i) b.charge(0.0, 0.1, 25.0);
    EXPECT_NEAR(b.temperature(), 25.0, 0.05);
    EXPECT_LT(b.temperature(), warm);
}

TEST(BatteryModel, StateOfChargeStopsAtItsMaximum) {
    BatteryParams p;
    p.soc = 1.0;
    Battery b(p, 25.0);
    // 50 A for 10000 s is about 139 Ah on top of a start at 1.0, and the state of charge must rest
    // exactly on the limit.
    for (int i = 0; i < 10000; ++i) b.charge(50.0, 1.0, 25.0);
    EXPECT_DOUBLE_EQ(b.soc(), p.soc_max);
    // set_soc() is bounded too: a negative value is stored as 0.
    b.set_soc(-3.0);
    EXPECT_DOUBLE_EQ(b.soc(), 0.0);
}

TEST(BatteryModel, ParameterChecksNameTheFault) {
    struct Case {
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*change)(BatteryParams&);
        const char* fault;  // empty: usable
    } cases[] = {
        {[](BatteryParams&) {}, ""},
        {[](BatteryParams& p) { p.capacity_ah = 0.0; }, "capacity_ah"},
        {[](BatteryParams& p) { p.soc = 1.5; }, "soc must"},
        {[](BatteryParams& p) { p.resistance_ohm = -1.0; }, "resistance_ohm"},
        {[](BatteryParams& p) {
             p.ocv = {{0.0, 40.0}};
         },
         "two points"},
        {[](BatteryParams& p) {
             // Two points at the same state of charge span no width, so no slope can be taken
             // between them.
             p.ocv = {{0.5, 40.0}, {0.5, 41.0}};
         },
         "rising soc"},
        {[](BatteryParams& p) { p.soc_max = 0.9; }, "soc_max"},
    };
    for (const auto& c : cases) {
        // Each case changes fresh defaults, so a fault from one cannot reach the next.
        BatteryParams p;
        c.change(p);
        const std::string fault = sim::check_battery_params(p);
        // A search for an empty text succeeds in any string, so the usable case needs the exact
        // comparison instead.
        if (*c.fault)
            EXPECT_NE(fault.find(c.fault), std::string::npos) << fault;
        else
            EXPECT_EQ(fault, "");
    }
}

}  // namespace
