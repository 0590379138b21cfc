// The dispatch of one key frame, as a share of the time the frame takes on the 115200-baud
// line, with every page of a full panel application registered.
//
// BM_KeyFrameThroughPanelLink measures the road as the plug-in runs it: the panel emulator
// on a real pseudo-terminal sends the key and answers at once, the display link receives it
// on its own I/O thread, the display loop on its own thread reads the panel's page (a
// request and its reply over the line) and calls the key's callback, with the plug-in's
// controller, its charger manager with its threads and three channels posting their
// records to the display, its logger and its level. The time runs from the emulator's
// write of the key to the callback; the figures are its median and its worst, each over the
// key frame's wire time (781 us). A pseudo-terminal carries the bytes without the baud
// rate's delay, so the line time of the page read (about 1.4 ms at 115200 baud on a real
// line) is not in the figure, as the key's own line time is not. The four cases run side by
// side in one run:
//   paced:0     back to back: each key as soon as the one before reached its callback
//               (1000 keys);
//   paced:1     a pause of 20 to 60 ms before each key, as a person's keys come, so that
//               the threads are idle between keys (250 keys);
//   retrying:0  the channels idle, channel 1 shown (its record every 500 ms);
//   retrying:1  the same, and channel 2's relay board refuses its opening after a stop:
//               the channel retries it all the while (each retry a relay sequence with its
//               waits), its alert records coming to the display every 500 ms.
// Goal: median at most 1.3 times the wire time, the worst within 50 ms (64 times).
//
// BM_DispatchKeyFrame is the library's own cost alone, as it was measured before: the page
// read is answered in-process by a port installed with dwin_port_set.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "Utilities/utils_dwin/dwin.h"
#include "base/log.h"
#include "bench_cabinet.h"
#include "charging/charger_manager.h"
#include "core/channel_display_link.h"
#include "panel_emulator.h"
#include "plugin_process.h"

