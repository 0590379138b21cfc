// How each kind of record field is written to and read from an SQLite column: integers as
// integers of their value, floats as reals (NaN as NULL and back), times as local text
// "YYYY-MM-DD HH:MM:SS" (NULL for not-a-date-time), byte arrays and vectors as blobs.
#pragma once

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>

#include <boost/date_time/posix_time/ptime.hpp>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "storage/records.h"

namespace storage {

// An error of the database layer itself (as opposed to any other failure inside an
// operation): a handle that is not open, a row that is not there, a column value that
// cannot be read back.
class database_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "YYYY-MM-DD HH:MM:SS" with ".fraction" when the time has one. Throws database_error for
// plus or minus infinity; not-a-date-time has no text (callers store NULL).
std::string time_to_text(const boost::posix_time::ptime& t);
// The reverse; throws database_error for text not in that form.
boost::posix_time::ptime time_from_text(std::string_view text);
// The local wall time now, whole seconds, from the plug-in clock.
boost::posix_time::ptime local_time_now();

template <class T>
constexpr bool is_integer_field = std::is_integral<T>::value && !std::is_same<T, bool>::value;

template <class T, std::enable_if_t<is_integer_field<T>, int> = 0>
void bind_field(SQLite::Statement& st, int index, T value) {
    st.bind(index, static_cast<int64_t>(value));
}
void bind_field(SQLite::Statement& st, int index, float value);
void bind_field(SQLite::Statement& st, int index, const std::string& value);
void bind_field(SQLite::Statement& st, int index, const boost::posix_time::ptime& value);
void bind_field(SQLite::Statement& st, int index, const nullable_ptime& value);
void bind_field(SQLite::Statement& st, int index, const std::vector<unsigned char>& value);
void bind_blob(SQLite::Statement& st, int index, const unsigned char* data, size_t size);
template <size_t N>
void bind_field(SQLite::Statement& st, int index, const unsigned char (&value)[N]) {
    bind_blob(st, index, value, N);
}

template <class T, std::enable_if_t<is_integer_field<T>, int> = 0>
void read_field(const SQLite::Column& c, T& out) {
    out = static_cast<T>(c.getInt64());
}
void read_field(const SQLite::Column& c, float& out);
void read_field(const SQLite::Column& c, std::string& out);
void read_field(const SQLite::Column& c, boost::posix_time::ptime& out);
void read_field(const SQLite::Column& c, nullable_ptime& out);
void read_field(const SQLite::Column& c, std::vector<unsigned char>& out);
// Copies at most size bytes of the blob; NULL clears the array.
void read_blob(const SQLite::Column& c, unsigned char* out, size_t size);
template <size_t N>
void read_field(const SQLite::Column& c, unsigned char (&out)[N]) {
    read_blob(c, out, N);
}

// The SQL type a field kind gets unless its table names another.
template <class T>
const char* default_sql_type() {
    if constexpr (is_integer_field<T>)
        return "INTEGER NOT NULL";
    else if constexpr (std::is_same<T, float>::value)
        return "REAL NULL";
    else if constexpr (std::is_same<T, boost::posix_time::ptime>::value || std::is_same<T, nullable_ptime>::value)
        return "DATETIME NULL";
    else if constexpr (std::is_same<T, std::string>::value)
        return "TEXT NOT NULL";
    else
        return "BLOB NOT NULL";
}

}  // namespace storage
