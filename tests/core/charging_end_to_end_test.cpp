// A whole charge through the controller's real threads, in this process: the charger thread's
// start-up, the channels' workers, the checker and the poster, the sensor thread on board
// files, and simulated devices that obey the commands coming back through the host journal.
// Then the controller's end: every thread it started has ended, every channel is off and the
// run it had open is closed.
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "Utilities/utils_dwin/dwin.h"
#include "app/display_scroller.h"
#include "base/bytes.h"
#include "base/json_text.h"
#include "charging/charger_manager.h"
#include "charging/charging_channel.h"
#include "core/korvane.h"
#include "records/run_record_writer.h"
#include "storage/sqlite_db.h"
#include "support/channel_fixture.h"
#include "support/eventually.h"
#include "support/korvane_fixture.h"
#include "support/process_threads.h"
#include "support/temp_dir.h"

namespace {

// A 50 V battery behind two YFY modules: constant current until the set voltage, then the
// current falls by a fifth each step.
struct Cabinet {
    // Guards the fields below: command() is called from the controller's side through the journal
    // handler, while step() and report() run on the feeder thread.
    std::mutex m;
    uint16_t relay_word = 0;
    bool on = false;
    float set_current = 0, set_voltage = 0;
    float voltage = 50.0f, current = 0.0f, capacity = 0.0f;

    std::optional<int> command(const JournalEntry& e) {
        std::lock_guard<std::mutex> lock(m);
        Json::Value v;
        if (e.code == 310 && json_parse_object(e.payload, v))
            relay_word = static_cast<uint16_t>(v["SetValue"].asUInt());
        if (e.code == 51 && json_parse_object(e.payload, v)) {
            // Set points arrive in tenths, so a payload current of 200 means 20.0 A and a voltage
            // of 540 means 54.0 V.
            set_current = v["current"].asFloat() / 10.0f;
            set_voltage = v["voltage"].asFloat() / 10.0f;
        }
        if (e.code == 53 && e.payload.size() == 2) on = e.payload[0] == 1;
        return 0;
    }

    void step() {
        std::lock_guard<std::mutex> lock(m);
        // With the power off only the current drops to zero. Voltage and capacity keep their last
        // values, as the battery stays charged.
        if (!on) {
            current = 0.0f;
            return;
        }
        // For set points of 54 V and 20 A, the voltage climbs from 50 V in eight steps of 0.5 V at
        // full current. After that the current goes 16, 12.8, 10.2, 8.2, 6.6, 5.2 and 4.2 A,
        // passing the 5 A termination at the seventh step.
        if (voltage < set_voltage) {
            current = set_current;
            voltage = std::min(set_voltage, voltage + 0.5f);
        } else {
            current *= 0.8f;
        }
        // Each step counts as one second of charge, although the feeder steps about every 50 ms.
        // At 20 A a step adds roughly 0.0056 Ah, so the charge runs faster than real time.
        capacity += current / 3600.0f;
    }

    void report(Korvane& k) {
        std::vector<unsigned char> relay(6, 0), group(12, 0), module(202, 0);
        {
            std::lock_guard<std::mutex> lock(m);
            write_u16_le(&relay[4], relay_word);
            write_u16_le(&group[4], static_cast<uint16_t>(voltage * 100.0f));
            for (int i = 0; i < 2; ++i) {
                write_f32_le(&module[8 + 4 * i], voltage);
                write_f32_le(&module[72 + 4 * i], current / 2.0f);
                write_f32_le(&module[136 + 4 * i], capacity / 2.0f);
            }
        }
        k.SendDeviceData(100, 2, 0, relay.data(), 6);
        k.SendDeviceData(201, 2, 0, group.data(), 12);
        k.SendDeviceData(31, 2, 0, module.data(), 202);
        k.SendDeviceData(32, 2, 0, module.data(), 202);
    }

    uint16_t word() {
        std::lock_guard<std::mutex> lock(m);
        return relay_word;
    }
    bool modules_on() {
        std::lock_guard<std::mutex> lock(m);
        return on;
    }
};

// The relay board 100, the group board 201 and channel 1's two YFY modules of 50 A, on a board
// root with the sensor's files; the controller made as the host makes it and started, with its
// log in a folder of the test's own. The devices report every 50 ms while fed.
class StartedController : public ::testing::Test {
protected:
    StartedController() {
        board.write("sys/bus/iio/devices/iio:device1/in_temp_raw", "25000\n");
        board.write("sys/bus/iio/devices/iio:device1/in_temp_scale", "1\n");
        board.write("sys/bus/iio/devices/iio:device1/in_temp_offset", "0\n");
        board.write("sys/bus/iio/devices/iio:device1/in_humidityrelative_raw", "40000\n");
        board.write("sys/bus/iio/devices/iio:device1/in_humidityrelative_scale", "1\n");
        threads_before = thread_count_before();
        DeviceList devices;
        devices.relay(100).group(201, 2, 1, 1);
        devices.charger(31, "wmbchargeryfy", 1, 50, 1, 10).charger(32, "wmbchargeryfy", 2, 50, 1, 11);
        f = std::make_unique<KorvaneFixture>(devices);
        f->io->set_handler([this](const JournalEntry& e) { return cabinet.command(e); });
        {
            const CwdScope logs_here(work.path());  // "logs/discharger2025.log"
            f->korvane->start();
        }
    }
    ~StartedController() override {
        feeding = false;
        if (feeder.joinable()) feeder.join();
        f.reset();
        // What start installed and the pages built stay with this test.
        spdlog::set_default_logger(saved_logger);
        spdlog::drop("cc_logger");
        dwin_deinit();
    }

