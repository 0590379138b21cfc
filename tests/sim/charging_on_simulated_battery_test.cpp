// The plug-in's charge channels and strategies driving the simulated cabinet: the devices
// obey the drivers' commands, their frames pass the plug-in's intake and the board sensor,
// fed by the cabinet's ambient, reaches the channel through the sensor thread's pass; the
// plug-in's clock follows the simulation's.
#include <gtest/gtest.h>

#include <chrono>

#include "board_root.h"
#include "charging/charging_channel.h"
#include "core/korvane_threads.h"
#include "services/sensor_hdc1080.h"
#include "sim_cabinet.h"
#include "storage/sqlite_db.h"
#include "support/fake_clock.h"
#include "support/korvane_fixture.h"
#include "support/log_capture.h"
#include "support/packet_recorder.h"
#include "support/settled_databases.h"
#include "support/temp_dir.h"

namespace {

constexpr int kFsbChannel = 0;  // two FSB modules of 40 A
constexpr int kYfyChannel = 1;  // three YFY modules of 50 A

class ChargingOnSimulatedBattery : public ::testing::Test {
protected:
    ChargingOnSimulatedBattery() {
        board.create(sim::BoardOptions{});
        cab.attach(*f.io);
        f.korvane->init_charge_drivers();
        f.korvane->packets().attach(packets);
    }
    ~ChargingOnSimulatedBattery() override { f.korvane->packets().attach(nullptr); }

    static sim::CabinetConfig config() {
        sim::CabinetConfig c;
        c.devices = sample_cabinet();
        return c;
    }

    // The 48 V, 100 Ah template of the schema tool (56.4 V equalize, 54.0 V float, 10 A)
    // with the stored protection settings, for the channel and strategy.
    TemplateParameters params(int channel, uint32_t mode) const {
        TemplateParameters p;
        p.template_no = 1;
        p.chg_mode = mode;
        p.bat_group_min_vol = 42;
        p.bat_group_max_vol = 58;
        p.bat_size = 100;
        p.equ_chg_vol = 56.4f;
        p.float_chg_vol = 54.0f;
        p.chg_cur = 10.0f;
        p.chg_time = 36000;
        p.chg_cap = 100.0f;
        p.chg_cut_rate = 2;
        p.eqf_chg_ratio = 80;
        p.first_chg_rate = 5;
        p.group_max_cur = static_cast<uint32_t>(f.korvane->chg_group_max_cur(channel));
        p.protect_temp = 60.0f;
        p.protect_vol = 60.0f;
        p.protect_cur = 80.0f;
        p.save_interval = 5;
        return p;
    }

    // Runs the cabinet and the plug-in side by side in steps of 100 ms: frames to the intake,
    // once a second a sensor reading and the time-out check, every packet to its channel.
    void run(ChargingChannel& ch, double seconds, const std::function<bool()>& until = nullptr) {
        const double end = t + seconds;
        while (t < end - 1e-9) {
            t += 0.1;
            clock.advance(std::chrono::milliseconds(100));
            for (const auto& fr : cab.step(t))
                f.korvane->SendDeviceData(fr.data_id, 2, 0, fr.bytes.data(), static_cast<int>(fr.bytes.size()));
            board.show_sensor(cab.sensor_silent(), cab.ambient(), cab.humidity());
            if (++ticks % 10 == 0) {
                sensor_thread_pass(sensor, temperature, humidity, *packets);
                ch.checkTimeout();
            }
            for (const auto& p : packets->take())
                if (p.channelId == channel_of(ch)) ch.handleHardwareUpdate(p);
            if (until && until()) return;
        }
    }
    int channel_of(const ChargingChannel& ch) const { return ch.getStatus().channel; }

    // Module commands of a code to one data id, payload bytes as hex.
    std::vector<std::string> commands(uint32_t id, int code) const {
        std::vector<std::string> out;
        for (const auto& e : f.io->sends())
            if (e.data_id == id && e.code == code) out.push_back(to_hex(e.payload));
        return out;
    }

