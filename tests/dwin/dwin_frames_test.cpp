// Cutting the panel's byte stream into frames.
#include "Utilities/utils_dwin/dwin_frames.h"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;
using std::chrono::milliseconds;

// at_ms counts from the case's start, not from the previous chunk: 0, 60 and 120 put the last
// chunk 120 ms after the first.
struct Chunk {
    int at_ms;
    Bytes bytes;
};

struct Case {
    const char* why;
    std::vector<Chunk> chunks;
    std::vector<Bytes> frames;
    // Bytes still held after the last chunk, such as 2 when a new head has come without the rest
    // of its frame.
    size_t pending;
};

// The third byte counts what follows it, so a frame spans that value plus 3 bytes: 0x06 gives the
// 9 bytes here, 0x03 the 6 of kAck.
const Bytes kKey = {0x5A, 0xA5, 0x06, 0x83, 0x51, 0xFF, 0x01, 0x00, 0x03};
const Bytes kAck = {0x5A, 0xA5, 0x03, 0x82, 0x4F, 0x4B};

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Takes the half-open range [from, to) and checks no bounds, so to must not exceed the size.
Bytes slice(const Bytes& b, size_t from, size_t to) { return Bytes(b.begin() + from, b.begin() + to); }

TEST(DwinFrameAssembler, CutsJoinsAndDrops) {
    const std::vector<Case> cases = {
        {"one frame", {{0, kKey}}, {kKey}, 0},
        {"glued frames come out one by one", {{0, cat({kAck, kKey, kAck})}}, {kAck, kKey, kAck}, 0},
        {"a split frame is joined", {{0, slice(kKey, 0, 4)}, {30, slice(kKey, 4, 9)}}, {kKey}, 0},
        {"split inside the head", {{0, slice(kKey, 0, 1)}, {1, slice(kKey, 1, 9)}}, {kKey}, 0},
        {"a partial exactly 100 ms old is kept", {{0, slice(kKey, 0, 5)}, {100, slice(kKey, 5, 9)}}, {kKey}, 0},
        {"a partial older than 100 ms is dropped",
         {{0, slice(kKey, 0, 5)}, {101, cat({slice(kKey, 5, 9), kAck})}},
         {kAck},
         0},
        {"the age counts from the partial's first byte",
         {{0, slice(kKey, 0, 3)}, {60, slice(kKey, 3, 6)}, {120, slice(kKey, 6, 9)}},
         {},
         0},
        {"noise before a head is skipped", {{0, cat({{0x00, 0x5A, 0x11}, kKey})}}, {kKey}, 0},
        {"a frame completing a partial then a new partial",
         {{0, slice(kKey, 0, 4)}, {10, cat({slice(kKey, 4, 9), slice(kAck, 0, 2)})}},
         {kKey},
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // A new assembler for each case keeps a held partial out of the next one. In the 120 ms
        // case the first six bytes are dropped for their age, and the last three, 01 00 03, hold
        // no 0x5A to start a frame, so nothing is pending.
        DwinFrameAssembler a;
        std::vector<Bytes> out;
        const kclock::time_point t0{std::chrono::hours(1)};
        for (const auto& ch : c.chunks)
            a.feed(ch.bytes.data(), ch.bytes.size(), t0 + milliseconds(ch.at_ms), milliseconds(100),
                   [&](const uint8_t* f, size_t n) { out.emplace_back(f, f + n); });
        EXPECT_EQ(out, c.frames);
        EXPECT_EQ(a.pending(), c.pending);
    }
}

}  // namespace
