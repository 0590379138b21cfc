// Bytes from the touch panel through the display link's frame cutter, its queue and the
// display loop's dispatch to the real pages, as dwin_app_main creates them on a controller
// with its three channels configured from the stored templates.
//
// Input: one byte for the page the panel shows first (as if the operator had opened it),
// then pieces, each a length byte and that many bytes (at most 127): a serial chunk, the
// bytes that one read of the port delivers; or, when the length byte's top bit is set, what
// the panel answers to the library's next read instead of its true reply.
// The pages and the panel are the shared FuzzPages (fuzz_support.h).

#include "Utilities/utils_dwin/dwin.h"
#include "Utilities/utils_dwin/dwin_frames.h"
#include "app/app_main.h"
#include "fuzz_support.h"

namespace {

constexpr int kForgetCommandsEvery = 4096;  // inputs between clears of the command log

constexpr uint8_t kAnswerPiece = 0x80;  // length byte of a piece that is the panel's answer

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzPages& h = *new FuzzPages;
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
