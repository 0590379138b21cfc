// Dispatch cost of one key frame through dwin_parse_exe with every page of a full panel
// application registered, as a share of the time the frame takes on the 115200-baud line.
//
// The page-id read that precedes every dispatch is answered in-process by a port installed
// with dwin_port_set, so the figure is the library's own cost: walking the pages and
// widgets, building the read, checking the reply and calling the callback. The read's own
// line time (a request and a reply, about 1.4 ms at 115200 baud) is the panel's and is
// not part of it.
#include <benchmark/benchmark.h>

#include <cstring>

#include "Utilities/utils_dwin/dwin.h"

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

int bench_receive(uint8_t* dest, uint16_t* len, uint16_t capacity) {
    if (!g_reply_ready) return 2;
    g_reply_ready = false;
    *len = static_cast<uint16_t>(capacity < sizeof g_reply ? capacity : sizeof g_reply);
    std::memcpy(dest, g_reply, *len);
    return 0;
}

const dwin_port_ops kBenchPort{bench_send, bench_receive};

void on_key(uint16_t) { ++g_keys; }
void on_number(int, uint32_t) {}
void on_text(int, char*, uint8_t) {}
void on_frame(uint8_t*, uint8_t) {}

// The pages that carry widgets, and on each a page key, input cells, texts and icons the
// way the application lays them out: page p owns 0x5000 + 0x100 x p.
void build_application() {
    dwin_init();
    dwin_page* page[255] = {};
    for (uint16_t id = 0; id < 255; ++id) page[id] = dwin_page_create(id);
    // Every page's widgets on every page.
    for (uint16_t a = 0x5000; a < 0x5004; ++a) dwin_icon_create(DWIN_ALL_PAGE, a, 0);
    dwin_gbk_create(DWIN_ALL_PAGE, 0x5010, 21);
    dwin_gbk_create(DWIN_ALL_PAGE, 0x7DA0, 64);
    for (uint16_t a = 0x7D00; a < 0x7D04; ++a) dwin_icon_create(DWIN_ALL_PAGE, a, 0);
    dwin_button_create(DWIN_ALL_PAGE, 0x7DFF, on_key);
    for (uint16_t a : {0xF100, 0xF200, 0xF900}) dwin_interface_create(DWIN_ALL_PAGE, a, on_frame);
    const uint16_t used[] = {1,  2,  3,  5,  6,  10, 11, 12, 13, 14, 16, 17, 21, 22, 23, 24, 30,
                             32, 33, 34, 35, 36, 37, 38, 45, 55, 64, 65, 66, 67};
    for (uint16_t id : used) {
        const auto base = static_cast<uint16_t>(0x5000 + 0x100 * id);
        for (uint16_t i = 0; i < 24; ++i) dwin_num_input_create(page[id], static_cast<uint16_t>(base + 2 * i), on_number);
        for (uint16_t i = 0; i < 8; ++i) dwin_gbk_create(page[id], static_cast<uint16_t>(base + 0x40 + 0x10 * i), 16);
        for (uint16_t i = 0; i < 12; ++i) dwin_icon_create(page[id], static_cast<uint16_t>(base + 0xC0 + i), 0);
        dwin_gbk_input_create(page[id], static_cast<uint16_t>(base + 0xE0), on_text);
        dwin_button_create(page[id], static_cast<uint16_t>(base + 0xFF), on_key);
    }
    dwin_interface_create(page[38], 0xF006, on_frame);
    const struct {
        uint16_t page, addr;
    } page_interfaces[] = {{2, 0xF001}, {3, 0xF002}, {5, 0xF003}, {13, 0xF005}};
    for (const auto& pi : page_interfaces) dwin_interface_create(page[pi.page], pi.addr, on_frame);
}

void BM_DispatchKeyFrame(benchmark::State& state) {
    dwin_set_print_hook([](const std::string&) {});
    dwin_port_set(&kBenchPort);
    dwin_deinit();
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

}  // namespace
