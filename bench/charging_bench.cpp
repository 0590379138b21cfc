// Charging control's own cost per measurement and its reaction time to a limit, each as a
// ratio against a baseline of the same run, with the plug-in's own logger ("cc_logger" at
// its debug level, its console going to a file of the benchmark's folder).
//
// BM_CccvPacket_vs_QueueHandOver (P1): one packet through handleHardwareUpdate of a
// settled, charging CC-CV channel with no history save due, against pushing and popping
// the same packet through a blocking queue (bench_queue.h). Goal: ratio at most 5.
//
// BM_OverVoltageTrip_vs_DeviceFrame (P2): from an over-voltage group frame entering
// SendDeviceData to the channel's module switch-off command reaching the host, against one
// SendDeviceData call that trips nothing, the charger manager running its own threads
// (checker, poster and a worker per channel), handed over to the controller as its charging
// start-up does, and the run records going through the controller's run-record writer. /load:0: nothing else is going
// on; /load:1: another channel's relay off sequence is under way and three history saves of a third channel are queued
// when the frame comes; /load:2: the channel's own history saves are in progress (it saves with every packet, and three
// more saves of its own are queued ahead of the frame). The baseline frame is sent from the same state as the trip's,
// just before it. Counters: the means frame_us and trip_us, their ratio, the ratio of the medians (the machine's
// scheduling hiccups left out) and the slowest trip. Goal: ratio at most 50, and at most 5 while the channel's own
// saves are in progress.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <thread>

#include "base/json_text.h"
#include "bench_cabinet.h"
#include "bench_databases.h"
#include "bench_queue.h"
#include "charging/charger_manager.h"
#include "charging/charging_channel.h"
#include "journal_io.h"
#include "records/run_record_writer.h"

