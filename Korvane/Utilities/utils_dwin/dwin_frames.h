// Cuts the byte stream from the panel into DGUS-II frames (5A A5, length, command, data) by
// their length byte: several frames in one chunk come out one by one, a frame split over
// chunks is joined, and bytes that do not start a frame are skipped up to the next head.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/clock.h"

class DwinFrameAssembler {
public:
    using FrameSink = std::function<void(const uint8_t* frame, size_t len)>;

    // Adds one received chunk and hands each whole frame to sink, oldest first. A partial
    // frame left from earlier chunks is dropped first when its first byte came more than
    // max_age before now. Returns the number of bytes dropped (stale partial and skipped).
    size_t feed(const uint8_t* data, size_t len, kclock::time_point now, std::chrono::milliseconds max_age,
                const FrameSink& sink);

    // Bytes of an incomplete frame waiting for the rest.
    size_t pending() const { return pending_.size(); }

private:
    std::vector<uint8_t> pending_;
    kclock::time_point pending_since_{};
};
