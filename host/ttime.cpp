/*
 * Copies a Boost time field by field into a ttime_t, dropping fractions of a second.
 */
#include <boost/date_time/posix_time/posix_time.hpp>

#include "qtx/device.h"

__attribute__((visibility("default"))) ttime_t get_ttime(const boost::posix_time::ptime& t) {
    ttime_t r{};
    // Special values such as not_a_date_time have no calendar fields to read, so they yield the
    // all-zero result.
    if (t.is_special()) return r;
    const auto d = t.date();
    const auto tod = t.time_of_day();
    r.year = static_cast<uint16_t>(d.year());
    r.month = static_cast<uint8_t>(d.month());
    r.day = static_cast<uint8_t>(d.day());
    r.hour = static_cast<uint8_t>(tod.hours());
    r.minute = static_cast<uint8_t>(tod.minutes());
    r.second = static_cast<uint8_t>(tod.seconds());
    return r;
}
