#include "Utilities/utils_dwin/basic/dwin_trans.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "Utilities/utils_dwin/basic/dwin_adapt.h"
#include "Utilities/utils_dwin/basic/dwin_parse.h"

namespace {

constexpr size_t kFrameBuffer = 128;
constexpr size_t kReceiveArea = 64;  // the longest reply a read takes
constexpr size_t kHeldArea = 2048;   // what the link may hold: the reply and frames around it

void put_head(uint8_t* f, uint8_t len, uint8_t cmd, uint16_t addr) {
    f[0] = DWIN_FRAME_HEAD_H;
    f[1] = DWIN_FRAME_HEAD_L;
    f[2] = len;
    f[3] = cmd;
    f[4] = static_cast<uint8_t>(addr >> 8);
    f[5] = static_cast<uint8_t>(addr);
}

// One read: the request's command, address and count, and the data bytes its reply carries.
struct ReadRequest {
    uint8_t cmd;
    uint16_t addr;
    uint8_t count;
    size_t data_len;
};

// The frame at a is the reply asked for.
bool is_reply(const uint8_t* a, size_t len, const ReadRequest& r) {
    return len >= 7 + r.data_len && a[2] == r.data_len + 4 && a[3] == r.cmd && dwin_be16(a + 4) == r.addr &&
           a[6] == r.count;
}

// What a whole frame that came while a read waits is to that read.
enum class Heard : uint8_t {
    reply,    // the reply asked for
    damaged,  // a reply of the read's kind that is not the one asked for: the read has failed
    answer,   // the panel answering something else (a write acknowledgement)
    upload,   // the operator's input, for the dispatch; says nothing about the read
};

Heard classify(const uint8_t* f, size_t len, const ReadRequest& r) {
    const uint8_t cmd = len > 3 ? f[3] : 0;
    if (cmd == DWIN_CMD_VAR_READ && len >= 6 && dwin_be16(f + 4) != r.addr && dwin_parse_takes_input(dwin_be16(f + 4)))
        return Heard::upload;
    if (cmd != r.cmd) return Heard::answer;
    return len <= kReceiveArea && is_reply(f, len, r) ? Heard::reply : Heard::damaged;
}

// Waits for the reply to a request just sent and returns as soon as it has come, with its
// data bytes copied to dest. What the link holds is a run of whole frames. Write
// acknowledgements (the panel still answering earlier writes) and uploads (the operator's
// input, which the dispatch gets from the frame queue) are passed over, before the reply as
// after it. A reply of the read's kind for another address or count, or bytes that make no
// frame, is the reply damaged on the line: the read fails at once. Otherwise it fails once
// dwin_timing.answer_wait_ms have passed without the reply (or read_waits receive windows,
// whichever ends first); when nothing but uploads came meanwhile, the panel does not answer
// (it is off, or it started again and lost the request), and the link is told so.
bool wait_reply(const ReadRequest& r, void* dest) {
    using std::chrono::milliseconds;
    const uint32_t window = uint32_t{dwin_timing.recv_polls} * dwin_timing.recv_poll_ms + dwin_timing.read_wait_ms;
    const auto until = std::chrono::steady_clock::now() + milliseconds(dwin_timing.answer_wait_ms);
    uint8_t held[kHeldArea];
    bool answered = false;
    for (uint16_t waits = 0; waits < dwin_timing.read_waits;) {
        const auto left = std::chrono::duration_cast<milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        bool garbled = false;
        const uint16_t n =
            dwin_uart_recv(held, kHeldArea, std::min<uint32_t>(window, static_cast<uint32_t>(left.count())), &garbled);
        if (n == 0 && !garbled) {
            dwin_print("dwin_uart_recv rx_len:%d ---------------------------\r\n", n);
            ++waits;
            continue;
        }
        bool damaged = garbled;
        for (size_t pos = 0; pos + 3 <= n && held[pos] == DWIN_FRAME_HEAD_H && held[pos + 1] == DWIN_FRAME_HEAD_L;) {
            const size_t len = 3u + held[pos + 2];
            if (pos + len > n) break;
            const Heard heard = classify(held + pos, len, r);
            if (heard == Heard::reply) {
                std::memcpy(dest, held + pos + 7, r.data_len);
                return true;
            }
            damaged = damaged || heard == Heard::damaged;
            answered = answered || heard != Heard::upload;
            pos += len;
        }
        if (damaged) return false;  // the panel is there: no need to tell the link
    }
    if (!answered) dwin_uart_unanswered();
    return false;
}

// Sends the read request cmd for count units from addr and copies the data_len data bytes
// of the panel's reply to dest: 0, or 2 without a matching reply (dest is then untouched).
uint8_t read_exchange(uint8_t cmd, uint16_t addr, uint8_t count, size_t data_len, void* dest) {
    uint8_t request[kFrameBuffer] = {};
    put_head(request, 4, cmd, addr);
    request[6] = count;
    dwin_send_frame(request, 7);               // the answer is awaited whether or not this went out,
    if (!dwin_uart_ready()) return RET_ERROR;  // unless the panel is known to be away
    return wait_reply({cmd, addr, count, data_len}, dest) ? RET_EOK : RET_ERROR;
}

}  // namespace

