// The controller of a simulated three-channel cabinet in a folder of its own, for the
// benchmarks that measure the plug-in's road with its own controller, logger and threads.
// Header-only: each benchmark is its own program.
#pragma once

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <climits>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/log.h"
#include "bench_databases.h"
#include "charging/charging_channel.h"
#include "core/korvane.h"
#include "db_setup.h"
#include "device_list.h"
#include "journal_io.h"
#include "records/run_record_writer.h"

// The real clock with the steady time moved forward on demand, past a run's settling.
class BenchClock : public kclock::Clock {
public:
    kclock::time_point steady_now() override { return kclock::steady_clock::now() + offset_.load(); }
    std::time_t wall_now() override { return std::time(nullptr); }
    void sleep_for(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
    void shift(std::chrono::seconds d) { offset_.store(offset_.load() + d); }

private:
    std::atomic<std::chrono::seconds> offset_{std::chrono::seconds(0)};
};

// The controller of a three-channel cabinet (relay 100, groups 201..203, YFY modules 31
// and 32 on channel 1, 41 on channel 2, 51 on channel 3) in a folder with its databases and
// its log, the plug-in's logger installed there.
struct Cabinet {
    Cabinet() {
        korvane_db::Options options;
        options.replace = true;  // the start rows a cabinet needs, over the bare schema
        korvane_db::create_databases(files.path(), options);
        devices.relay(100).group(201, 2, 1, 1).group(202, 3, 1, 1).group(203, 4, 1, 1);
        devices.charger(31, "wmbchargeryfy", 1, 50, 1, 10).charger(32, "wmbchargeryfy", 2, 50, 1, 11);
        devices.charger(41, "wmbchargeryfy", 3, 50, 1, 20).charger(51, "wmbchargeryfy", 4, 50, 1, 30);
        // The plug-in's console lines go to a file while it runs; Google Benchmark's own go to
        // the terminal between the runs.
        std::fflush(stdout);
        saved_stdout_ = dup(STDOUT_FILENO);
        const int console = open((files.path() + "/console.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(console, STDOUT_FILENO);
        close(console);
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd) || chdir(files.path().c_str()) != 0) throw std::runtime_error("chdir");
        korvane = std::make_unique<Korvane>(io, ctx, devices.devices());
        klog::init_default_logger();  // logs/discharger2025.log in the folder
        if (chdir(cwd) != 0) throw std::runtime_error("chdir");
        gKorvane = korvane.get();
        kclock::set_clock(&clock);
        korvane->init_charge_drivers();
    }
    ~Cabinet() {
        korvane->run_records().settle(std::chrono::seconds(60));  // the runs' writes land first
        korvane.reset();
        spdlog::set_default_logger(std::make_shared<spdlog::logger>("between runs"));  // no sink
        std::fflush(stdout);
        dup2(saved_stdout_, STDOUT_FILENO);
        close(saved_stdout_);
        kclock::set_clock(nullptr);
        gKorvane = nullptr;
    }

    static TemplateParameters params(uint32_t save_interval) {
        TemplateParameters p;
        p.template_no = 1;
        p.chg_mode = 1;  // CC-CV: termination at 200 Ah x 5 % = 10 A
        p.bat_group_min_vol = 40;
        p.bat_group_max_vol = 60;
        p.bat_size = 200;
        p.chg_cut_rate = 5;
        p.equ_chg_vol = 56.4f;
        p.chg_cur = 50.0f;
        p.chg_time = 1000000;
        p.chg_cap = 1e6f;
        p.group_max_cur = 100;
        p.protect_temp = 45.0f;
        p.protect_vol = 58.0f;
        p.protect_cur = 80.0f;
        p.save_interval = save_interval;
        return p;
    }

    // One packet of each source of the channel, as its devices and the sensor send them.
    static void feed(ChargingChannel& ch, int channel) {
        for (uint32_t flag : {HW_DATA_FLAG_VOLTAGE, HW_DATA_FLAG_CURRENT, HW_DATA_FLAG_TEMPERATURE,
                              HW_DATA_FLAG_CAPACITY, HW_DATA_FLAG_RELAY}) {
            HardwareDataPacket p;
            p.setChannelId(channel);
            if (flag == HW_DATA_FLAG_VOLTAGE) p.setVoltage(50.0f);
            if (flag == HW_DATA_FLAG_CURRENT) p.setCurrent(40.0f);
            if (flag == HW_DATA_FLAG_TEMPERATURE) p.setTemperature(25.0f);
            if (flag == HW_DATA_FLAG_CAPACITY) p.setCapacity(1.0f);
            if (flag == HW_DATA_FLAG_RELAY) p.setRelay(0);
            ch.handleHardwareUpdate(p);
        }
    }

    void group_frame(uint32_t id, float volts) {
        std::vector<unsigned char> frame(12, 0);
        write_u16_le(&frame[4], static_cast<uint16_t>(volts * 100.0f));
        korvane->SendDeviceData(id, 2, 0, frame.data(), 12);
    }

    BenchDatabases files;
    DeviceList devices;
    std::shared_ptr<JournalIo> io = make_journal_io();
    boost::asio::io_context ctx;
    std::unique_ptr<Korvane> korvane;
    BenchClock clock;

private:
    int saved_stdout_ = -1;
};
