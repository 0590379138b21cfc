/*
 * Gives the fuzz targets a clock that moves only when told, a reader that stays inside the input,
 * and an in-process panel behind the widget library's port. Building FuzzPages joins them to a
 * controller, its databases and the pages. From then on a command the library sends passes through
 * panel_send to FuzzPanel::take, which updates the panel's variables or leaves one pending answer
 * for panel_receive to hand back. A target queues frames, runs dispatch_queued and ends its input
 * with forget_outputs.
 */
#include "fuzz_support.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "Utilities/utils_dwin/dwin.h"
#include "app/app_main.h"
#include "app/app_multi_charger_main.h"
#include "app/display_scroller.h"
#include "charging/charger_manager.h"
#include "core/charger_start.h"
#include "records/iface_settings.h"
#include "records/run_record_writer.h"
#include "services/util_msg.h"
#include "storage/sqlite_db.h"
#include "support/korvane_fixture.h"
#include "support/test_databases.h"

kclock::time_point StepClock::steady_now() {
    std::lock_guard<std::mutex> lock(mutex_);
    return kclock::time_point(std::chrono::hours(1000) + elapsed_);
}

// Whole seconds only: after 1999 ms this clock has moved by 1 s, while steady_now shows all 1999
// ms.
std::time_t StepClock::wall_now() {
    std::lock_guard<std::mutex> lock(mutex_);
    // 2026-01-01 00:00:00 UTC and the time slept since.
    return 1767225600 + static_cast<std::time_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed_).count());
}

void StepClock::advance(std::chrono::milliseconds d) {
    std::lock_guard<std::mutex> lock(mutex_);
    elapsed_ += d;
}

void FuzzBoard::forget_commands() const { std::ofstream(dir_.file("commands.log"), std::ios::trunc); }

uint8_t FuzzReader::byte() {
    if (left_ == 0) return 0;
    --left_;
    return *data_++;
}

// With 3 bytes left, a request for 10 sets *got to 3 and empties the reader. Callers must go by
// *got, since the pointer is returned even when nothing is left to read.
const uint8_t* FuzzReader::bytes(size_t n, size_t* got) {
    const uint8_t* at = data_;
    *got = std::min(n, left_);
    data_ += *got;
    left_ -= *got;
    return at;
}

std::string FuzzReader::until(uint8_t end) {
    const uint8_t* stop = std::find(data_, data_ + left_, end);
    std::string out(data_, stop);
    // The end byte is consumed only if it was found: "ab", 0, "c" takes 3 bytes and returns "ab",
    // while a final "ab" takes 2.
    const size_t taken = static_cast<size_t>(stop - data_) + (stop < data_ + left_ ? 1 : 0);
    data_ += taken;
    left_ -= taken;
    return out;
}

std::string FuzzReader::rest() {
    std::string out(data_, data_ + left_);
    data_ += left_;
    left_ = 0;
    return out;
}

void fuzz_check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

DeviceList fuzz_cabinet() {
    DeviceList d = sample_cabinet();
    d.charger(31, "wmbcharger2", 6, 40, 1, 30);
    return d;
}

void FuzzPanel::reply(uint8_t cmd, uint16_t addr, uint8_t count, const std::vector<uint8_t>& data) {
    answered = true;
    if (forging) {
        answer = forged;
        forging = false;
        return;
    }
    // The length byte counts the command, two address bytes, the count and the data: a read of 2
    // words carries 4 data bytes, so it is 8.
    answer = {DWIN_FRAME_HEAD_H,
              DWIN_FRAME_HEAD_L,
              static_cast<uint8_t>(data.size() + 4),
              cmd,
              static_cast<uint8_t>(addr >> 8),
              static_cast<uint8_t>(addr),
              count};
    answer.insert(answer.end(), data.begin(), data.end());
}