    FakeClock clock;
    LogCapture logs;
    TempDir root;
    BoardRootScope root_scope{root.path()};
    sim::BoardRoot board{root.path()};
    KorvaneFixture f{sample_cabinet()};
    sim::SimCabinet cab{config()};
    std::shared_ptr<PacketRecorder> packets = std::make_shared<PacketRecorder>();  // the intake's and the sensor's
    SensorHdc1080 sensor{5};
    float temperature = 0.0f, humidity = 0.0f;
    double t = 0.0;
    long ticks = 0;
};

TEST_F(ChargingOnSimulatedBattery, ACccvChargeRunsConstantCurrentThenVoltageToCompletion) {
    ChargingChannel ch(kYfyChannel, f.korvane->charging_ports(kYfyChannel));
    ch.setTemplateConfig(params(kYfyChannel, 1));
    run(ch, 6.0);
    ASSERT_EQ(ch.deviceStatus(), DEV_STATUS_DATA_READY);
    ASSERT_EQ(ch.start(), 0);
    const uint32_t run_id = ch.workId();
    EXPECT_TRUE(cab.channel(kYfyChannel).charging());

    bool saw_cc = false, saw_cv = false;
    run(ch, 600.0, [&] {
        const auto v = cab.channel(kYfyChannel);
        if (v.charging() && v.current_limited) saw_cc = true;
        if (v.charging() && !v.current_limited) saw_cv = true;
        return ch.getState() != CHANNEL_CHARGING;
    });
    EXPECT_EQ(ch.getState(), CHANNEL_STOPPED);
    EXPECT_EQ(ch.overCode(), RUN_OVER_CHARGE_COMPLETE);
    EXPECT_TRUE(saw_cc);
    EXPECT_TRUE(saw_cv);
    EXPECT_GT(t, 60.0);
    EXPECT_LT(t, 300.0) << "the run ends within a few minutes";
    // Completed at the termination current (100 Ah x 2 %), modules off, relay open.
    const auto v = cab.channel(kYfyChannel);
    EXPECT_FALSE(v.output_on);
    EXPECT_FALSE(v.connected);
    EXPECT_LT(ch.getStatus().data.current, 2.0f + 1e-3f);
    EXPECT_GT(ch.getStatus().data.capacity, 0.1f);
    auto row = settled_databases(f.korvane->run_records()).ManageGetWorkId(static_cast<int>(run_id));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->stop_reason, 1);
}

TEST_F(ChargingOnSimulatedBattery, AThreeStageChargeSwitchesToFloatAndHoldsTheFloatVoltage) {
    ChargingChannel ch(kFsbChannel, f.korvane->charging_ports(kFsbChannel));
    ch.setTemplateConfig(params(kFsbChannel, 0));
    run(ch, 6.0);
    ASSERT_EQ(ch.start(), 0);
    // Below 20 A the first module charges at 250 per mille of 40 A, the second is off.
    EXPECT_EQ(commands(11, 50), std::vector<std::string>{"40 02"});  // 57.6 V: equalize + 1.2 V
    EXPECT_EQ(commands(11, 52), std::vector<std::string>{"FA 00"});

    run(ch, 600.0, [&] { return commands(11, 50).size() > 1; });
    ASSERT_EQ(commands(11, 50).size(), 2u) << "no switch to float";
    EXPECT_EQ(commands(11, 50)[1], "1C 02") << "54.0 V";
    EXPECT_LT(t, 300.0);
    run(ch, 30.0);
    EXPECT_EQ(ch.getState(), CHANNEL_CHARGING) << "three-stage ends only by a limit or the operator";
    const auto v = cab.channel(kFsbChannel);
    EXPECT_TRUE(v.charging());
    EXPECT_DOUBLE_EQ(v.v_set, 54.0);
    EXPECT_LT(v.current, 8.0) << "the charged battery takes less than the switch current";
}

