// A whole charge through the controller's real threads: the charger thread's start-up,
// the manager's consumer, checker and poster, the sensor thread on board files, and
// simulated devices that obey the commands coming back through the host journal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "base/bytes.h"
#include "base/json_text.h"
#include "charging/charger_manager.h"
#include "charging/charging_channel.h"
#include "core/korvane.h"
#include "device_list.h"
#include "journal_io.h"
#include "records/iface_settings.h"
#include "storage/sqlite_db.h"
#include "support/eventually.h"
#include "support/forked.h"
#include "support/temp_dir.h"
#include "support/test_databases.h"

namespace {

// A 50 V battery behind two YFY modules: constant current until the set voltage, then the
// current falls by a fifth each step.
struct Cabinet {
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
            set_current = v["current"].asFloat() / 10.0f;
            set_voltage = v["voltage"].asFloat() / 10.0f;
        }
        if (e.code == 53 && e.payload.size() == 2) on = e.payload[0] == 1;
        return 0;
    }

    void step() {
        std::lock_guard<std::mutex> lock(m);
        if (!on) {
            current = 0.0f;
            return;
        }
        if (voltage < set_voltage) {
            current = set_current;
            voltage = std::min(set_voltage, voltage + 0.5f);
        } else {
            current *= 0.8f;
        }
        capacity += current / 3600.0f;
    }

    void report(Korvane* k) {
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
        k->SendDeviceData(100, 2, 0, relay.data(), 6);
        k->SendDeviceData(201, 2, 0, group.data(), 12);
        k->SendDeviceData(31, 2, 0, module.data(), 202);
        k->SendDeviceData(32, 2, 0, module.data(), 202);
    }
};

TEST(ChargingEndToEnd, ACccvChargeRunsToCompletion) {
    TempDir work, board;
    create_test_databases(work.path());
    board.write("sys/bus/iio/devices/iio:device1/in_temp_raw", "25000\n");
    board.write("sys/bus/iio/devices/iio:device1/in_temp_scale", "1\n");
    board.write("sys/bus/iio/devices/iio:device1/in_temp_offset", "0\n");
    board.write("sys/bus/iio/devices/iio:device1/in_humidityrelative_raw", "40000\n");
    board.write("sys/bus/iio/devices/iio:device1/in_humidityrelative_scale", "1\n");

    auto result = run_forked(
        [&]() -> std::string {
            if (chdir(work.path().c_str()) != 0) return "cannot enter the work folder";
            setenv("KORVANE_ROOT", board.path().c_str(), 1);
            static Cabinet cabinet;
            auto io = make_journal_io();
            io->set_handler([](const JournalEntry& e) { return cabinet.command(e); });
            static boost::asio::io_context ctx;
            static DeviceList devices;
            devices.relay(100).group(201, 2, 1, 1);
            devices.charger(31, "wmbchargeryfy", 1, 50, 1, 10).charger(32, "wmbchargeryfy", 2, 50, 1, 11);
            auto* k = static_cast<Korvane*>(create(io, ctx, devices.devices()));
            k->start();
            std::atomic<bool> feeding{true};
            std::thread feeder([&] {
                while (feeding) {
                    cabinet.step();
                    cabinet.report(k);
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the devices' period
                }
            });
            std::shared_ptr<ChargingChannel> ch;
            if (!eventually([&] {
                    if (auto m = charger_manager()) ch = m->getChannel(0);
                    return ch != nullptr;
                }))
                return "no charger manager";
            TemplateParameters p;
            p.template_no = 1;
            p.chg_mode = 1;  // CC-CV
            p.bat_group_min_vol = 40;
            p.bat_group_max_vol = 60;
            p.bat_size = 100;
            p.equ_chg_vol = 54.0f;
            p.chg_cur = 20.0f;
            p.chg_time = 3600;
            p.chg_cap = 500.0f;
            p.chg_cut_rate = 5;  // termination at 5 A
            p.group_max_cur = static_cast<uint32_t>(k->chg_group_max_cur(0));
            p.protect_temp = 45.0f;
            p.protect_vol = 70.0f;
            p.protect_cur = 80.0f;
            p.save_interval = 5;
            ch->setTemplateConfig(p);
            eventually([&] { return ch->deviceStatus() == DEV_STATUS_DATA_READY; });
            std::ostringstream out;
            out << "status " << int(ch->deviceStatus()) << "\n";
            const int started = ch->start();
            out << "start " << started << "\n";
            const uint32_t run = ch->workId();
            bool high_current = false;
            eventually(
                [&] {
                    high_current = high_current || ch->getStatus().data.current >= 19.0f;
                    return ch->getState() != CHANNEL_CHARGING;
                },
                std::chrono::seconds(90));
            // The relay opens after the run's end is recorded.
            eventually([&] { return k->do_value() == 0; });
            feeding = false;
            feeder.join();
            auto row = SqliteDbHolder::Instance().ManageGetWorkId(static_cast<int>(run));
            out << "state " << ch->getState() << "\n";
            out << "over " << ch->overCode() << "\n";
            out << "reason " << (row ? int(row->stop_reason) : -1) << "\n";
            out << "samples " << (SqliteDbHolder::Instance().HistoryVectorGetWordIdCount(run) > 0 ? "yes" : "no")
                << "\n";
            out << "constant current " << (high_current ? "yes" : "no") << "\n";
            out << "relay " << k->do_value() << "\n";
            int on = 0, off = 0;
            for (const auto& e : io->sends()) {
                if (e.code == 53 && e.payload == std::string("\x01\x00", 2)) ++on;
                if (e.code == 53 && e.payload == std::string("\x00\x00", 2)) ++off;
            }
            out << "power on " << on << " off " << off << "\n";
            return out.str();
        },
        std::chrono::seconds(120));
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.report,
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

}  // namespace
