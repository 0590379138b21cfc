// The simulated devices, commanded by the plug-in's own drivers and relay control and
// decoded by the plug-in's own intake.
#include "sim_cabinet.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>

#include "charging/start_reason.h"
#include "support/fake_clock.h"
#include "support/korvane_fixture.h"
#include "support/log_capture.h"

namespace {

// Sets the device list and leaves the other settings of the configuration at their defaults.
sim::CabinetConfig config_of(const DeviceList& list) {
    sim::CabinetConfig c;
    c.devices = list;
    return c;
}

// The plug-in's controller and the simulated cabinet of one device list, wired together.
struct Rig {
    // The cabinet is attached before the drivers are initialised, so a command sent during
    // initialisation would already have a receiver. f is declared before cab and so is destroyed
    // after it: the io that cab is attached to outlives it.
    explicit Rig(const DeviceList& list) : f(list), cab(config_of(list)) {
        cab.attach(*f.io);
        f.korvane->init_charge_drivers();
    }
    // Runs the cabinet for the seconds given, handing every frame to the controller.
    void run(double seconds) {
        const double end = t + seconds;
        // The tolerance absorbs the rounding of repeated 0.1 steps. Ten of them add up to
        // 0.9999999999999999, so a plain t < end would take an eleventh step for run(1.0) and
        // shift the frame counts and capacities.
        while (t < end - 1e-9) {
            t += 0.1;
            for (const auto& fr : cab.step(t))
                f.korvane->SendDeviceData(fr.data_id, 2, 0, fr.bytes.data(), static_cast<int>(fr.bytes.size()));
        }
    }
    // The live-data block's values, copied out of the packed record.
    struct Live {
        uint8_t relay_state[8];
        float group_voltage[3], group_current[3], channel_current[3], channel_capacity[3];
        float module_voltage[kModuleSlots], module_current[kModuleSlots], module_capacity[kModuleSlots];
        uint8_t module_status[kModuleSlots];
    };
    // Gives what the controller has decoded so far, which can be older than the state read from
    // cab. Live starts uninitialised and is filled by the loops below, so a field added to it
    // needs its copy here too.
    Live live() {
        const DVNS_G_Data_t d = f.korvane->dvns_snapshot();
        Live l;
        for (int i = 0; i < 8; ++i) l.relay_state[i] = d.relay_state[i];
        for (int i = 0; i < 3; ++i) {
            l.group_voltage[i] = d.group_voltage[i];
            l.group_current[i] = d.group_current[i];
            l.channel_current[i] = d.channel_current[i];
            l.channel_capacity[i] = d.channel_capacity[i];
        }
        for (int i = 0; i < kModuleSlots; ++i) {
            l.module_voltage[i] = d.module_voltage[i];
            l.module_current[i] = d.module_current[i];
            l.module_capacity[i] = d.module_capacity[i];
            l.module_status[i] = d.module_status[i];
        }
        return l;
    }
    // Channels count from zero, as in cab.channel().
    ChargerBase& driver(int channel) { return *f.korvane->charger(channel); }

