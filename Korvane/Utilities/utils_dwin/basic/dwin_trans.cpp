#include "Utilities/utils_dwin/basic/dwin_trans.h"

#include <cstring>

#include "Utilities/utils_dwin/basic/dwin_adapt.h"

namespace {

constexpr size_t kFrameBuffer = 128;
constexpr size_t kReceiveArea = 64;

void put_head(uint8_t* f, uint8_t len, uint8_t cmd, uint16_t addr) {
    f[0] = DWIN_FRAME_HEAD_H;
    f[1] = DWIN_FRAME_HEAD_L;
    f[2] = len;
    f[3] = cmd;
    f[4] = static_cast<uint8_t>(addr >> 8);
    f[5] = static_cast<uint8_t>(addr);
}

// Waits for what the panel answers to a request just sent. Write acknowledgements at the
// front are skipped, and a chunk of nothing but acknowledgements does not end the wait.
// Returns the offset of the answer in area and its length in *len; false without an answer.
bool wait_answer(uint8_t* area, size_t* offset, size_t* len) {
    for (uint16_t i = 0; i < dwin_timing.read_waits; ++i) {
        const uint16_t n = dwin_uart_recv(area, kReceiveArea);
        if (n == 0) {
            dwin_print("dwin_uart_recv rx_len:%d ---------------------------\r\n", n);
            dwin_delay(dwin_timing.read_wait_ms);
            continue;
        }
        size_t pos = 0;
        while (n - pos >= sizeof DWIN_WRITE_ACK && std::memcmp(area + pos, DWIN_WRITE_ACK, sizeof DWIN_WRITE_ACK) == 0)
            pos += sizeof DWIN_WRITE_ACK;
        if (pos == n) continue;
        *offset = pos;
        *len = n - pos;
        return true;
    }
    return false;
}

// The answer is the reply of cmd for addr with the count byte count and data_len data bytes.
bool is_reply(const uint8_t* a, size_t len, uint8_t cmd, uint16_t addr, uint8_t count, size_t data_len) {
    return len >= 7 + data_len && a[2] == data_len + 4 && a[3] == cmd && dwin_be16(a + 4) == addr && a[6] == count;
}

// Sends the read request cmd for count units from addr and copies the data_len data bytes
// of the panel's reply to dest: 0, or 2 without a matching reply (dest is then untouched).
uint8_t read_exchange(uint8_t cmd, uint16_t addr, uint8_t count, size_t data_len, void* dest) {
    uint8_t request[kFrameBuffer] = {};
    put_head(request, 4, cmd, addr);
    request[6] = count;
    dwin_send_frame(request, 7);  // the answer is awaited whether or not this went out

    uint8_t area[kReceiveArea] = {};
    size_t offset = 0, len = 0;
    if (!wait_answer(area, &offset, &len)) return RET_ERROR;
    if (!is_reply(area + offset, len, cmd, addr, count, data_len)) return RET_ERROR;
    std::memcpy(dest, area + offset + 7, data_len);
    return RET_EOK;
}

}  // namespace

uint8_t dwin_send_frame(const uint8_t* frame, uint16_t len) {
    for (uint16_t i = 0; i < dwin_timing.send_attempts; ++i) {
        if (dwin_uart_send(frame, len) >= len) return RET_EOK;
        dwin_delay(dwin_timing.send_retry_ms);
    }
    return RET_ERROR;
}

uint8_t dwin_var_write(uint16_t addr, const uint16_t* data, uint8_t count) {
    if (!DWIN_ASSERT(data != CC_NULL)) return RET_ERROR;
    for (uint8_t done = 0; done < count;) {
        const uint8_t n = static_cast<uint8_t>(count - done < DWIN_VAR_WRITE_MAX_WORDS ? count - done
                                                                                     : DWIN_VAR_WRITE_MAX_WORDS);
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