void FuzzPanel::take(const uint8_t* f, uint16_t len) {
    if (len < 6 || f[0] != DWIN_FRAME_HEAD_H || f[1] != DWIN_FRAME_HEAD_L) return;
    const uint16_t addr = dwin_be16(f + 4);
    if (f[3] == DWIN_CMD_VAR_WRITE) {
        // A word is stored only if both its bytes lie within len: at len 9 the first word fits and
        // the odd ninth byte is ignored. The cast wraps addresses past 0xFFFF to 0, which keeps
        // the index inside memory.
        for (uint16_t i = 0; 6u + 2u * i + 1u < len; ++i)
            memory[static_cast<uint16_t>(addr + i)] = dwin_be16(f + 6 + 2 * i);
        // Runs after the loop, so the page number in the second word is already stored.
        if (addr == DWIN_SYS_PAGE_SWITCH && memory[DWIN_SYS_PAGE_SWITCH] == 0x5A01)
            memory[DWIN_SYS_PAGE_NOW] = memory[DWIN_SYS_PAGE_SWITCH + 1];
    } else if (f[3] == DWIN_CMD_VAR_READ && len >= 7) {
        std::vector<uint8_t> data;
        for (uint16_t i = 0; i < f[6]; ++i) {
            const uint16_t w = memory[static_cast<uint16_t>(addr + i)];
            data.push_back(static_cast<uint8_t>(w >> 8));
            data.push_back(static_cast<uint8_t>(w));
        }
        reply(DWIN_CMD_VAR_READ, addr, f[6], data);
    } else if (f[3] == DWIN_CMD_REG_READ && len >= 7) {
        reply(DWIN_CMD_REG_READ, addr, f[6], std::vector<uint8_t>(f[6], 0));
    }
}

namespace {

// The port's callbacks carry no context argument, so they find the panel here; it must be set
// before the library first sends.
FuzzPanel* g_panel = nullptr;

uint16_t panel_send(const uint8_t* data, uint16_t len) {
    g_panel->take(data, len);
    return len;
}

// The input answers at once or not at all, so the time-out is never waited for.
int panel_receive(uint8_t* dest, uint16_t* len, uint16_t capacity, uint32_t /*timeout_ms*/) {
    if (!g_panel->answered) return 2;
    // Clearing the flag lets each answer be received once; the next call reports none until
    // another read is answered.
    g_panel->answered = false;
    *len = static_cast<uint16_t>(std::min<size_t>(capacity, g_panel->answer.size()));
    std::memcpy(dest, g_panel->answer.data(), *len);
    return 0;
}

const dwin_port_ops kPanelPort{panel_send, panel_receive, nullptr, nullptr};

}  // namespace

FuzzPages::FuzzPages() {
    create_test_databases(databases.path(), true);
    SqliteDbHolder::Instance().Init(databases.path());
    iface_db_load_system();
    iface_db_load_backend();
    f.korvane->init_charge_drivers();
    // The channels as the charger thread configures them, their workers running; the
    // manager's timed passes are not needed here and would race the display thread's
    // stepping of the clock.
    std::array<ChargingPorts, kChannelCount> ports;
    for (int c = 0; c < kChannelCount; ++c) ports[static_cast<size_t>(c)] = f.korvane->charging_ports(c);
    manager = charger_start(f.korvane->run_records(), ports, make_display_scroller());

    g_panel = &panel;
    dwin_port_set(&kPanelPort);
    dwin_set_print_hook([](const std::string&) {});
    dwin_init();
    dwin_app_main();
}

void FuzzPages::dispatch_queued() {
    while (gDwinDisplay->queued() > 0) gDwinDisplay->dwin_ui_process_once();
}

void FuzzPages::forget_outputs() {
    f.io->clear();
    uint8_t block[512];
    unsigned len = 0;
    while (gUtilMsg->receive_message(block, sizeof block, len, 0) == 1) {
    }
    settle_records(*f.korvane);
}

void settle_records(Korvane& korvane) {
    fuzz_check(korvane.run_records().settle(kRecordsLand), "a run record did not land");
}