namespace {

constexpr double kPacketGoal = 5.0, kTripGoal = 50.0, kOwnSaveTripGoal = 5.0;

double mean(const std::vector<double>& v) {
    return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void goal(benchmark::State& state, double ratio, double target) {
    state.counters["goal"] = target;
    if (ratio > target) state.SetLabel("ratio above the goal");
}

void BM_CccvPacket_vs_QueueHandOver(benchmark::State& state) {
    Cabinet b;
    ChargingChannel ch(0, b.korvane->charging_ports(0));
    ch.setTemplateConfig(Cabinet::params(1000000));  // no history save due while measured
    Cabinet::feed(ch, 0);
    ch.checkTimeout();
    if (ch.start() != 0) {
        state.SkipWithError("the channel did not start");
        return;
    }
    b.clock.shift(std::chrono::seconds(25));  // settled
    UtilsQueue<HardwareDataPacket> queue;
    HardwareDataPacket packet;
    packet.setChannelId(0);
    packet.setCurrent(40.0f);  // above the termination current: the charge goes on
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
    goal(state, state.counters["ratio"], kPacketGoal);
}

// The moment the host received a module switch-off, and a wait for it.
class SwitchOffSeen {
public:
    void arm() {
        std::lock_guard<std::mutex> lock(m_);
        seen_ = false;
    }
    void note(const JournalEntry& e) {
        if (e.code != 53 || e.payload != std::string("\0\0", 2) || e.data_id != 31) return;
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> lock(m_);
        if (seen_) return;
        seen_ = true;
        at_ = now;
        cv_.notify_all();
    }
    std::chrono::steady_clock::time_point wait() {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [this] { return seen_; });
        return at_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool seen_ = false;
    std::chrono::steady_clock::time_point at_;
};

bool opens_channel_two(const JournalEntry& e) {
    Json::Value v;
    return e.code == 310 && json_parse_object(e.payload, v) && ((v["SetValue"].asUInt() >> 4) & 1u);
}

void BM_OverVoltageTrip_vs_DeviceFrame(benchmark::State& state) {
    const bool busy = state.range(0) == 1;
    const bool own_saves = state.range(0) == 2;
    Cabinet b;
    auto manager = std::make_shared<ChargerManager>();
    std::shared_ptr<ChargingChannel> ch[3];
    for (int c = 0; c < 3; ++c) {
        ch[c] = std::make_shared<ChargingChannel>(c, b.korvane->charging_ports(c));
        // Channel 3 saves with every packet, and so does channel 1 when its own saves are measured.
        const bool saves = c == 2 || (c == 0 && own_saves);
        ch[c]->setTemplateConfig(Cabinet::params(saves ? 0 : 1000000));
        manager->addChannel(ch[c]);
    }
    manager->startSystem();
    b.korvane->packets().attach(manager);
    publish_charger_manager(manager);

    SwitchOffSeen switched_off;
    std::atomic<bool> relay_sequence{false};
    std::mutex relay_m;
    std::condition_variable relay_cv;
    b.io->set_handler([&](const JournalEntry& e) -> std::optional<int> {
        switched_off.note(e);
        if (opens_channel_two(e)) {
            std::lock_guard<std::mutex> lock(relay_m);
            relay_sequence = true;
            relay_cv.notify_all();
        }
        return std::nullopt;
    });
    auto ready_and_started = [&](int c) {
        if (ch[c]->getState() == CHANNEL_CHARGING) return true;
        if (ch[c]->getState() != CHANNEL_IDLE) ch[c]->stop();
        Cabinet::feed(*ch[c], c);
        ch[c]->checkTimeout();
        return ch[c]->start() == 0;
    };

    std::vector<double> frames, trips;
    for (auto _ : state) {
        // Channel 1 charges past its settling; for the busy case channels 2 and 3 charge too.
        if (!ready_and_started(0) || (busy && (!ready_and_started(1) || !ready_and_started(2)))) {
            state.SkipWithError("a channel did not start");
            break;
        }
        b.clock.shift(std::chrono::seconds(25));
        for (int c = 0; c < 3; ++c) Cabinet::feed(*ch[c], c);  // fresh again after the shift
        std::thread stopping;
        if (busy) {
            relay_sequence = false;
            stopping = std::thread([&] { ch[1]->stop(); });
            std::unique_lock<std::mutex> lock(relay_m);
            relay_cv.wait(lock, [&] { return relay_sequence.load(); });  // in its pulse second now
        }

        // Baseline: one frame that trips nothing, from the same state as the trip's frame.
        frames.push_back(time_ns([&] { b.group_frame(201, 50.0f); }));
        if (busy)
            for (int i = 0; i < 3; ++i) b.group_frame(203, 50.0f);  // three saves for channel 3's worker
        if (own_saves)
            for (int i = 0; i < 3; ++i) b.group_frame(201, 50.0f);  // three saves of channel 1's own
        switched_off.arm();
        const auto sent = std::chrono::steady_clock::now();
        b.group_frame(201, 59.0f);  // above the 58 V protection
        const auto seen = switched_off.wait();
        const double ns =
            static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(seen - sent).count());
        trips.push_back(ns);
        state.SetIterationTime(ns / 1e9);

        if (stopping.joinable()) stopping.join();
        ch[0]->stop();  // waits for the trip's relay sequence, then makes the channel idle
    }
    if (!frames.empty()) {
        const double frame = mean(frames), trip = mean(trips);
        state.counters["frame_us"] = frame / 1000.0;
        state.counters["trip_us"] = trip / 1000.0;
        state.counters["trip_max_us"] = *std::max_element(trips.begin(), trips.end()) / 1000.0;
        state.counters["ratio"] = trip / frame;
        state.counters["median_ratio"] = median(trips) / median(frames);
        goal(state, trip / frame, own_saves ? kOwnSaveTripGoal : kTripGoal);
    }

    publish_charger_manager(nullptr);
    b.korvane->packets().attach(nullptr);
    manager->stopSystem();
    b.io->set_handler(nullptr);
}

}  // namespace

BENCHMARK(BM_CccvPacket_vs_QueueHandOver)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_OverVoltageTrip_vs_DeviceFrame)
    ->ArgName("load")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(30);
