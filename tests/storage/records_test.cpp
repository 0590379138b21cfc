// Every table through its descriptor, on a real file: each column stores the value of its
// own field, NULL reals and times come back as NaN and not-a-date-time, blobs keep their
// size (fixed arrays their full size), and the values read back are the values written.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <cmath>
#include <limits>

#include "storage/schema.h"
#include "storage/sqlite_db.h"
#include "support/storage_fixture.h"

namespace {

enum class Kind { integer, real, time, text, blob };

// Only the start of the declaration is compared, case-sensitively, so words after the type do not
// matter. Whatever matches no prefix, such as varchar(20) or TEXT, counts as text, and so would a
// new SQL type not listed here.
Kind kind_of(const std::string& sql_type) {
    if (sql_type.rfind("INTEGER", 0) == 0) return Kind::integer;
    if (sql_type.rfind("REAL", 0) == 0) return Kind::real;
    if (sql_type.rfind("DATETIME", 0) == 0) return Kind::time;
    if (sql_type.rfind("BLOB", 0) == 0) return Kind::blob;
    return Kind::text;
}

// The first byte is the column number, so blobs of different columns differ: column 4 gives 04 00
// FF 7F. The zero in the middle would cut the value short if it were handled as a C string.
std::vector<unsigned char> blob_for(size_t i) { return {static_cast<unsigned char>(i), 0x00, 0xFF, 0x7F}; }

// A distinct value for column i, or NULL for the nullable kinds when `nulls` is set.
void bind_synthetic(SQLite::Statement& st, int index, size_t i, Kind kind, bool nulls) {
    switch (kind) {
        case Kind::integer:
            // Integers ignore `nulls`. Column 0 gets 100 and column 32 gets 132, so a value that
            // lands in a neighbouring column is noticed.
            st.bind(index, static_cast<int64_t>(100 + i));
            break;
        case Kind::real:
            // A quarter is exact in binary, so 7.25 for column 7 is the same number in a float and
            // in a double field.
            if (nulls)
                st.bind(index);
            else
                st.bind(index, static_cast<double>(i) + 0.25);
            break;
        case Kind::time:
            // The column number goes into the minutes: column 5 gives 08:15:09. This yields a
            // valid time up to column 49, which gives minute 59.
            if (nulls)
                st.bind(index);
            else
                st.bind(index, "2025-03-01 08:" + std::to_string(10 + i) + ":09");
            break;
        case Kind::text:
            // The quotes inside the text would break a statement that pasted values into its SQL
            // instead of binding them.
            st.bind(index, "text-" + std::to_string(i) + " 'quoted'");
            break;
        case Kind::blob: {
            if (nulls) {
                // The pointer must not be null: SQLite binds a null pointer as NULL, while a valid
                // pointer with length 0 gives an empty blob, which a NOT NULL column accepts.
                st.bind(index, "", 0);  // an empty blob
            } else {
                const auto b = blob_for(i);
                // The statement takes its own copy of the bytes, which is needed because `b` is
                // gone before the statement is stepped.
                st.bind(index, b.data(), static_cast<int>(b.size()));
            }
            break;
        }
    }
}

// A record built by the descriptor from a row of distinct synthetic values.
template <class R>
R synthetic_record(SQLite::Database& db, bool nulls) {
    const auto& t = storage::table_of<R>();
    // The constant fills result column 0, so placeholder i + 1 is also result column i + 1. Two
    // described columns give "SELECT 0,?,?".
    std::string sql = "SELECT 0";
    for (size_t i = 0; i < t.columns.size(); ++i) sql += ",?";
    SQLite::Statement st(db, sql);
    for (size_t i = 0; i < t.columns.size(); ++i)
        bind_synthetic(st, static_cast<int>(i + 1), i, kind_of(t.columns[i].sql_type), nulls);
    // The step comes before read_row, because result columns can be read only while the statement
    // stands on a row.
    EXPECT_TRUE(st.executeStep());
    return t.read_row(st);
}

// Checks the stored row column by column against the synthetic values.
template <class R>
void expect_stored(SQLite::Database& db, uint32_t id, bool nulls) {
    // Each column is fetched by name with its own query, independent of the order in select_all.
    // If the value for column 5 landed in column 6, the check there would find 105 where it
    // expects 106.
    const auto& t = storage::table_of<R>();
    for (size_t i = 0; i < t.columns.size(); ++i) {
        const auto& c = t.columns[i];
        SCOPED_TRACE(t.name + "." + c.name);
        // Identifiers cannot be bound as parameters, so they are put into the text, quoted because
        // a column may be called like an SQL keyword, such as key.
        SQLite::Statement st(db, "SELECT \"" + c.name + "\" FROM \"" + t.name + "\" WHERE id = ?");
        st.bind(1, static_cast<int64_t>(id));
        // A failed ASSERT leaves only this function; the test that called it goes on.
        ASSERT_TRUE(st.executeStep());
        const SQLite::Column v = st.getColumn(0);
        switch (kind_of(c.sql_type)) {
            case Kind::integer:
                EXPECT_EQ(v.getInt64(), static_cast<int64_t>(100 + i));
                break;
            case Kind::real:
                if (nulls)
                    EXPECT_TRUE(v.isNull());
                else
                    EXPECT_DOUBLE_EQ(v.getDouble(), static_cast<double>(i) + 0.25);
                break;
            case Kind::time:
                if (nulls)
                    EXPECT_TRUE(v.isNull());
                else
                    EXPECT_EQ(v.getString(), "2025-03-01 08:" + std::to_string(10 + i) + ":09");
                break;
            case Kind::text:
                EXPECT_EQ(v.getString(), "text-" + std::to_string(i) + " 'quoted'");
                break;
            case Kind::blob: {
                // An empty value passes the first check by its size alone. NULL has size 0 too, so
                // it is ruled out separately.
                ASSERT_TRUE(v.isBlob() || v.getBytes() == 0);
                ASSERT_FALSE(v.isNull());
                // SQLite returns a null pointer for an empty blob. With size 0 the range is still
                // valid and gives an empty vector.
                const auto* p = static_cast<const unsigned char*>(v.getBlob());
                std::vector<unsigned char> stored(p, p + v.getBytes());
                // For a 2048-byte array the expectation grows to the four given bytes and 2044
                // zeros, or to 2048 zeros in the round with empty blobs. A variable-size blob
                // needs no padding.
                std::vector<unsigned char> expected = nulls ? std::vector<unsigned char>{} : blob_for(i);
                // A fixed-size array is always stored whole: the given bytes, then zeros.
                if (stored.size() > expected.size()) expected.resize(stored.size(), 0);
                EXPECT_EQ(stored, expected);
                break;
            }
        }
    }
}

// The values a record binds, as text, to compare two records column by column.
template <class R>
std::vector<std::string> bound_values(SQLite::Database& db, const R& r) {
    // quote() turns each value into an SQL literal, so NULL, text and blobs stay distinct as
    // strings. A NaN is bound as NULL and compares equal here, whereas two NaN fields would never
    // be equal.
    const auto& t = storage::table_of<R>();
    std::string sql = "SELECT 0";
    for (size_t i = 0; i < t.columns.size(); ++i) sql += ",quote(?)";
    SQLite::Statement st(db, sql);
    t.bind_columns(st, r);
    EXPECT_TRUE(st.executeStep());
    std::vector<std::string> out;
    // Result column 0 is the constant, so the values start at 1.
    for (size_t i = 0; i < t.columns.size(); ++i) out.push_back(st.getColumn(static_cast<int>(i + 1)).getString());
    return out;
}

// The fixture is empty and only carries the record type. A new record joins the test by being
// added to AllRecords.
template <class R>
class RecordRoundTrip : public ::testing::Test {};

using AllRecords = ::testing::Types<wmb_setting, wmb_backend_event, wmb_dsg_event, wmb_cal_event, wmb_chg_event,
                                    wmb_ups_event, wmb_device_history, wmb_device_history_vector, wmb_data_management,
                                    wmb_device, wmb_cycle, qtxdevice_alert, qtxdevice_config, wmb_multi_chg>;
TYPED_TEST_SUITE(RecordRoundTrip, AllRecords);

TYPED_TEST(RecordRoundTrip, EveryColumnStoresItsFieldAndReadsBack) {
    using R = TypeParam;
    const auto& t = storage::table_of<R>();
    DatabaseFolder folder;
    // The descriptor names the file that holds its table; the other file does not have it.
    auto db = folder.open(t.file == storage::DbFile::history ? folder.history_file() : folder.main_file());
    // Both rounds insert into the same table, so the checks pick their row by the id just given
    // and not by position.
    for (bool nulls : {false, true}) {
        SCOPED_TRACE(nulls ? "NULL reals and times, empty blobs" : "values");
        R r = synthetic_record<R>(*db, nulls);
        SQLite::Statement insert(*db, t.insert_all);
        // The insert writes the new id into `r`, and the lookups below depend on it.
        t.insert(*db, insert, r);
        ASSERT_NE(r.*t.id, 0u);
        expect_stored<R>(*db, r.*t.id, nulls);

        SQLite::Statement select(*db, t.select_all + " WHERE id = ?");
        select.bind(1, static_cast<int64_t>(r.*t.id));
        ASSERT_TRUE(select.executeStep());
        const R back = t.read_row(select);
        EXPECT_EQ(back.*t.id, r.*t.id);
        EXPECT_EQ(bound_values(*db, back), bound_values(*db, r));
    }
}

}  // namespace

