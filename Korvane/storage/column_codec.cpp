#include "storage/column_codec.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "base/clock.h"
#include "base/escaped_text.h"

namespace storage {

namespace pt = boost::posix_time;

// Boost's extended ISO form has a 'T' between date and time, so 2024-03-05T14:07:09 becomes
// 2024-03-05 14:07:09. Special values are refused first because Boost would print them as words,
// which time_from_text rejects.
std::string time_to_text(const pt::ptime& t) {
    if (t.is_infinity()) throw database_error("an infinite time cannot be stored");
    if (t.is_not_a_date_time()) throw database_error("not-a-date-time has no text form");
    std::string text = pt::to_iso_extended_string(t);
    const size_t sep = text.find('T');
    if (sep != std::string::npos) text[sep] = ' ';
    return text;
}

pt::ptime time_from_text(std::string_view text) {
    // Exactly "YYYY-MM-DD HH:MM:SS", optionally followed by "." and digits.
    static const char kShape[] = "dddd-dd-dd dd:dd:dd";
    const size_t n = sizeof kShape - 1;
    bool ok = text.size() >= n;
    for (size_t i = 0; ok && i < n; ++i)
        ok = kShape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(text[i])) != 0 : text[i] == kShape[i];
    if (ok && text.size() > n) {
        ok = text[n] == '.' && text.size() > n + 1;
        for (size_t i = n + 1; ok && i < text.size(); ++i) ok = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
    }
    // The stored text goes into the message escaped: it reaches log and console lines.
    if (!ok) throw database_error("invalid time text '" + escaped_text(text) + "'");
    // The digits are read here rather than by the library's text parser, which costs more
    // than the rest of reading a sample row; the date and time types still check the ranges.
    auto number = [&](size_t at, size_t digits) {
        long v = 0;
        for (size_t i = 0; i < digits; ++i) v = v * 10 + (text[at + i] - '0');
        return v;
    };
    long micro = 0;  // the fraction to microseconds, further digits cut off
    for (size_t i = 0; i < 6; ++i) micro = micro * 10 + (n + 1 + i < text.size() ? text[n + 1 + i] - '0' : 0);
    try {
        const boost::gregorian::date day(static_cast<unsigned short>(number(0, 4)),
                                         static_cast<unsigned short>(number(5, 2)),
                                         static_cast<unsigned short>(number(8, 2)));
        const auto ticks = micro * (pt::time_duration::ticks_per_second() / 1000000);
        return pt::ptime(day, pt::time_duration(number(11, 2), number(14, 2), number(17, 2), ticks));
    } catch (const std::exception& e) {
        throw database_error("invalid time text '" + escaped_text(text) + "': " + e.what());
    }
}

pt::ptime local_time_now() { return pt::ptime_from_tm(kclock::local_tm(kclock::wall_now())); }

void bind_field(SQLite::Statement& st, int index, float value) {
    if (std::isnan(value))
        st.bind(index);
    else
        st.bind(index, static_cast<double>(value));
}

void bind_field(SQLite::Statement& st, int index, const std::string& value) { st.bind(index, value); }

void bind_field(SQLite::Statement& st, int index, const pt::ptime& value) {
    if (value.is_not_a_date_time())
        st.bind(index);
    else
        st.bind(index, time_to_text(value));
}

// An empty optional and a contained not-a-date-time both become NULL, which read_field returns as
// none.
void bind_field(SQLite::Statement& st, int index, const nullable_ptime& value) {
    if (!value)
        st.bind(index);
    else
        bind_field(st, index, *value);
}

void bind_blob(SQLite::Statement& st, int index, const unsigned char* data, size_t size) {
    // A null pointer would store NULL in a NOT NULL column; an empty blob needs a real one.
    static const unsigned char kEmpty = 0;
    if (size > static_cast<size_t>(std::numeric_limits<int>::max())) throw std::length_error("blob too large");
    st.bind(index, size ? static_cast<const void*>(data) : &kEmpty, static_cast<int>(size));
}

void bind_field(SQLite::Statement& st, int index, const std::vector<unsigned char>& value) {
    bind_blob(st, index, value.data(), value.size());
}

void read_field(const SQLite::Column& c, float& out) {
    out = c.isNull() ? std::numeric_limits<float>::quiet_NaN() : static_cast<float>(c.getDouble());
}

void read_field(const SQLite::Column& c, std::string& out) { out = c.getString(); }

void read_field(const SQLite::Column& c, pt::ptime& out) {
    out = c.isNull() ? pt::ptime(pt::not_a_date_time) : time_from_text(c.getString());
}

void read_field(const SQLite::Column& c, nullable_ptime& out) {
    if (c.isNull())
        out = boost::none;
    else
        out = time_from_text(c.getString());
}

void read_field(const SQLite::Column& c, std::vector<unsigned char>& out) {
    // The pointer is fetched before the byte count because fetching may convert the value and
    // change its length. A null pointer gives an empty range and so an empty vector.
    const auto* p = static_cast<const unsigned char*>(c.getBlob());
    const int size = c.getBytes();
    out.assign(p, p + (p && size > 0 ? size : 0));
}

void read_blob(const SQLite::Column& c, unsigned char* out, size_t size) {
    // Clearing first leaves zeros behind a short blob: 100 bytes read into a 128-byte array leave
    // the last 28 zero. A longer blob is cut to size.
    std::memset(out, 0, size);
    if (c.isNull()) return;
    const auto* p = static_cast<const unsigned char*>(c.getBlob());
    const int bytes = c.getBytes();
    if (p && bytes > 0) std::memcpy(out, p, std::min(size, static_cast<size_t>(bytes)));
}

}  // namespace storage