    KorvaneFixture f;
    sim::SimCabinet cab;
    // Simulated seconds since the rig was built, carried on from one run() to the next. run()
    // makes no call on the fixture's FakeClock, so the two times are separate.
    double t = 0.0;
};

class SimulatedCabinet : public ::testing::Test {
protected:
    FakeClock clock;  // the relay's off sequence waits a second
    LogCapture logs;
};

// These ids must match the ones in sample_cabinet(): kFsb1 and kFsb2 are modules of channel 0,
// kYfy1 is the first module of channel 1.
constexpr uint32_t kRelay = 100, kFsb1 = 11, kFsb2 = 12, kYfy1 = 21;

TEST_F(SimulatedCabinet, RelayWordFollowsTheChannelSequencesAndIsReported) {
    Rig r(sample_cabinet());
    EXPECT_FALSE(r.cab.channel(1).connected);
    ASSERT_EQ(r.f.korvane->control_channel_relay(1, true), 1);
    // 32 is bit 5 alone, the same relay that relay_state[5] shows below. The cabinet's word
    // changes within the command call, without a step.
    EXPECT_EQ(r.cab.relay_word(), 32);
    EXPECT_TRUE(r.cab.channel(1).connected);
    EXPECT_FALSE(r.cab.channel(0).connected);
    // The controller's own view is checked only after one reporting period, when the relay board's
    // frame has been handed to it.
    r.run(1.0);
    EXPECT_EQ(r.f.korvane->do_value(), 32);
    EXPECT_EQ(r.live().relay_state[5], 1);

    ASSERT_EQ(r.f.korvane->control_channel_relay(1, false), 1);
    EXPECT_EQ(r.cab.relay_word(), 0);
    EXPECT_FALSE(r.cab.channel(1).connected);
    r.run(1.0);
    EXPECT_EQ(r.f.korvane->do_value(), 0);
}

// The rows run in order on one rig, so the word column carries over: the first row sets 12, the
// refused rows must leave it at 12, and the last shows that 0 is a usable value and not taken for
// a missing one. 65536 is one more than the 16-bit word can hold.
TEST_F(SimulatedCabinet, RelayBoardRefusesWhatItCannotUse) {
    Rig r(sample_cabinet());
    struct Case {
        int code;
        std::string payload;
        int result;
        uint16_t word;  // afterwards
    } cases[] = {
        {310, "{\"SetValue\":12,\"signal_id\":\"150800310010\"}\n", 0, 12},
        {310, "{\"SetValue\":65536}\n", -1, 12},
        {310, "{\"SetValue\":-1}\n", -1, 12},
        {310, "{\"SetValue\":\"40\"}\n", -1, 12},
        {310, "{\"signal_id\":\"150800310010\"}\n", -1, 12},
        {310, "SetValue=40", -1, 12},
        {311, "{\"SetValue\":40}\n", -1, 12},
        {310, "{\"SetValue\":0}\n", 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(r.f.io->SendCommand(kRelay, c.code, c.payload, 3), c.result) << c.payload;
        EXPECT_EQ(r.cab.relay_word(), c.word) << c.payload;
    }
    EXPECT_EQ(r.f.io->SendCommand(4242, 310, cases[0].payload, 3), -1) << "no such device";
}

// Follows one channel through a shared charge, a stop and a second, smaller charge on the same
// rig, so the later checks depend on what the earlier phases left behind.
TEST_F(SimulatedCabinet, FsbModulesTakeTheDriversSetPointsAndReportTheirFrames) {
    Rig r(sample_cabinet());
    r.f.korvane->control_channel_relay(0, true);
    // From 20 A on both modules share the current: 250 per mille of 40 A each.
    ASSERT_EQ(r.driver(0).charge_start_eq(20.0f, 60.0f), E_START_SUCCESS);
    r.run(5.0);
    auto live = r.live();
    EXPECT_NEAR(live.module_current[module_slot(0, 0)], 10.0f, 1e-3);
    EXPECT_NEAR(live.module_current[module_slot(0, 1)], 10.0f, 1e-3);
    EXPECT_NEAR(live.channel_current[0], 20.0f, 1e-3);
    EXPECT_NEAR(live.group_current[0], 20.0f, 0.01);
    EXPECT_NEAR(live.group_voltage[0], r.cab.channel(0).voltage, 0.2);
    EXPECT_NEAR(live.module_voltage[module_slot(0, 0)], live.group_voltage[0], 0.2);
    EXPECT_EQ(live.module_status[module_slot(0, 0)], 0x01) << "on, constant current";
    // Capacity counts from the power-on: 10 A for 4 to 5 s per module.
    EXPECT_GT(live.module_capacity[module_slot(0, 0)], 10.0 * 4.0 / 3600.0);
    EXPECT_LT(live.module_capacity[module_slot(0, 0)], 10.0 * 5.01 / 3600.0);
    // The expected 20 A for 5 s is about 0.0278 Ah. The tolerance of about 0.0056 Ah is 1.01 s of
    // charge, because the last report may be up to one period old.
    EXPECT_NEAR(live.channel_capacity[0], 20.0 * 5.0 / 3600.0, 20.0 * 1.01 / 3600.0);

    ASSERT_EQ(r.driver(0).charge_finish(), E_START_SUCCESS);
    // Read from the simulator right after the stop, so the two idle seconds that follow would show
    // up as a difference if counting went on.
    const double counted = r.cab.channel(0).capacity_ah;
    r.run(2.0);
    live = r.live();
    EXPECT_EQ(live.channel_current[0], 0.0f);
    EXPECT_EQ(live.module_status[module_slot(0, 1)], 0x00);
    EXPECT_NEAR(live.channel_capacity[0], counted, 1e-3) << "switched off, the count stays";
    EXPECT_FALSE(r.cab.channel(0).output_on);

    // Below 20 A one module charges and the other is switched off; a new charge counts anew.
    ASSERT_EQ(r.driver(0).charge_start_eq(10.0f, 60.0f), E_START_SUCCESS);
    r.run(2.0);
    live = r.live();
    EXPECT_NEAR(live.module_current[module_slot(0, 0)], 10.0f, 1e-3);
    EXPECT_EQ(live.module_current[module_slot(0, 1)], 0.0f);
    // The limit is about 0.0056 Ah, while the first charge left this module above 0.0111 Ah. The
    // check can therefore pass only if the count restarted.
    EXPECT_LT(live.module_capacity[module_slot(0, 0)], 10.0 * 2.01 / 3600.0);
}

TEST_F(SimulatedCabinet, YfyGroupTakesTheChannelSetPointsThroughItsFirstModule) {
    Rig r(sample_cabinet());
    r.f.korvane->control_channel_relay(1, true);
    ASSERT_EQ(r.driver(1).charge_start_eq(30.0f, 65.0f), E_START_SUCCESS);
    r.run(3.0);
    auto live = r.live();
    // 30 A over three modules gives 10 A each, although the driver was given only the channel's
    // total.
    for (int m = 0; m < 3; ++m) EXPECT_NEAR(live.module_current[module_slot(1, m)], 10.0f, 1e-3) << m;
    EXPECT_NEAR(live.channel_current[1], 30.0f, 1e-3);
    EXPECT_GT(live.channel_capacity[1], 0.0f);
    // charge_start_eq takes the current first and the voltage second, so 30 and 65 must arrive
    // here as i_set and v_set and not swapped.
    EXPECT_NEAR(r.cab.channel(1).v_set, 65.0, 1e-9);
    EXPECT_NEAR(r.cab.channel(1).i_set, 30.0, 1e-9);

    ASSERT_EQ(r.driver(1).charge_finish(), E_START_SUCCESS);
    r.run(2.0);
    EXPECT_EQ(r.live().channel_current[1], 0.0f);
    EXPECT_FALSE(r.cab.channel(1).output_on);
}

TEST_F(SimulatedCabinet, AModuleThatRefusesACommandFailsTheStartWithItsCode) {
    struct Case {
        int channel;
        uint32_t module;
        int code;
        int start_result;
    } cases[] = {
        {0, kFsb1, 50, E_START_MODULE_SET_VOLTAGE_FAILED}, {0, kFsb2, 52, E_START_MODULE_SET_CURRENT_FAILED},
        {0, kFsb1, 58, E_START_MODULE_OPEN_FAILED},        {1, kYfy1, 51, E_START_MODULE_SET_CURRENT_FAILED},
        {1, kYfy1, 53, E_START_MODULE_OPEN_FAILED},
    };
    for (const auto& c : cases) {
        // A fresh rig for each case keeps the log in sends() to this case's commands, which the
        // count of refusals relies on.
        Rig r(sample_cabinet());
        r.cab.refuse(c.module, c.code);
        EXPECT_EQ(r.driver(c.channel).charge_start_eq(20.0f, 56.4f), c.start_result) << c.code;
        // Three attempts, each refused.
        int refused = 0;
        // The comparison adds 0 or 1 per logged command. The count has to be taken before the
        // second start, which sends the same code to the same module again.
        for (const auto& e : r.f.io->sends()) refused += e.data_id == c.module && e.code == c.code;
        EXPECT_EQ(refused, 3) << c.code;
        r.cab.accept(c.module);
        // The same driver starts normally once the module accepts again, so a failed start leaves
        // nothing behind that blocks the next one.
        EXPECT_EQ(r.driver(c.channel).charge_start_eq(20.0f, 56.4f), E_START_SUCCESS) << c.code;
    }
    Rig r(sample_cabinet());
    // Without a code the refusal covers all of the module's commands, and -7 is handed back in
    // place of the usual -1.
    r.cab.refuse(kFsb1, std::nullopt, -7);
    EXPECT_EQ(r.f.io->SendCommand(kFsb1, 60, std::string("\x01\x00", 2), 5), -7) << "every code refused";
    EXPECT_EQ(r.driver(0).charge_finish(), E_START_MODULE_BIT_CLOSE_FAILED);
}

// Calls the cabinet directly, past the controller and its io. Byte payloads are built with an
// explicit length because a zero byte would otherwise end the string early. The two module kinds
// take different codes: 51 is refused by kFsb1 and taken by kYfy1, and 50 the other way round.
TEST_F(SimulatedCabinet, ModulesRefusePayloadsTheyCannotUse) {
    Rig r(sample_cabinet());
    struct Case {
        uint32_t id;
        int code;
        std::string payload;
        int result;
    } cases[] = {
        {kFsb1, 50, std::string("\x40\x02", 2), 0},
        {kFsb1, 50, std::string("\x40", 1), -1},
        {kFsb1, 58, std::string("\x02\x00", 2), -1},
        {kFsb1, 60, std::string("\x03\x00", 2), -1},
        {kFsb1, 51, "{\"current\":100,\"voltage\":564}\n", -1},
        {kYfy1, 51, "{\"current\":100,\"voltage\":564}\n", 0},
        {kYfy1, 51, "{\"current\":-5,\"voltage\":564}\n", -1},
        {kYfy1, 51, "{\"voltage\":564}\n", -1},
        {kYfy1, 53, std::string("\x02\x00", 2), -1},
        {kYfy1, 50, std::string("\x40\x02", 2), -1},
        {201, 50, std::string("\x40\x02", 2), -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(r.cab.on_command(c.id, c.code, c.payload), c.result) << c.id << " " << c.code << " " << c.payload;
}

TEST_F(SimulatedCabinet, ChargeThroughTheModulesRunsConstantCurrentThenConstantVoltage) {
    Rig r(sample_cabinet());
    r.f.korvane->control_channel_relay(1, true);
    ASSERT_EQ(r.driver(1).charge_start_eq(10.0f, 57.6f), E_START_SUCCESS);
    bool saw_cc = false, saw_cv = false;
    float highest = 0.0f;
    // The 300 simulated seconds only bound the test if the current never tapers. The loop normally
    // ends at the break below.
    while (r.t < 300.0) {
        r.run(1.0);
        const auto view = r.cab.channel(1);
        const auto live = r.live();
        highest = std::max(highest, live.group_voltage[1]);
        if (view.current_limited) {
            // Constant voltage must be final: once it has been seen, a single return to current
            // limiting fails the test.
            EXPECT_FALSE(saw_cv) << "back to constant current at " << r.t << " s";
            // The live value may lag the view by up to a period. It still matches, since a charge
            // that is current limited now has been so from its start.
            EXPECT_NEAR(live.channel_current[1], 10.0f, 1e-3);
            saw_cc = true;
        } else {
            saw_cv = true;
        }
        if (saw_cv && live.channel_current[1] < 2.0f) break;
    }
    EXPECT_TRUE(saw_cc);
    EXPECT_TRUE(saw_cv);
    // Checked again because the loop can also end by running out of time.
    EXPECT_LT(r.live().channel_current[1], 2.0f) << "the current tapers at the set voltage";
    EXPECT_LE(highest, 57.6f + 0.02f);
    EXPECT_GT(r.live().channel_capacity[1], 0.1f);
}

// Steps a cabinet without a controller and looks at the raw frames. 100 steps of 0.1 s make ten
// periods, hence ten frames per device.
TEST_F(SimulatedCabinet, EveryDeviceReportsOncePerPeriodSpreadOverThePeriod) {
    sim::SimCabinet cab(config_of(sample_cabinet()));
    std::map<uint32_t, int> count;
    std::map<uint32_t, double> first;
    double t = 0.0;
    for (int i = 0; i < 100; ++i) {
        t += 0.1;
        for (const auto& f : cab.step(t)) {
            // The lookup creates a zero count for a new id, so the condition holds for a device's
            // first frame only and later frames leave its time alone.
            if (!count[f.data_id]++) first[f.data_id] = f.time;
            EXPECT_LE(f.time, t + 1e-9);
        }
    }
    ASSERT_EQ(count.size(), 9u);
    for (const auto& [id, n] : count) EXPECT_EQ(n, 10) << id;
    std::set<double> phases;
    for (const auto& [id, when] : first) {
        EXPECT_GT(when, 0.0);
        EXPECT_LE(when, 1.0);
        phases.insert(when);
    }
    // A set drops equal values, so nine entries mean that no two devices report at the same
    // moment.
    EXPECT_EQ(phases.size(), 9u) << "devices spread over the second";

    cab.set_silent(kFsb1, true);
    count.clear();
    for (int i = 0; i < 30; ++i) {
        t += 0.1;
        for (const auto& f : cab.step(t)) ++count[f.data_id];
    }
    // count() is used here because indexing with [] would insert the silent device. The other
    // module still sends one frame in each of the three seconds.
    EXPECT_EQ(count.count(kFsb1), 0u);
    EXPECT_EQ(count[kFsb2], 3);
    cab.set_silent(kFsb1, false);

    // A stall of five periods gives one frame per device, not a burst.
    count.clear();
    t += 5.0;
    for (const auto& f : cab.step(t)) ++count[f.data_id];
    EXPECT_EQ(count.size(), 9u);
    for (const auto& [id, n] : count) EXPECT_EQ(n, 1) << id;
}

TEST_F(SimulatedCabinet, ScriptedReadingsReplaceTheBatterysUntilCleared) {
    Rig r(sample_cabinet());
    // Taken before the overrides. It also serves as the expected voltage of channel 1 below, which
    // relies on both batteries starting out alike.
    const float ocv = static_cast<float>(r.cab.channel(0).voltage);
    r.cab.override_voltage(0, 70.0);
    r.cab.override_current(0, 90.0);
    r.run(1.0);
    EXPECT_NEAR(r.live().group_voltage[0], 70.0f, 0.01);
    EXPECT_NEAR(r.live().channel_current[0], 90.0f, 1e-3) << "shared by the two modules";
    EXPECT_NEAR(r.live().group_voltage[1], ocv, 0.01) << "other channels unchanged";
    EXPECT_EQ(r.cab.channel(0).notes.size(), 2u);
    r.cab.clear_overrides(0);
    r.run(1.0);
    EXPECT_NEAR(r.live().group_voltage[0], ocv, 0.01);
    // No charge was started in this test, so the 90 A came from the override alone and the true
    // current is zero.
    EXPECT_EQ(r.live().channel_current[0], 0.0f);
}

TEST_F(SimulatedCabinet, GroupBoardScalesByItsRatios) {
    struct Case {
        int vol_ratio, cur_ratio;
    } cases[] = {{1, 1}, {2, 10}, {10, 100}};
    for (const auto& c : cases) {
        Rig r(DeviceList().relay(1).group(301, 2, c.vol_ratio, c.cur_ratio).charger(5, "wmbchargeryfy", 1, 40, 1, 10));
        r.f.korvane->control_channel_relay(0, true);
        ASSERT_EQ(r.driver(0).charge_start_eq(5.0f, 60.0f), E_START_SUCCESS);
        r.run(2.0);
        // The tolerances grow with the ratios, as a higher ratio makes the reported value coarser.
        // With ratios 10 and 100 they are 0.07 V and 0.06 A, with 1 and 1 they are 0.016 V and
        // 0.0006 A.
        EXPECT_NEAR(r.live().group_voltage[0], r.cab.channel(0).voltage, 0.006 * c.vol_ratio + 0.01) << c.vol_ratio;
        EXPECT_NEAR(r.live().group_current[0], 5.0f, 0.0006 * c.cur_ratio) << c.cur_ratio;
    }
}

TEST_F(SimulatedCabinet, AnotherCabinetTakesUpTheDevicesAsTheyWereLeft) {
    Rig r(sample_cabinet());
    r.f.korvane->control_channel_relay(0, true);
    ASSERT_EQ(r.driver(0).charge_start_eq(30.0f, 56.4f), E_START_SUCCESS);
    r.run(2.0);
    // r is not stepped after this, so its channel and relay values can still be compared with the
    // restored ones below.
    const std::string left = r.cab.state();

    sim::SimCabinet again(config_of(sample_cabinet()));
    // Shows that a new cabinet starts idle, so the charge seen after restore() comes from the
    // saved state.
    EXPECT_FALSE(again.channel(0).charging());
    again.restore(left);
    const sim::ChannelView v = again.channel(0);
    EXPECT_TRUE(v.charging()) << "modules on behind a closed relay";
    EXPECT_DOUBLE_EQ(v.v_set, 56.4);
    EXPECT_NEAR(v.i_set, 30.0, 1e-9);
    EXPECT_NEAR(v.soc, r.cab.channel(0).soc, 1e-12);
    EXPECT_EQ(again.relay_word(), r.cab.relay_word());
    EXPECT_FALSE(again.channel(1).output_on);
    // Saving again must give the identical text, so state() has to write its fields and numbers
    // the same way each time and restore() must lose nothing that it writes.
    EXPECT_EQ(again.state(), left);

    // In turn: no text, an array in place of the object, modules that are not a list, and a module
    // field of the wrong type. Each must end in std::runtime_error.
    for (const char* bad :
         {"", "[]", "{\"modules\":3}", "{\"modules\":[{\"data_id\":11,\"on\":\"x\"}],\"channels\":[]}"})
        EXPECT_THROW(again.restore(bad), std::runtime_error) << bad;
}

}  // namespace