// Values at the edges of their field types survive the trip through the data-access layer.
TEST(RecordValues, EdgeValuesSurviveTheDataAccessLayer) {
    DatabaseFolder folder;
    Sqlite_db db;
    db.Init(folder.path());

    wmb_data_management run;
    run.dev_type = 255;
    // 4294967295 does not fit a signed 32-bit integer, so it has to pass through SQLite as a
    // 64-bit one.
    run.work_id = std::numeric_limits<uint32_t>::max();
    // 2^40 + 7 needs more than 32 bits; a value cut to 32 bits would come back as 7.
    run.test_time = (uint64_t(1) << 40) + 7;
    // The product wraps at 256, so byte 86 holds 258 - 256 = 2. The pattern contains zeros and
    // high bytes, and the whole array is compared.
    for (unsigned i = 0; i < kTemplateBlobSize; ++i) run.chg_tmp[i] = static_cast<unsigned char>(i * 3);
    run.begin_time = boost::posix_time::time_from_string("2025-03-01 08:05:09");
    db.ManageAddEvent(run);
    const auto back = db.ManageGetEvent(static_cast<int>(run.id));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->dev_type, 255);
    EXPECT_EQ(back->work_id, std::numeric_limits<uint32_t>::max());
    EXPECT_EQ(back->test_time, run.test_time);
    EXPECT_EQ(0, std::memcmp(back->chg_tmp, run.chg_tmp, kTemplateBlobSize));
    EXPECT_EQ(back->begin_time, run.begin_time);
    // over_time was never set, so it passes through NULL and has to come back as not-a-date-time.
    EXPECT_TRUE(back->over_time.is_not_a_date_time());

    wmb_setting s;
    s.env_temp_protect = -40;
    s.single_band = std::numeric_limits<uint32_t>::max();
    // Stored as NULL and read back as NaN. NaN is not equal to itself, hence the isnan check
    // below.
    s.vol_protect = std::numeric_limits<float>::quiet_NaN();
    s.cur_protect = 57.9f;
    db.SystemAddEvent(s);
    const auto sb = db.SystemGetEvent(static_cast<int>(s.id));
    ASSERT_TRUE(sb);
    EXPECT_EQ(sb->env_temp_protect, -40);
    EXPECT_EQ(sb->single_band, std::numeric_limits<uint32_t>::max());
    EXPECT_TRUE(std::isnan(sb->vol_protect));
    EXPECT_FLOAT_EQ(sb->cur_protect, 57.9f);

    qtxdevice_alert a;
    a.added_datetime = boost::posix_time::time_from_string("2025-03-01 08:05:09");
    // The alert goes in over a second connection to the same file. No transaction is open there,
    // so the insert commits at once and the data-access layer can see it.
    auto main = folder.open(folder.main_file());
    SQLite::Statement insert(*main, storage::table_of<qtxdevice_alert>().insert_all);
    storage::table_of<qtxdevice_alert>().insert(*main, insert, a);
    const auto alerts = db.AlertGetList(0, 1);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(*alerts[0]->added_datetime, *a.added_datetime);
    // An optional time that was never set comes back empty, not as an optional that holds
    // not-a-date-time.
    EXPECT_FALSE(alerts[0]->restore_datetime);
    EXPECT_EQ(alerts[0]->signal_index, 1);
}

