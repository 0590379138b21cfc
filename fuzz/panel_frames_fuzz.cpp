// Bytes from the touch panel through the display link's frame cutter, its queue and the
// display loop's dispatch to the real pages, as dwin_app_main creates them on a controller
// with its three channels configured from the stored templates.
//
// Input: one byte for the page the panel shows first (as if the operator had opened it),
// then pieces, each a length byte and that many bytes (at most 127): a serial chunk, the
// bytes that one read of the port delivers; or, when the length byte's top bit is set, what
// the panel answers to the library's next read instead of its true reply.
// The widget library reaches the panel through a port installed with dwin_port_set: a
// panel in this process that keeps the variables written to it, switches pages on a write
// of 0x0084 and answers every read from its variables (the shown page at 0x0014).
#include <cstring>
#include <memory>
#include <vector>

#include "Utilities/utils_dwin/dwin.h"
#include "Utilities/utils_dwin/dwin_frames.h"
#include "app/app_main.h"
#include "charging/charger_manager.h"
#include "core/charger_start.h"
#include "fuzz_support.h"
#include "records/iface_settings.h"
#include "services/util_msg.h"
#include "storage/sqlite_db.h"
#include "support/korvane_fixture.h"
#include "support/test_databases.h"

namespace {

constexpr int kForgetCommandsEvery = 4096;  // inputs between clears of the command log

constexpr uint8_t kAnswerPiece = 0x80;  // length byte of a piece that is the panel's answer

// The panel's variable memory and the one answer it holds for the link.
struct Panel {
    std::vector<uint16_t> memory = std::vector<uint16_t>(0x10000, 0);
    std::vector<uint8_t> answer;
    bool answered = false;
    std::vector<uint8_t> forged;  // the input's answer to the next read
    bool forging = false;

    void reply(uint8_t cmd, uint16_t addr, uint8_t count, const std::vector<uint8_t>& data) {
        answered = true;
        if (forging) {
            answer = forged;
            forging = false;
            return;
        }
        answer = {DWIN_FRAME_HEAD_H,
                  DWIN_FRAME_HEAD_L,
                  static_cast<uint8_t>(data.size() + 4),
                  cmd,
                  static_cast<uint8_t>(addr >> 8),
                  static_cast<uint8_t>(addr),
                  count};
        answer.insert(answer.end(), data.begin(), data.end());
    }

    void take(const uint8_t* f, uint16_t len) {
        if (len < 6 || f[0] != DWIN_FRAME_HEAD_H || f[1] != DWIN_FRAME_HEAD_L) return;
        const uint16_t addr = dwin_be16(f + 4);
        if (f[3] == DWIN_CMD_VAR_WRITE) {
            for (uint16_t i = 0; 6u + 2u * i + 1u < len; ++i)
                memory[static_cast<uint16_t>(addr + i)] = dwin_be16(f + 6 + 2 * i);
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
};

Panel* g_panel = nullptr;

uint16_t panel_send(const uint8_t* data, uint16_t len) {
    g_panel->take(data, len);
    return len;
}

// The input answers at once or not at all, so the time-out is never waited for.
int panel_receive(uint8_t* dest, uint16_t* len, uint16_t capacity, uint32_t /*timeout_ms*/) {
    if (!g_panel->answered) return 2;
    g_panel->answered = false;
    *len = static_cast<uint16_t>(std::min<size_t>(capacity, g_panel->answer.size()));
    std::memcpy(dest, g_panel->answer.data(), *len);
    return 0;
}

const dwin_port_ops kPanelPort{panel_send, panel_receive, nullptr, nullptr};

struct Harness {
    StepClock clock;
    FuzzBoard board;
    KorvaneFixture f{fuzz_cabinet()};
    TempDir databases;
    Panel panel;
    std::shared_ptr<ChargerManager> manager;

    Harness() {
        create_test_databases(databases.path(), true);
        SqliteDbHolder::Instance().Init(databases.path());
        iface_db_load_system();
        iface_db_load_backend();
        f.korvane->init_charge_drivers();
        // The channels as the charger thread configures them; the manager's threads are not
        // needed here and would race the display thread's stepping of the clock.
        manager = charger_start();
        manager->stopSystem();

        g_panel = &panel;
        dwin_port_set(&kPanelPort);
        dwin_set_print_hook([](const std::string&) {});
        dwin_init();
        dwin_app_main();
    }

    void dispatch_queued() {
        while (gDwinDisplay->queued() > 0) gDwinDisplay->dwin_ui_process_once();
    }

    // What the pages sent to the process thread and the devices: nobody here takes it.
    void forget_outputs() {
        f.io->clear();
        uint8_t block[512];
        unsigned len = 0;
        while (gUtilMsg->receive_message(block, sizeof block, len, 0) == 1) {
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Harness& h = *new Harness;
    static int inputs = 0;
    if (++inputs % kForgetCommandsEvery == 0) h.board.forget_commands();

    FuzzReader in(data, size);
    dwin_run(static_cast<uint16_t>(in.byte() % PAGE_COUNT));
    DwinFrameAssembler cutter;
    while (!in.empty()) {
        const uint8_t head = in.byte();
        size_t length = 0;
        const uint8_t* chunk = in.bytes(head & ~kAnswerPiece, &length);
        if (head & kAnswerPiece) {
            h.panel.forged.assign(chunk, chunk + length);
            h.panel.forging = true;
            continue;
        }
        cutter.feed(
            chunk, length, kclock::steady_now(), std::chrono::milliseconds(dwin_timing.partial_frame_ms),
            [](const uint8_t* frame, size_t len) { gDwinDisplay->dwin_hw_send(frame, static_cast<uint16_t>(len)); });
        h.dispatch_queued();
    }
    h.panel.forging = false;
    h.forget_outputs();
    return 0;
}
