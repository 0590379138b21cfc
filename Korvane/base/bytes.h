// Little-endian field access for device frames and records.
#pragma once

#include <cstdint>
#include <cstring>

// Builds and splits values one byte at a time, so neither the host's byte order nor the alignment
// of p matters: bytes 34 12 read as 0x1234. Floats travel as their bit pattern through the 32-bit
// functions. Nothing checks lengths; the caller provides 2 or 4 bytes at p.
inline uint16_t read_u16_le(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline uint32_t read_u32_le(const unsigned char* p) {
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would
    // reach the sign bit.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

inline float read_f32_le(const unsigned char* p) {
    uint32_t bits = read_u32_le(p);
    float f;
    // memcpy carries the bits over unchanged, where a pointer cast would break the aliasing rules.
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

inline void write_u16_le(unsigned char* p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v & 0xFF);
    p[1] = static_cast<unsigned char>(v >> 8);
}

inline void write_u32_le(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
}

inline void write_f32_le(unsigned char* p, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    write_u32_le(p, bits);
}