namespace {

constexpr double kBitsPerByte = 10;  // start, 8 data, stop
constexpr double kBaud = 115200;
constexpr uint16_t kShownPage = 67;

uint8_t g_reply[9];
bool g_reply_ready = false;
int g_keys = 0;

uint16_t bench_send(const uint8_t* data, uint16_t len) {
    static const uint8_t kPageRead[] = {0x5A, 0xA5, 0x04, 0x83, 0x00, 0x14, 0x01};
    if (len == sizeof kPageRead && std::memcmp(data, kPageRead, sizeof kPageRead) == 0) {
        const uint8_t reply[] = {0x5A, 0xA5, 0x06, 0x83, 0x00, 0x14, 0x01, 0x00, kShownPage};
        std::memcpy(g_reply, reply, sizeof reply);
        g_reply_ready = true;
    }
    return len;
}

int bench_receive(uint8_t* dest, uint16_t* len, uint16_t capacity, uint32_t) {
    if (!g_reply_ready) return 2;
    g_reply_ready = false;
    *len = static_cast<uint16_t>(capacity < sizeof g_reply ? capacity : sizeof g_reply);
    std::memcpy(dest, g_reply, *len);
    return 0;
}

const dwin_port_ops kBenchPort{bench_send, bench_receive, nullptr, nullptr};

void on_key(uint16_t) { ++g_keys; }
void on_number(int, uint32_t) {}
void on_text(int, char*, uint8_t) {}
void on_frame(uint8_t*, uint8_t) {}

// The pages that carry widgets, and on each a page key, input cells, texts and icons the
// way the application lays them out: page p owns 0x5000 + 0x100 x p.
void build_application() {
    dwin_page* page[255] = {};
    for (uint16_t id = 0; id < 255; ++id) page[id] = dwin_page_create(id);
    // Every page's widgets on every page.
    for (uint16_t a = 0x5000; a < 0x5004; ++a) dwin_icon_create(DWIN_ALL_PAGE, a, 0);
    dwin_gbk_create(DWIN_ALL_PAGE, 0x5010, 21);
    dwin_gbk_create(DWIN_ALL_PAGE, 0x7DA0, 64);
    for (uint16_t a = 0x7D00; a < 0x7D04; ++a) dwin_icon_create(DWIN_ALL_PAGE, a, 0);
    dwin_button_create(DWIN_ALL_PAGE, 0x7DFF, on_key);
    for (uint16_t a : {0xF100, 0xF200, 0xF900}) dwin_interface_create(DWIN_ALL_PAGE, a, on_frame);
    const uint16_t used[] = {1,  2,  3,  5,  6,  10, 11, 12, 13, 14, 16, 17, 21, 22, 23,
                             24, 30, 32, 33, 34, 35, 36, 37, 38, 45, 55, 64, 65, 66, 67};
    for (uint16_t id : used) {
        const auto base = static_cast<uint16_t>(0x5000 + 0x100 * id);
        for (uint16_t i = 0; i < 24; ++i)
            dwin_num_input_create(page[id], static_cast<uint16_t>(base + 2 * i), on_number);
        for (uint16_t i = 0; i < 8; ++i) dwin_gbk_create(page[id], static_cast<uint16_t>(base + 0x40 + 0x10 * i), 16);
        for (uint16_t i = 0; i < 12; ++i) dwin_icon_create(page[id], static_cast<uint16_t>(base + 0xC0 + i), 0);
        dwin_gbk_input_create(page[id], static_cast<uint16_t>(base + 0xE0), on_text);
        dwin_button_create(page[id], static_cast<uint16_t>(base + 0xFF), on_key);
    }
    dwin_interface_create(page[38], 0xF006, on_frame);
    const struct { uint16_t page, addr; } page_interfaces[] = {{2, 0xF001}, {3, 0xF002}, {5, 0xF003}, {13, 0xF005}};
    for (const auto& pi : page_interfaces) dwin_interface_create(page[pi.page], pi.addr, on_frame);
}

void BM_DispatchKeyFrame(benchmark::State& state) {
    dwin_set_print_hook([](const std::string&) {});
    dwin_port_set(&kBenchPort);
    dwin_deinit();
    dwin_init();
    build_application();
    const uint16_t key_addr = static_cast<uint16_t>(0x5000 + 0x100 * kShownPage + 0xFF);
    uint8_t frame[9] = {0x5A, 0xA5, 0x06, 0x83, static_cast<uint8_t>(key_addr >> 8), static_cast<uint8_t>(key_addr),
                        0x01, 0x00, 0x01};
    g_keys = 0;
    for (auto _ : state) dwin_parse_exe(frame, sizeof frame);
    if (g_keys != static_cast<int>(state.iterations())) state.SkipWithError("the key did not reach its widget");

    const double line_seconds = sizeof frame * kBitsPerByte / kBaud;
    // Time per dispatch over the frame's line time (target below 0.01).
    state.counters["of_line_time"] = benchmark::Counter(static_cast<double>(state.iterations()) * line_seconds,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    dwin_deinit();
    dwin_port_set(nullptr);
    dwin_set_print_hook(nullptr);
}
BENCHMARK(BM_DispatchKeyFrame);

// The key's callback on the display thread notes when it ran.
std::mutex g_key_mutex;
std::condition_variable g_key_called;
int g_link_keys = 0;
std::chrono::steady_clock::time_point g_key_at;

void on_link_key(uint16_t) {
    {
        std::lock_guard<std::mutex> lock(g_key_mutex);
        ++g_link_keys;
        g_key_at = std::chrono::steady_clock::now();
    }
    g_key_called.notify_all();
}

constexpr uint32_t kRelayBoard = 100;
constexpr int kRelayCommand = 310;

// The charger manager of the cabinet with its three channels and threads, the channels'
// records going to display; with retrying, channel 2 charges until it is stopped behind a
// relay board that refuses every command, and then retries its relay's opening. False when
// that could not be set up.
bool run_channels(Cabinet& b, const std::shared_ptr<ChargerManager>& manager, ChannelDisplay& display, bool retrying) {
    for (int c = 0; c < 3; ++c) {
        ChargingPorts ports = b.korvane->charging_ports(c);
        ports.display = &display;
        auto channel = std::make_shared<ChargingChannel>(c, ports);
        channel->setTemplateConfig(Cabinet::params(1000000));
        channel->setDisplayConfig(DisplayParameter{c == 0 ? 1 : 0, PAGE_67_MULTI_CHARGER, 0});
        manager->addChannel(channel);
    }
    manager->startSystem();
    publish_charger_manager(manager);
    if (!retrying) return true;
    ChargingChannel& ch = *manager->getChannel(1);
    Cabinet::feed(ch, 1);
    ch.checkTimeout();
    if (ch.start() != 0) return false;
    b.io->constant(kRelayBoard, kRelayCommand, -1);
    ChannelCommand stop;
    stop.kind = ChannelCommand::Kind::Stop;
    manager->postCommand(1, stop, nullptr);
    for (int i = 0; i < 200 && !ch.switchOffPending(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return ch.switchOffPending();
}

void BM_KeyFrameThroughPanelLink(benchmark::State& state) {
    const bool paced = state.range(0) != 0;
    const bool retrying = state.range(1) != 0;
    Cabinet b;  // the controller, with the plug-in's logger in its folder
    auto manager = std::make_shared<ChargerManager>();

    dwin_deinit();
    PanelEmulator panel(b.files.path());
    panel.set_page(kShownPage);
    IoContextThread host;
    {
        DwinDisplay display(host.context());
        gDwinDisplay = &display;
        ChannelDisplayLink channel_display(display, b.korvane->run_records());  // the channels' records come here
        if (!run_channels(b, manager, channel_display, retrying))
            state.SkipWithError("channel 2 does not retry its switch-off");
        if (display.dwin_ui_init(panel.link_path(), 115200) != 0) state.SkipWithError("the panel port did not open");
        build_application();
        const uint16_t key_addr = static_cast<uint16_t>(0x5000 + 0x100 * kShownPage + 0xFF);
        dwin_button_create(dwin_page_get_from_id(kShownPage), key_addr, on_link_key);
        std::atomic<bool> stop{false};
        std::thread display_thread([&] {
            while (!stop) display.dwin_ui_process_once();
        });

        const PanelEmulator::Bytes key = PanelEmulator::upload_frame(key_addr, {1});
        std::vector<double> seconds;
        seconds.reserve(static_cast<size_t>(state.max_iterations));
        std::mt19937 person(20260101);
        std::uniform_int_distribution<int> pause_ms(20, 59);
        for (auto _ : state) {
            if (paced) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(person)));
            std::unique_lock<std::mutex> lock(g_key_mutex);
            const int expected = g_link_keys + 1;
            lock.unlock();
            const auto sent = std::chrono::steady_clock::now();
            panel.send_raw(key);
            lock.lock();
            if (!g_key_called.wait_for(lock, std::chrono::seconds(10), [&] { return g_link_keys >= expected; })) {
                state.SkipWithError("the key did not reach its callback");
                break;
            }
            const double took = std::chrono::duration<double>(g_key_at - sent).count();
            lock.unlock();
            state.SetIterationTime(took);
            seconds.push_back(took);
        }
        if (retrying && !manager->getChannel(1)->switchOffPending())
            state.SkipWithError("channel 2 stopped retrying while measured");
        stop = true;
        display_thread.join();
        publish_charger_manager(nullptr);
        b.io->constant(kRelayBoard, kRelayCommand, 0);  // the retries end, and the workers with them
        manager->stopSystem();
        b.korvane->run_records().settle(std::chrono::seconds(60));  // no notice left for this link
        gDwinDisplay = nullptr;

        if (!seconds.empty()) {
            std::sort(seconds.begin(), seconds.end());
            const double wire = static_cast<double>(key.size()) * kBitsPerByte / kBaud;
            // Target: at most 1.3 at the median; the worst within 50 ms (64).
            state.counters["median_of_line_time"] = seconds[seconds.size() / 2] / wire;
            state.counters["worst_of_line_time"] = seconds.back() / wire;
            state.counters["median_us"] = seconds[seconds.size() / 2] * 1e6;
            state.counters["worst_us"] = seconds.back() * 1e6;
        }
    }
    dwin_deinit();
}
BENCHMARK(BM_KeyFrameThroughPanelLink)
    ->ArgNames({"paced", "retrying"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Iterations(1000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeyFrameThroughPanelLink)
    ->ArgNames({"paced", "retrying"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Iterations(250)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