    Korvane& k() { return *f->korvane; }

    void feed() {
        feeder = std::thread([this] {
            while (feeding) {
                cabinet.step();
                cabinet.report(k());
                std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the devices' period
            }
        });
    }

    // Channel 1 once the charger thread's start-up has handed it to the pages, its data ready.
    std::shared_ptr<ChargingChannel> ready_channel() {
        std::shared_ptr<ChargingChannel> ch;
        if (!eventually([&] {
                if (auto m = charger_manager()) ch = m->getChannel(0);
                return ch != nullptr;
            }))
            return nullptr;
        feed();
        eventually([&] { return ch->deviceStatus() == DEV_STATUS_DATA_READY; });
        return ch;
    }

    // A CC-CV charge at 20 A up to 54 V, ending at 5 A (5 % of 100 Ah), of template 1.
    TemplateParameters cccv() {
        TemplateParameters p = test_charge_parameters(1);
        p.template_no = 1;
        p.bat_size = 100;
        p.equ_chg_vol = 54.0f;
        p.chg_cur = 20.0f;
        p.chg_cap = 500.0f;
        p.group_max_cur = static_cast<uint32_t>(k().chg_group_max_cur(0));
        p.protect_vol = 70.0f;
        return p;
    }

    int module_commands(const std::string& payload) const {
        int n = 0;
        for (const auto& e : f->io->sends()) n += e.code == 53 && e.payload == payload;
        return n;
    }

    TempDir work, board;
    BoardRootScope root{board.path()};
    std::shared_ptr<spdlog::logger> saved_logger = spdlog::default_logger();
    size_t threads_before = 0;
    Cabinet cabinet;
    std::unique_ptr<KorvaneFixture> f;
    std::atomic<bool> feeding{true};
    std::thread feeder;
};

const std::string kModulesOn("\x01\x00", 2), kModulesOff("\x00\x00", 2);

TEST_F(StartedController, ACccvChargeRunsToCompletion) {
    auto ch = ready_channel();
    ASSERT_TRUE(ch) << "no charger manager";
    ch->setTemplateConfig(cccv());
    std::ostringstream out;
    out << "status " << int(ch->deviceStatus()) << "\n";
    out << "start " << ch->start() << "\n";
    const uint32_t run = ch->workId();
    bool high_current = false;
    eventually(
        [&] {
            high_current = high_current || ch->getStatus().data.current >= 19.0f;
            return ch->getState() != CHANNEL_CHARGING;
        },
        std::chrono::seconds(90));
    // The relay opens after the run's end is recorded.
    eventually([&] { return k().do_value() == 0; });
    ASSERT_TRUE(k().run_records().settle(kEventually));
    auto row = SqliteDbHolder::Instance().ManageGetWorkId(static_cast<int>(run));
    out << "state " << ch->getState() << "\n";
    out << "over " << ch->overCode() << "\n";
    out << "reason " << (row ? int(row->stop_reason) : -1) << "\n";
    out << "samples " << (SqliteDbHolder::Instance().HistoryVectorGetWordIdCount(run) > 0 ? "yes" : "no") << "\n";
    out << "constant current " << (high_current ? "yes" : "no") << "\n";
    out << "relay " << k().do_value() << "\n";
    out << "power on " << module_commands(kModulesOn) << " off " << module_commands(kModulesOff) << "\n";
    EXPECT_EQ(out.str(),
              "status 6\n"
              "start 0\n"
              "state 3\n"   // stopped
              "over 7\n"    // the strategy completed
              "reason 1\n"  // stored as stop code 1
              "samples yes\n"
              "constant current yes\n"
              "relay 0\n"             // the channel relay is open again
              "power on 1 off 2\n");  // off at the start-up and at the end
}

TEST_F(StartedController, ItsEndStopsEveryThreadItStartedSwitchesTheChannelsOffAndClosesTheRun) {
    auto ch = ready_channel();
    ASSERT_TRUE(ch) << "no charger manager";
    ch->setTemplateConfig(cccv());
    ASSERT_EQ(ch->start(), 0);
    const uint32_t run = ch->workId();
    ASSERT_TRUE(eventually([&] { return cabinet.modules_on() && (cabinet.word() & 0x08u); })) << "charging";
    feeding = false;
    feeder.join();
    ch.reset();
    const int offs = module_commands(kModulesOff);
    ASSERT_GT(thread_count(), threads_before) << "the count sees the controller's threads";

    f->korvane.reset();

    EXPECT_TRUE(eventually([&] { return thread_count() <= threads_before; }))
        << thread_count() << " threads, " << threads_before << " before the controller";
    EXPECT_FALSE(cabinet.modules_on());
    EXPECT_GT(module_commands(kModulesOff), offs) << "the modules were commanded off";
    EXPECT_EQ(cabinet.word(), 0u) << "every channel's relay bits are clear";
    auto row = SqliteDbHolder::Instance().ManageGetWorkId(static_cast<int>(run));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->stop_reason, 0) << "closed as the operator's stop closes it, not left open";
    EXPECT_GT(SqliteDbHolder::Instance().HistoryVectorGetWordIdCount(run), 0) << "with its last sample";
    EXPECT_EQ(charger_manager(), nullptr);
    EXPECT_EQ(display_scroller(), nullptr);
    EXPECT_EQ(gKorvane, nullptr);
    EXPECT_EQ(gDwinDisplay, nullptr);
}

}  // namespace
