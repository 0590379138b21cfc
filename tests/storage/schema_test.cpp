// The on-disk form: the tables the host and the plug-in share, and the text form of times.
#include "storage/schema.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "schema_ddl.h"
#include "storage/column_codec.h"
#include "support/storage_fixture.h"
#include "support/temp_dir.h"

namespace pt = boost::posix_time;

namespace {

struct ColumnInfo {
    std::string name;
    std::string type;
    bool not_null;
};

std::vector<ColumnInfo> columns_of(SQLite::Database& db, const std::string& table) {
    std::vector<ColumnInfo> out;
    SQLite::Statement st(db, "PRAGMA table_info(\"" + table + "\")");
    while (st.executeStep())
        out.push_back({st.getColumn(1).getString(), st.getColumn(2).getString(), st.getColumn(3).getInt() != 0});
    return out;
}

}  // namespace

TEST(Schema, EveryTableHasItsColumnsInTheFileItBelongsTo) {
    // The counts include the id column. A column added to or removed from a shared table has to be
    // changed here as well.
    struct Case {
        const char* table;
        bool history;
        size_t columns;
    };
    const Case cases[] = {
        {"wmb_setting", true, 27},
        {"wmb_backend_event", true, 33},
        {"wmb_dsg_event", true, 19},
        {"wmb_cal_event", true, 14},
        {"wmb_chg_event", true, 18},
        {"wmb_ups_event", true, 24},
        {"wmb_device_history", true, 5},
        {"wmb_device_history_vector", true, 5},
        {"wmb_data_management", true, 17},
        {"device", false, 21},
        {"wmb_cycle", true, 4},
        {"alert", false, 13},
        {"config", false, 3},
        {"wmb_multi_chg", true, 19},
    };
    DatabaseFolder folder;
    auto history = folder.open(folder.history_file());
    auto main = folder.open(folder.main_file());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        auto cols = columns_of(c.history ? *history : *main, c.table);
        // This has to be an ASSERT: for a missing table `cols` is empty and cols[0] below would
        // read past its end.
        ASSERT_EQ(cols.size(), c.columns);
        EXPECT_EQ(cols[0].name, "id");
        // Each table may exist in one file only.
        EXPECT_TRUE((c.history ? *main : *history).tableExists(c.table) == false);
    }
}

TEST(Schema, ColumnTypesFollowTheFieldKinds) {
    // SQLite keeps a declared type as written, so the text is compared exactly. It does not
    // enforce the length in varchar(20); that number is only part of the declared form.
    struct Case {
        const char* table;
        const char* column;
        const char* type;
        bool not_null;
    };
    const Case cases[] = {
        {"wmb_setting", "id", "INTEGER", true},
        {"wmb_setting", "vol_protect", "REAL", false},
        {"wmb_setting", "EventTime", "DATETIME", false},
        {"wmb_setting", "wifi_pwd", "varchar(20)", true},
        {"device", "extra_para", "varchar(500)", true},
        {"device", "threshold_setting", "TEXT", true},
        {"device", "device_id", "varchar(5)", true},
        {"wmb_device_history", "original_data", "BLOB", true},
        {"alert", "upload_restore_datetime", "DATETIME", false},
        {"config", "key", "varchar(30)", true},
        {"wmb_multi_chg", "bat_group_id", "varchar(16)", true},
        {"wmb_data_management", "test_time", "INTEGER", true},
    };
    DatabaseFolder folder;
    auto history = folder.open(folder.history_file());
    auto main = folder.open(folder.main_file());
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.table) + "." + c.column);
        // A table found in neither file falls through to the main one, where the column list is
        // empty and `found` stays false.
        auto& db = history->tableExists(c.table) ? *history : *main;
        // Without this flag a missing column would pass, since the loop would then compare
        // nothing.
        bool found = false;
        for (const auto& col : columns_of(db, c.table)) {
            if (col.name != c.column) continue;
            found = true;
            EXPECT_EQ(col.type, c.type);
            EXPECT_EQ(col.not_null, c.not_null);
        }
        EXPECT_TRUE(found);
    }
}

TEST(Schema, HistoryFileIndexesSamplesByRunAndNothingElse) {
    DatabaseFolder folder;
    auto history = folder.open(folder.history_file());
    // SQLite leaves `sql` NULL for the indexes it makes itself for keys and UNIQUE constraints, so
    // only explicitly created indexes are counted.
    SQLite::Statement st(*history, "SELECT name, tbl_name FROM sqlite_master WHERE type='index' AND sql IS NOT NULL");
    ASSERT_TRUE(st.executeStep());
    EXPECT_EQ(st.getColumn(1).getString(), "wmb_device_history_vector");
    // The second step has to find no row, which makes the sample index the only one.
    EXPECT_FALSE(st.executeStep());
    auto main = folder.open(folder.main_file());
    EXPECT_EQ(main->execAndGet("SELECT count(*) FROM sqlite_master WHERE type='index' AND sql IS NOT NULL").getInt(),
              0);
}