TEST_F(ChargingOnSimulatedBattery, TheCapacityLimitEndsARun) {
    ChargingChannel ch(kYfyChannel, f.korvane->charging_ports(kYfyChannel));
    auto p = params(kYfyChannel, 3);  // float charge: no stage of its own ends the run
    p.chg_cap = 0.1f;
    ch.setTemplateConfig(p);
    run(ch, 6.0);
    ASSERT_EQ(ch.start(), 0);
    run(ch, 300.0, [&] { return ch.getState() != CHANNEL_CHARGING; });
    EXPECT_EQ(ch.getState(), CHANNEL_STOPPED);
    EXPECT_EQ(ch.overCode(), RUN_OVER_CAPACITY_REACHED);
    EXPECT_GE(ch.getStatus().data.capacity, 0.1f);
    EXPECT_LT(t, 120.0) << "0.1 Ah at 10 A takes 36 s";
    EXPECT_FALSE(cab.channel(kYfyChannel).charging());
}

TEST_F(ChargingOnSimulatedBattery, ScriptedFaultsReachTheChannelAsTheDevicesReportThem) {
    struct Case {
        const char* fault;
        std::function<void(sim::SimCabinet&)> inject;
        int state;
        int over_code;
        int dev_status;
    } cases[] = {
        {"voltage at the protection voltage", [](sim::SimCabinet& c) { c.override_voltage(kYfyChannel, 60.0); },
         CHANNEL_STOPPED, RUN_OVER_HIGH_VOLTAGE, DEV_STATUS_DATA_READY},
        {"voltage below the group minimum", [](sim::SimCabinet& c) { c.override_voltage(kYfyChannel, 41.0); },
         CHANNEL_STOPPED, RUN_OVER_LOW_VOLTAGE, DEV_STATUS_DATA_READY},
        {"current at the protection current", [](sim::SimCabinet& c) { c.override_current(kYfyChannel, 80.0); },
         CHANNEL_STOPPED, RUN_OVER_HIGH_CURRENT, DEV_STATUS_DATA_READY},
        {"ambient at the protection temperature", [](sim::SimCabinet& c) { c.set_ambient(65.0); }, CHANNEL_STOPPED,
         RUN_OVER_HIGH_TEMPERATURE, DEV_STATUS_DATA_READY},
        {"group board silent", [](sim::SimCabinet& c) { c.set_silent(*c.group_id(kYfyChannel), true); }, CHANNEL_FAULT,
         RUN_OVER_NONE, DEV_STATUS_VOLCUR_BOARD_ERR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        ChargingChannel ch(kYfyChannel, f.korvane->charging_ports(kYfyChannel));
        ch.setTemplateConfig(params(kYfyChannel, 3));
        cab.set_soc(kYfyChannel, 0.3);
        run(ch, 6.0);
        ASSERT_EQ(ch.start(), 0);
        run(ch, 25.0);
        ASSERT_EQ(ch.getState(), CHANNEL_CHARGING);
        c.inject(cab);
        // The sensor's moving average and the 60 s data time-out take their time.
        run(ch, 90.0, [&] { return ch.getState() != CHANNEL_CHARGING; });
        EXPECT_EQ(ch.getState(), c.state);
        EXPECT_EQ(ch.overCode(), c.over_code);
        EXPECT_EQ(ch.deviceStatus(), c.dev_status);
        EXPECT_FALSE(cab.channel(kYfyChannel).charging()) << "modules off or relay open";

        cab.clear_overrides(kYfyChannel);
        cab.set_ambient(25.0);
        cab.set_silent(*cab.group_id(kYfyChannel), false);
        ASSERT_EQ(ch.stop(), 0);
        run(ch, 6.0);  // fresh readings before the next case
    }
}

}  // namespace
