// Charging control's own cost per measurement and its reaction time to a limit, each as a
// ratio against a baseline of the same run.
//
// BM_ChannelPacket_vs_QueueHandOver: one packet through handleHardwareUpdate of a settled,
// charging channel with no history save due, against pushing and popping the same packet
// through UtilsQueue. Goal: ratio at most 5.
//
// BM_OverVoltageTrip_vs_DeviceFrame: from an over-voltage group frame entering
// SendDeviceData to the modules' switch-off command reaching the host, against one
// SendDeviceData call that trips nothing. Goal: ratio at most 50 (the trip waits for no
// periodic loop).
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <stdexcept>
#include <thread>

#include "bench_databases.h"
#include "core/bytes.h"
#include "core/charger_manager.h"
#include "core/charging_channel.h"
#include "core/clock.h"
#include "core/korvane.h"
#include "db_setup.h"
#include "device_list.h"
#include "journal_io.h"

namespace {

// The steady clock moved forward on demand (to pass a run's settling time) and sleeps that
// return at once (the relay sequence's wait is not what is measured).
class BenchClock : public kclock::Clock {
public:
    kclock::time_point steady_now() override { return kclock::steady_clock::now() + offset.load(); }
    std::time_t wall_now() override { return std::time(nullptr); }
    void sleep_for(std::chrono::milliseconds) override {}
    std::atomic<std::chrono::seconds> offset{std::chrono::seconds(0)};
};

struct Bench {
    Bench() {
        korvane_db::Options options;
        options.replace = true;  // the start rows a cabinet needs, over the bare schema
        korvane_db::create_databases(files.path(), options);
        spdlog::set_level(spdlog::level::warn);  // the log lines are not what is measured
        devices.relay(100).group(201, 2, 1, 1);
        devices.charger(31, "wmbchargeryfy", 1, 50, 1, 10).charger(32, "wmbchargeryfy", 2, 50, 1, 11);
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd) || chdir(files.path().c_str()) != 0) throw std::runtime_error("chdir");
        korvane = std::make_unique<Korvane>(io, ctx, devices.devices());
        if (chdir(cwd) != 0) throw std::runtime_error("chdir");
        gKorvane = korvane.get();
        kclock::set_clock(&clock);
        korvane->init_charge_drivers();
    }
    ~Bench() {
        kclock::set_clock(nullptr);
        gKorvane = nullptr;
    }

    static TemplateParameters params() {
        TemplateParameters p;
        p.template_no = 1;
        p.bat_group_min_vol = 40;
        p.bat_group_max_vol = 60;
        p.equ_chg_vol = 56.4f;
        p.float_chg_vol = 54.0f;
        p.chg_cur = 50.0f;
        p.chg_time = 1000000;
        p.chg_cap = 1e6f;
        p.eqf_chg_ratio = 10;
        p.group_max_cur = 100;
        p.protect_temp = 45.0f;
        p.protect_vol = 58.0f;
        p.protect_cur = 80.0f;
        p.save_interval = 1000000;  // no history save due while measuring
        return p;
    }

    // Every source fresh, started, and past the settling time.
    void start_settled(ChargingChannel& ch) {
        for (uint32_t flag : {HW_DATA_FLAG_VOLTAGE, HW_DATA_FLAG_CURRENT, HW_DATA_FLAG_TEMPERATURE,
                              HW_DATA_FLAG_CAPACITY, HW_DATA_FLAG_RELAY}) {
            HardwareDataPacket p;
            p.setChannelId(0);
            if (flag == HW_DATA_FLAG_VOLTAGE) p.setVoltage(50.0f);
            if (flag == HW_DATA_FLAG_CURRENT) p.setCurrent(40.0f);
            if (flag == HW_DATA_FLAG_TEMPERATURE) p.setTemperature(25.0f);
            if (flag == HW_DATA_FLAG_CAPACITY) p.setCapacity(1.0f);
            if (flag == HW_DATA_FLAG_RELAY) p.setRelay(8);
            ch.handleHardwareUpdate(p);
        }
        ch.checkTimeout();
        if (ch.start() != 0) throw std::runtime_error("channel did not start");
        clock.offset.store(clock.offset.load() + std::chrono::seconds(25));
    }

    BenchDatabases files;
    DeviceList devices;
    std::shared_ptr<JournalIo> io = make_journal_io();
    boost::asio::io_context ctx;
    std::unique_ptr<Korvane> korvane;
    BenchClock clock;
};

void BM_ChannelPacket_vs_QueueHandOver(benchmark::State& state) {
    Bench b;
    ChargingChannel ch(0);
    ch.setTemplateConfig(Bench::params());
    b.start_settled(ch);
    UtilsQueue<HardwareDataPacket> queue;
    HardwareDataPacket packet;
    packet.setChannelId(0);
    packet.setCurrent(40.0f);
    packet.setCapacity(2.0f);

    auto hand_over = [&] {
        HardwareDataPacket copy = packet;
        queue.push(std::move(copy));
        HardwareDataPacket out;
        queue.pop(out);
        benchmark::DoNotOptimize(out);
    };
    auto handle = [&] { ch.handleHardwareUpdate(packet); };
    side_by_side(state, "queue_us", hand_over, "channel_us", handle);
    if (ch.getState() != CHANNEL_CHARGING) state.SkipWithError("the channel left charging while measured");
}

void BM_OverVoltageTrip_vs_DeviceFrame(benchmark::State& state) {
    Bench b;
    auto manager = std::make_shared<ChargerManager>();
    auto ch = std::make_shared<ChargingChannel>(0);
    ch->setTemplateConfig(Bench::params());
    manager->addChannel(ch);
    publish_charger_manager(manager);
    std::atomic<bool> consuming{true};
    std::thread consumer([&] {
        while (consuming && manager->consumeOne()) {
        }
    });

    std::atomic<bool> switched_off{false};
    b.io->set_handler([&](const JournalEntry& e) -> std::optional<int> {
        if (e.code == 53 && e.payload == std::string("\0\0", 2)) switched_off = true;
        return std::nullopt;
    });
    std::vector<unsigned char> normal(12, 0), high(12, 0);
    write_u16_le(&normal[4], 5000);  // 50 V
    write_u16_le(&high[4], 5900);    // 59 V: above the 58 V protection

    double frame_ns = 0, trip_ns = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (ch->getState() != CHANNEL_IDLE) ch->stop();
        b.start_settled(*ch);
        switched_off = false;
        // Baseline: one frame that trips nothing (its packet is handled by the consumer).
        frame_ns += time_ns([&] { b.korvane->SendDeviceData(201, 2, 0, normal.data(), 12); });
        while (manager->queue().size() > 0) std::this_thread::yield();
        state.ResumeTiming();
        trip_ns += time_ns([&] {
            b.korvane->SendDeviceData(201, 2, 0, high.data(), 12);
            while (!switched_off) std::this_thread::yield();
        });
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["frame_us"] = frame_ns / n / 1000.0;
    state.counters["trip_us"] = trip_ns / n / 1000.0;
    state.counters["ratio"] = trip_ns / frame_ns;

    consuming = false;
    manager->queue().stop();
    consumer.join();
    publish_charger_manager(nullptr);
}

}  // namespace

BENCHMARK(BM_ChannelPacket_vs_QueueHandOver)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_OverVoltageTrip_vs_DeviceFrame)->Unit(benchmark::kMicrosecond)->Iterations(200);