TEST(Schema, DropRemovesEveryTableOfTheFile) {
    DatabaseFolder folder;
    auto history = folder.open(folder.history_file());
    storage::drop_schema(*history, storage::DbFile::history);
    // There is no filter on the type, so an index left behind under such a name would count too.
    EXPECT_EQ(history->execAndGet("SELECT count(*) FROM sqlite_master WHERE name LIKE 'wmb_%'").getInt(), 0);
    // Creating the tables again shows that the drop left nothing in the way.
    storage::create_schema(*history, storage::DbFile::history);
    EXPECT_TRUE(history->tableExists("wmb_multi_chg"));
}

TEST(Schema, StartRowsAreThereAndTemplatesOnlyWhenAsked) {
    // Each query is one count for both kinds of folder. The last one turns a channel and a
    // template into one number, so channel 2 with template 3 gives 23; that is distinct per pair
    // while template numbers stay below 10. BETWEEN includes both ends.
    struct Case {
        const char* sql;
        int without_templates;
        int with_templates;
    };
    const Case cases[] = {
        {"SELECT count(*) FROM wmb_setting WHERE id = 1", 1, 1},
        {"SELECT count(*) FROM wmb_backend_event WHERE id = 1", 1, 1},
        {"SELECT count(*) FROM wmb_cycle WHERE id = 1", 1, 1},
        {"SELECT count(*) FROM wmb_cal_event WHERE id BETWEEN 1 AND 16 AND no1_k = 1 AND no2_k = 1 AND no3_k = 1", 16,
         16},
        {"SELECT count(*) FROM wmb_dsg_event WHERE id BETWEEN 1 AND 8", 8, 8},
        {"SELECT count(DISTINCT channel_id * 10 + template_no) FROM wmb_multi_chg", 0, 24},
    };
    DatabaseFolder plain;
    DatabaseFolder templated(true);
    auto a = plain.open(plain.history_file());
    auto b = templated.open(templated.history_file());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(a->execAndGet(c.sql).getInt(), c.without_templates);
        EXPECT_EQ(b->execAndGet(c.sql).getInt(), c.with_templates);
    }
}

TEST(TimeText, StoredFormAndItsReverse) {
    // Whole seconds are written without a fraction, other times with six digits: .250 becomes
    // .250000. Both directions are checked, so stored text has to give back the same time.
    struct Case {
        pt::ptime time;
        const char* text;
    };
    const Case cases[] = {
        {pt::time_from_string("2025-03-01 08:05:09"), "2025-03-01 08:05:09"},
        {pt::time_from_string("1970-01-01 00:00:00"), "1970-01-01 00:00:00"},
        {pt::time_from_string("2025-03-01 08:05:09.250"), "2025-03-01 08:05:09.250000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(storage::time_to_text(c.time), c.text);
        EXPECT_EQ(storage::time_from_text(c.text), c.time);
    }
}

TEST(TimeText, ReadsAsTheDateTimeLibraryReadsIt) {
    // Boost is the reference, even for unusual input: minutes and seconds above 59 are carried
    // over, so 08:61:99 means 09:02:39, and 24:00:00 is the next midnight. The years 1400 and 9999
    // are the ends of its date range.
    for (const char* text :
         {"2025-03-01 08:05:09", "2024-02-29 23:59:59", "1400-01-01 00:00:00", "9999-12-31 23:59:59",
          "2025-03-01 24:00:00", "2025-03-01 08:61:99", "2025-03-01 08:05:09.5", "2025-03-01 08:05:09.123456",
          "2025-03-01 08:05:09.1234567", "2025-03-01 08:05:09.000001"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(storage::time_from_text(text), pt::time_from_string(text));
    }
}

TEST(TimeText, InfinityAndMalformedTextAreRefused) {
    // An infinite time is no moment that could be written as a date. It is refused, unlike
    // not-a-date-time, which is stored as NULL.
    EXPECT_THROW(storage::time_to_text(pt::ptime(pt::pos_infin)), storage::database_error);
    EXPECT_THROW(storage::time_to_text(pt::ptime(pt::neg_infin)), storage::database_error);
    // Each text breaks one rule: separator, zero padding, month range, digits after the point,
    // trailing characters, or year range. 29 February fails here for 2025 but is accepted above
    // for 2024.
    for (const char* bad :
         {"", "2025-03-01T08:05:09", "2025-3-1 8:5:9", "2025-13-01 08:05:09", "2025-03-01 08:05:09.",
          "2025-03-01 08:05:09x", "yesterday", "2025-02-29 08:05:09", "2025-00-10 08:05:09", "0999-01-01 00:00:00"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(storage::time_from_text(bad), storage::database_error);
    }
}
