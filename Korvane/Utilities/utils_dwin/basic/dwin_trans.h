// DGUS-II frames and the two exchanges every widget is built from: the variable write and
// the variable read. Frames are 5A A5, a length byte (the bytes after it), a command and its
// data, multi-byte fields big-endian, no checksum.
#pragma once

#include <cstdint>

constexpr uint8_t DWIN_FRAME_HEAD_H = 0x5A;
constexpr uint8_t DWIN_FRAME_HEAD_L = 0xA5;
constexpr uint16_t DWIN_FRAME_HEAD = 0x5AA5;

constexpr uint8_t DWIN_CMD_REG_WRITE = 0x80;
constexpr uint8_t DWIN_CMD_REG_READ = 0x81;
constexpr uint8_t DWIN_CMD_VAR_WRITE = 0x82;
constexpr uint8_t DWIN_CMD_VAR_READ = 0x83;

// The panel's acknowledgement of a variable write ("OK").
constexpr uint8_t DWIN_WRITE_ACK[] = {DWIN_FRAME_HEAD_H, DWIN_FRAME_HEAD_L, 0x03, DWIN_CMD_VAR_WRITE, 0x4F, 0x4B};

constexpr uint8_t RET_EOK = 0;
constexpr uint8_t RET_ERROR = 2;

constexpr uint8_t DWIN_VAR_WRITE_MAX_WORDS = 61;  // words in one write frame (128 bytes)
constexpr uint8_t DWIN_VAR_READ_MAX_WORDS = 28;   // words whose reply fits the 64-byte receive area
constexpr uint16_t DWIN_USER_VP_BASE = 0x1000;    // first user variable; below it the panel's own

// Writes count host words from addr on, each high byte first; more than 61 words go out as
// consecutive frames. 0 when every frame was handed to the link, 2 otherwise.
uint8_t dwin_var_write(uint16_t addr, const uint16_t* data, uint8_t count);
// Reads count words from addr; on 0 the destination holds 2 x count bytes in panel
// (big-endian) order, on 2 it is untouched.
uint8_t dwin_var_read(uint16_t addr, void* data, uint8_t count);

uint8_t dwin_reg_write(uint16_t addr, const uint8_t* data, uint8_t count);
uint8_t dwin_reg_read(uint16_t addr, uint8_t* data, uint8_t count);

// Sends a whole frame with the write's retry rule; 0 at the first complete send, 2 otherwise
// (at once while the panel is known to be away).
uint8_t dwin_send_frame(const uint8_t* frame, uint16_t len);

// Big-endian word of two panel bytes.
inline uint16_t dwin_be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