uint8_t dwin_send_frame(const uint8_t* frame, uint16_t len) {
    for (uint16_t i = 0; i < dwin_timing.send_attempts; ++i) {
        if (dwin_uart_send(frame, len) >= len) return RET_EOK;
        if (!dwin_uart_ready()) return RET_ERROR;  // no panel: nothing to wait for
        dwin_delay(dwin_timing.send_retry_ms);
    }
    return RET_ERROR;
}

uint8_t dwin_var_write(uint16_t addr, const uint16_t* data, uint8_t count) {
    if (!DWIN_ASSERT(data != CC_NULL)) return RET_ERROR;
    for (uint8_t done = 0; done < count;) {
        const uint8_t n =
            static_cast<uint8_t>(count - done < DWIN_VAR_WRITE_MAX_WORDS ? count - done : DWIN_VAR_WRITE_MAX_WORDS);
        uint8_t frame[kFrameBuffer] = {};
        put_head(frame, static_cast<uint8_t>(2 * n + 3), DWIN_CMD_VAR_WRITE, static_cast<uint16_t>(addr + done));
        for (uint8_t i = 0; i < n; ++i) {
            frame[6 + 2 * i] = static_cast<uint8_t>(data[done + i] >> 8);
            frame[7 + 2 * i] = static_cast<uint8_t>(data[done + i]);
        }
        if (dwin_send_frame(frame, static_cast<uint16_t>(2 * n + 6)) != RET_EOK) return RET_ERROR;
        done = static_cast<uint8_t>(done + n);
    }
    return RET_EOK;
}

uint8_t dwin_var_read(uint16_t addr, void* data, uint8_t count) {
    if (!DWIN_ASSERT(data != CC_NULL)) return RET_ERROR;
    if (!DWIN_ASSERT(count <= DWIN_VAR_READ_MAX_WORDS)) return RET_ERROR;
    return read_exchange(DWIN_CMD_VAR_READ, addr, count, 2u * count, data);
}

uint8_t dwin_reg_write(uint16_t addr, const uint8_t* data, uint8_t count) {
    if (!DWIN_ASSERT(data != CC_NULL)) return RET_ERROR;
    if (!DWIN_ASSERT(count <= kFrameBuffer - 6)) return RET_ERROR;
    uint8_t frame[kFrameBuffer] = {};
    put_head(frame, static_cast<uint8_t>(count + 3), DWIN_CMD_REG_WRITE, addr);
    std::memcpy(frame + 6, data, count);
    return dwin_send_frame(frame, static_cast<uint16_t>(count + 6));
}

uint8_t dwin_reg_read(uint16_t addr, uint8_t* data, uint8_t count) {
    if (!DWIN_ASSERT(data != CC_NULL)) return RET_ERROR;
    if (!DWIN_ASSERT(count <= kReceiveArea - 7)) return RET_ERROR;
    return read_exchange(DWIN_CMD_REG_READ, addr, count, count, data);
}
