// An asynchronous timer on the plug-in's clock: its expiry is read from kclock's steady time,
// so that a test which steps its clock steps the timer too.
#pragma once

#include <boost/asio/basic_waitable_timer.hpp>
#include <chrono>

#include "base/clock.h"

namespace kclock {

struct asio_clock {
    using duration = steady_clock::duration;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<asio_clock, duration>;
    static constexpr bool is_steady = true;
    static time_point now() { return time_point(steady_now().time_since_epoch()); }
};

// How long the I/O context may block for a timer: never longer than the clock's slice.
struct asio_wait_traits {
    static asio_clock::duration to_wait_duration(const asio_clock::duration& d) {
        if (d <= asio_clock::duration::zero()) return asio_clock::duration::zero();
        return std::chrono::duration_cast<asio_clock::duration>(wait_slice(d));
    }
    static asio_clock::duration to_wait_duration(const asio_clock::time_point& t) {
        const asio_clock::time_point now = asio_clock::now();
        return t <= now ? asio_clock::duration::zero() : to_wait_duration(t - now);
    }
};

using timer = boost::asio::basic_waitable_timer<asio_clock, asio_wait_traits>;

}  // namespace kclock