TEST(RecordValues, SampleBlobsKeepTheirSize) {
    DatabaseFolder folder;
    Sqlite_db db;
    db.Init(folder.path());
    const unsigned char sample[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    db.HistoryVectorSaveData(10, 77, sample, 12);
    db.HistoryVectorSaveData(10, 78, nullptr, 0);
    db.HistorySaveData(10, 77, sample, 12);

    auto history = folder.open(folder.history_file());
    EXPECT_EQ(
        history->execAndGet("SELECT length(original_data) FROM wmb_device_history_vector WHERE work_id = 77").getInt(),
        12);
    // Type and length are joined so that one comparison checks both: empty text would give
    // "text0", and a NULL value would make the whole expression NULL.
    EXPECT_EQ(history
                  ->execAndGet("SELECT typeof(original_data) || length(original_data) FROM "
                               "wmb_device_history_vector WHERE work_id = 78")
                  .getString(),
              "blob0");
    // The row just saved is the only one in this table, so no condition is needed. Its 12 bytes
    // take up the full array.
    EXPECT_EQ(history->execAndGet("SELECT length(original_data) FROM wmb_device_history").getInt(), 2048);

    const auto page = db.HistoryVectorGetWorkIdList(77, 0, 10);
    ASSERT_EQ(page.size(), 1u);
    EXPECT_EQ(page[0]->original_data, std::vector<unsigned char>(sample, sample + 12));
    const auto full = db.HistoryGetWorkIdList(77, 0, 10);
    ASSERT_EQ(full.size(), 1u);
    EXPECT_EQ(0, std::memcmp(full[0]->original_data, sample, 12));
    // ASSERT stops at the first wrong byte; EXPECT could report up to 2036 of them.
    for (unsigned i = 12; i < kHistoryBlobSize; ++i) ASSERT_EQ(full[0]->original_data[i], 0) << i;
}
