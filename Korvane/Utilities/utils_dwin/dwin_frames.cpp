#include "Utilities/utils_dwin/dwin_frames.h"

#include "Utilities/utils_dwin/basic/dwin_trans.h"

size_t DwinFrameAssembler::feed(const uint8_t* data, size_t len, kclock::time_point now,
                                std::chrono::milliseconds max_age, const FrameSink& sink) {
    size_t dropped = 0;
    if (!pending_.empty() && now - pending_since_ > max_age) {
        dropped += pending_.size();
        pending_.clear();
    }
    const bool had_partial = !pending_.empty();
    if (data && len) pending_.insert(pending_.end(), data, data + len);

    const uint8_t* buf = pending_.data();
    const size_t size = pending_.size();
    size_t pos = 0;
    while (pos < size) {
        if (buf[pos] != DWIN_FRAME_HEAD_H || (pos + 1 < size && buf[pos + 1] != DWIN_FRAME_HEAD_L)) {
            ++pos;  // not a frame head: skip to the next one
            ++dropped;
            continue;
        }
        if (size - pos < 3) break;  // head without its length yet
        const size_t total = 3u + buf[pos + 2];
        if (buf[pos + 2] == 0) {  // a frame without a command is noise
            pos += 3;
            dropped += 3;
            continue;
        }
        if (size - pos < total) break;
        sink(buf + pos, total);
        pos += total;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pos));
    // A partial frame is as old as the chunk its first byte came in.
    if (!pending_.empty() && (!had_partial || pos > 0)) pending_since_ = now;
    return dropped;
}
