// Look-ups, paging, counts, deletes and clears against a real file, with every argument
// kept as data however it looks.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "storage/schema.h"
#include "storage/sqlite_db.h"
#include "support/console_capture.h"
#include "support/log_capture.h"
#include "support/storage_fixture.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::SizeIs;

namespace {

// Runs the queries on a database object of its own, while rows that the host would write go in
// through a separate connection. The folder is declared before db, so db is destroyed first and
// never outlives its files.
class QueryTest : public ::testing::Test {
protected:
    void SetUp() override {
        db.Init(folder.path());
        // Without a wait a locked file fails at once, which keeps the tests that hold a WriteLock
        // fast.
        db.SetBusyTimeout(0);
    }

    // n samples of a run whose first blob byte counts them from 1.
    void add_samples(unsigned work_id, int n) {
        for (int i = 1; i <= n; ++i) {
            // The other eleven bytes are zero. The cast limits the count to 255 samples a call
            // before the numbers repeat.
            const unsigned char sample[12] = {static_cast<unsigned char>(i)};
            db.HistoryVectorSaveData(10, work_id, sample, sizeof sample);
        }
    }
    static std::vector<int> sample_numbers(const std::vector<boost::shared_ptr<wmb_device_history_vector>>& page) {
        std::vector<int> out;
        for (const auto& s : page) out.push_back(s->original_data.at(0));
        return out;
    }

    static std::vector<int> levels(const std::vector<boost::shared_ptr<qtxdevice_alert>>& rows) {
        std::vector<int> out;
        for (const auto& r : rows) out.push_back(r->level);
        return out;
    }

    // Rows the host writes into its own tables.
    template <class R>
    void host_insert(R r) {
        // The row's type alone picks the table, its insert statement and the function that binds
        // the fields.
        const auto& t = storage::table_of<R>();
        auto main = folder.open(folder.main_file());
        SQLite::Statement st(*main, t.insert_all);
        t.insert(*main, st, r);
    }
    void add_device(const std::string& model, const std::string& extra = "{}") {
        wmb_device d;
        d.model = model;
        d.extra_para = extra;
        host_insert(d);
    }
    void add_alert(int32_t level) {
        qtxdevice_alert a;
        a.level = level;
        host_insert(a);
    }

    DatabaseFolder folder;
    Sqlite_db db;
};

// Both ends are included: range(21, 25) gives five numbers, and a start above the end gives none.
std::vector<int> range(int from, int to) {
    std::vector<int> v;
    for (int i = from; i <= to; ++i) v.push_back(i);
    return v;
}

}  // namespace

TEST_F(QueryTest, HistoryPagesOfOneRunInStorageOrder) {
    add_samples(7, 25);
    add_samples(8, 5);  // another run between the pages must not show up
    add_samples(7, 0);
    struct Case {
        int offset, count;
        std::vector<int> expected;
    };
    // With 25 samples, offset 20 leaves five of the ten asked for, offset 25 is just past the end
    // and offset 24 finds the last one. A count of -1 sets no limit.
    const Case cases[] = {
        {0, 10, range(1, 10)}, {20, 10, range(21, 25)}, {25, 10, {}},
        {100, 10, {}},         {0, -1, range(1, 25)},   {24, 1, {25}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + "," + std::to_string(c.count));
        EXPECT_EQ(sample_numbers(db.HistoryVectorGetWorkIdList(7, c.offset, c.count)), c.expected);
    }
    EXPECT_EQ(db.HistoryVectorGetWordIdCount(7), 25);
    EXPECT_EQ(db.HistoryVectorGetWordIdCount(9), 0);
    // This counts the other history table, the one HistorySaveData fills, so it stays 0 although
    // run 7 has 25 samples.
    EXPECT_EQ(db.HistoryGetWordIdCount(7), 0);
}

TEST_F(QueryTest, SamplePagesContinueAfterTheLastSampleRead) {
    // Row ids run across all runs: 1 to 12 belong to run 7, 13 to 15 to run 8 and 16 to 18 to run
    // 7 again.
    add_samples(7, 12);
    add_samples(8, 3);  // another run's samples between the pages
    add_samples(7, 3);
    auto history = folder.open(folder.history_file());
    // Sample 2 of run 7 lost its time, sample 4 holds a time in another form, sample 5 a cut
    // blob: each keeps its place in its page.
    history->exec("UPDATE wmb_device_history_vector SET added_datetime=NULL WHERE id=2");
    // The line break in the text could start a forged line in the log, so the message must show it
    // escaped.
    history->exec(
        "UPDATE wmb_device_history_vector SET added_datetime='yesterday' || char(10) || '[error] x' WHERE id=4");
    history->exec("UPDATE wmb_device_history_vector SET original_data=x'05' WHERE id=5");
    LogCapture log;
    std::vector<int> numbers;
    std::vector<history_point> page;
    // Paging goes by the last row id read, not by an offset. Starting at 0 takes in the first row,
    // as ids begin at 1.
    uint32_t after = 0;
    int pages = 0;
    for (;; ++pages) {
        ASSERT_TRUE(db.HistoryVectorGetSamplesAfter(7, after, 5, page));
        for (const auto& p : page) {
            numbers.push_back(p.data[0]);
            after = p.id;
            EXPECT_EQ(p.size, p.id == 5 ? 1u : 12u) << p.id;
            EXPECT_EQ(p.added.is_not_a_date_time(), p.id == 2 || p.id == 4) << p.id;
        }
        // Fewer rows than asked for mean the end. A row with a bad time or blob must therefore
        // still be delivered, or paging would stop early.
        if (page.size() < 5) break;
    }
    EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 1, 2, 3}));
    // Fifteen samples fill three pages exactly, the third holding ids 11, 12, 16, 17 and 18. Only
    // the empty fourth page ends the loop, before the counter goes up again.
    EXPECT_EQ(pages, 3);
    EXPECT_TRUE(
        log.contains("HistoryVectorGetSamplesAfter: row id 4 has no time: invalid time text 'yesterday\\n[error] x'"))
        << "the stored text escaped";
    ASSERT_TRUE(db.HistoryVectorGetSamplesAfter(7, after, 5, page));
    EXPECT_THAT(page, IsEmpty()) << "past the end";

    WriteLock lock(folder.history_file());
    ConsoleCapture console;
    // A leftover row is put into the page to prove that a failed read empties it, so a caller
    // cannot take old rows for new ones.
    page.resize(1);
    EXPECT_FALSE(db.HistoryVectorGetSamplesAfter(7, 0, 5, page)) << "an error is told from the end";
    EXPECT_THAT(page, IsEmpty());
}

TEST_F(QueryTest, NewestSampleOfARun) {
    add_samples(7, 3);
    add_samples(8, 1);
    const auto last = db.HistoryVectorGetLastWordIdCount(7);
    ASSERT_TRUE(last);
    // Run 8's sample was stored later, so the newest must be sought within the run and not in the
    // whole table.
    EXPECT_EQ(last->original_data.at(0), 3);
    ConsoleCapture console;
    EXPECT_FALSE(db.HistoryVectorGetLastWordIdCount(9));
    EXPECT_THAT(console.err_lines(), ElementsAre("HistoryVectorGetLastWordIdCount: no record found, return nullptr"));
}

TEST_F(QueryTest, RunRecordsByWorkIdNewestAndGroup) {
    ConsoleCapture console;
    EXPECT_FALSE(db.ManageGetLastEvent());
    EXPECT_THAT(console.err_lines(), ElementsAre("ManageGetLastEvent: no record found, return nullptr"));

    struct Run {
        uint8_t temp_id, data_type;
        uint32_t work_id;
    };
    // Three template and type pairs, with (1, 1) used twice, so that a look-up by the pair has to
    // return two rows in storage order.
    for (const Run& r : {Run{1, 1, 500}, Run{1, 2, 501}, Run{2, 1, 502}, Run{1, 1, 503}}) {
        wmb_data_management m;
        m.temp_id = r.temp_id;
        m.data_type = r.data_type;
        m.work_id = r.work_id;
        db.ManageAddEvent(m);
    }
    EXPECT_EQ(db.ManageGetLastEvent()->work_id, 503u);
    EXPECT_EQ(db.ManageGetWorkId(502)->temp_id, 2);
    EXPECT_FALSE(db.ManageGetWorkId(600));

    auto work_ids = [](const std::vector<boost::shared_ptr<wmb_data_management>>& rows) {
        std::vector<uint32_t> out;
        for (const auto& r : rows) out.push_back(r->work_id);
        return out;
    };
    EXPECT_THAT(work_ids(db.ManageGetTempIdAndDataTyoe(1, 1)), ElementsAre(500u, 503u));
    // The columns hold 8 bits: 257 is 256 + 1 and is looked up as 1, and 258 below as 2, which
    // finds run 501.
    EXPECT_THAT(work_ids(db.ManageGetTempIdAndDataTyoe(257, 1)), ElementsAre(500u, 503u)) << "low 8 bits";
    EXPECT_THAT(work_ids(db.ManageGetTempIdAndDataTyoe(1, 258)), ElementsAre(501u));

    EXPECT_TRUE(db.ManageRemoveTempIdAndDataTyoe(1, 1));
    EXPECT_THAT(work_ids(db.ManageGetTempIdAndDataTyoe(1, 1)), IsEmpty());
    // Deletion goes by the row's own id, not by its work id, hence the look-up first.
    EXPECT_TRUE(db.ManageRemoveID(static_cast<int>(db.ManageGetWorkId(501)->id)));
    EXPECT_TRUE(db.ManageRemoveID(9999)) << "deleting nothing is a success";
    EXPECT_THAT(work_ids(db.ManageGetTempIdAndDataTyoe(2, 1)), ElementsAre(502u));
}

TEST_F(QueryTest, AlarmLogNewestFirstInPagesOfNine) {
    // Rows go into an empty table in order, so an alarm's level is also its row id, and the checks
    // below can use one for the other.
    for (int i = 1; i <= 12; ++i) add_alert(i);
    EXPECT_THAT(levels(db.AlertGetList(0, 9)), ElementsAreArray({12, 11, 10, 9, 8, 7, 6, 5, 4}));
    EXPECT_THAT(levels(db.AlertGetList(9, 9)), ElementsAre(3, 2, 1));
    EXPECT_EQ(db.AlertGetAllNum(), 12);
    // The position counts from the oldest row, opposite to AlertGetList: 0 gives id 1 and 11 gives
    // id 12. Past the end the answer is 0, which no row has as its id.
    EXPECT_EQ(db.AlertGetLineId(0), 1);
    EXPECT_EQ(db.AlertGetLineId(11), 12);
    EXPECT_EQ(db.AlertGetLineId(12), 0);
    EXPECT_TRUE(db.AlertRemoveEvent(12));
    EXPECT_EQ(db.AlertGetAllNum(), 11);
    EXPECT_TRUE(db.AlertDeleteAll());
    EXPECT_EQ(db.AlertGetAllNum(), 0);
}

TEST_F(QueryTest, AnAlarmRowWhoseTimeCannotBeReadIsLeftOutOfItsPage) {
    for (int i = 1; i <= 12; ++i) add_alert(i);
    folder.open(folder.main_file())->exec("UPDATE alert SET added_datetime='2025-13-40 99:99:99' WHERE level=10");
    LogCapture log;
    // The page has eight rows, not nine: the unreadable one still uses up its place and none is
    // pulled forward from the next page, which starts at 3 as before. A short page is thus not
    // proof of the end of the log.
    EXPECT_THAT(levels(db.AlertGetList(0, 9)), ElementsAre(12, 11, 9, 8, 7, 6, 5, 4));
    EXPECT_EQ(log.count("AlertGetList: row id 10 left out: invalid time text '2025-13-40 99:99:99'"), 1u);
    EXPECT_THAT(levels(db.AlertGetList(9, 9)), ElementsAre(3, 2, 1));
}

TEST_F(QueryTest, RunRecordsAndTheirSamplesAreClearedTogether) {
    wmb_data_management m;
    m.work_id = 4;
    db.ManageAddEvent(m);
    add_samples(4, 3);
    add_samples(9, 2);  // samples whose record is gone
    // The highest id comes from the samples, although the only run record has 4. An id that
    // leftover samples still use is thereby seen as taken.
    EXPECT_EQ(db.HistoryGetHighestWorkId(), 9u);

    // The samples' table cannot be written: the records stay as well.
    auto history = folder.open(folder.history_file());
    // Renaming the table makes each delete from it fail, while the run records' table stays
    // writable. Clearing only the records would leave samples that belong to no run.
    history->exec("ALTER TABLE wmb_device_history_vector RENAME TO samples_away");
    ConsoleCapture console;
    EXPECT_FALSE(db.ClearDB_RunRecordsAndSamples());
    EXPECT_EQ(console.out_lines().size(), 4u) << "four attempts";
    EXPECT_TRUE(db.ManageGetWorkId(4));
    // With the table back under its name the same call must now succeed, so the failed one left
    // nothing behind that blocks it.
    history->exec("ALTER TABLE samples_away RENAME TO wmb_device_history_vector");

    EXPECT_TRUE(db.ClearDB_RunRecordsAndSamples());
    EXPECT_FALSE(db.ManageGetLastEvent());
    EXPECT_EQ(db.HistoryVectorGetWordIdCount(4) + db.HistoryVectorGetWordIdCount(9), 0);
    EXPECT_EQ(db.HistoryGetHighestWorkId(), 0u);
}

TEST_F(QueryTest, RegistryListCountsAndDelete) {
    add_device("wmbkd");
    add_device("wmbchargeryfy");
    add_device("wmbchargeryfy");
    EXPECT_EQ(db.ProtocolGetAllNum(), 3);
    EXPECT_EQ(db.ProtocolGetProtoNum("wmbchargeryfy"), 2);
    // Models are compared with case, so the same name in capitals finds nothing.
    EXPECT_EQ(db.ProtocolGetProtoNum("WMBCHARGERYFY"), 0);
    EXPECT_THAT(db.ProtocolGetProtoData("wmbkd"), SizeIs(1));
    // The list skips one row and takes up to eight, oldest first, which leaves ids 2 and 3.
    const auto page = db.ProtocolGetList(1, 8);
    ASSERT_THAT(page, SizeIs(2));
    EXPECT_EQ(page[0]->id, 2u);
    EXPECT_TRUE(db.ProtocolRemoveEvent(2));
    EXPECT_EQ(db.ProtocolGetAllNum(), 2);
}

TEST_F(QueryTest, RegistryCountSaturatesAt16Bits) {
    auto main = folder.open(folder.main_file());
    // One transaction for all the rows; committing 70000 inserts one by one would be very slow.
    // The counts below see them only after the commit.
    SQLite::Transaction tx(*main);
    SQLite::Statement st(*main, storage::table_of<wmb_device>().insert_all);
    wmb_device d;
    d.model = "wmbnc4";
    for (int i = 0; i < 70000; ++i) {
        storage::table_of<wmb_device>().insert(*main, st, d);
        // A stepped statement has to be reset before it can be bound and run again.
        st.reset();
    }
    tx.commit();
    // The count stops at the largest 16-bit value. Cut to 16 bits instead, 70000 would come out as
    // 4464.
    EXPECT_EQ(db.ProtocolGetAllNum(), 65535);
    EXPECT_EQ(db.ProtocolGetProtoNum("wmbnc4"), 65535);
}

TEST_F(QueryTest, TemplateLookupTakesTheFirstOfDuplicates) {
    DatabaseFolder templated(true);
    // Moves the database object from the fixture's folder to one that has templates.
    db.Init(templated.path());
    const auto t = db.MultiChgGetEvent(2, 3);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->bat_group_id, "CH2-T3");
    wmb_multi_chg copy = *t;
    copy.bat_group_id = "second";
    // The copy has the same channel and template number as the original, so two rows now match and
    // the one stored first has to win.
    db.MultiChgAddEvent(copy);
    EXPECT_EQ(db.MultiChgGetEvent(2, 3)->id, t->id);
    EXPECT_FALSE(db.MultiChgGetEvent(4, 1));
    EXPECT_FALSE(db.MultiChgGetEvent(1, 0));
}

TEST_F(QueryTest, ClearsEmptyTheirTablesAndSucceedOnEmptyOnes) {
    add_alert(1);
    add_samples(3, 4);
    // Null with size 0 is passed as an empty sample, for the table that ClearDB_WmbDeviceHistory
    // clears.
    db.HistorySaveData(1, 3, nullptr, 0);
    wmb_data_management m;
    db.ManageAddEvent(m);
    ConsoleCapture console;
    EXPECT_TRUE(db.ClearDB_Alert());
    EXPECT_TRUE(db.ClearDB_WmbDataManagement());
    EXPECT_TRUE(db.ClearDB_WmbDeviceHistory());
    EXPECT_TRUE(db.ClearDB_WmbDeviceVectorHistory());
    EXPECT_EQ(db.AlertGetAllNum(), 0);
    EXPECT_FALSE(db.ManageGetLastEvent());
    EXPECT_EQ(db.HistoryGetWordIdCount(3), 0);
    EXPECT_EQ(db.HistoryVectorGetWordIdCount(3), 0);
    // This table was emptied a few lines above, so clearing it again finds nothing to delete and
    // must still report success.
    EXPECT_TRUE(db.ClearDB_WmbDeviceVectorHistory());
    EXPECT_TRUE(db.SystemGetEvent(1)) << "clears leave the other tables alone";
}

TEST_F(QueryTest, TextArgumentsThatLookLikeSqlStayData) {
    add_device("wmbkd");
    // Each text would do something if pasted into a statement or used as a pattern: end the quote,
    // start a comment, add a statement or, as "%", match all rows. The last has its length given
    // to keep the zero byte; cut there it would read "wmbkd" and find the device.
    const std::string injections[] = {"x' OR '1'='1", "wmbkd' --", "\"; DROP TABLE device; --", "%",
                                      std::string("wmbkd\0x", 7)};
    for (const auto& text : injections) {
        SCOPED_TRACE(text);
        EXPECT_THAT(db.ProtocolGetProtoData(text), IsEmpty());
        EXPECT_EQ(db.ProtocolGetProtoNum(text), 0);
        EXPECT_TRUE(db.ConfigSetKey(text, text + "-value"));
        EXPECT_EQ(db.ConfigGetKey(text), text + "-value");
    }
    EXPECT_EQ(db.ProtocolGetAllNum(), 1);
    auto main = folder.open(folder.main_file());
    // One row for each of the five texts: none was cut or merged with another, and the table still
    // exists.
    EXPECT_EQ(main->execAndGet("SELECT count(*) FROM config").getInt(), 5);
}

TEST_F(QueryTest, DeletesOfSamplesByRun) {
    add_samples(1, 3);
    add_samples(2, 2);
    db.HistorySaveData(1, 1, nullptr, 0);
    // The two history tables are deleted from separately, so removing a run entirely takes both
    // calls. Run 2 must keep its samples.
    EXPECT_TRUE(db.HistoryVectorRemoveWorkId(1));
    EXPECT_TRUE(db.HistoryRemoveWorkId(1));
    EXPECT_EQ(db.HistoryVectorGetWordIdCount(1), 0);
    EXPECT_EQ(db.HistoryVectorGetWordIdCount(2), 2);
    EXPECT_EQ(db.HistoryGetWordIdCount(1), 0);
}

TEST_F(QueryTest, ListsAndCountsOnALockedFileGiveTheirFailureValues) {
    // Rows are stored before the locks are taken, so the empty lists and zeros below can only come
    // from the failure and not from empty tables.
    add_samples(1, 2);
    add_device("wmbkd");
    WriteLock history(folder.history_file());
    WriteLock main(folder.main_file());
    ConsoleCapture console;
    EXPECT_THAT(db.HistoryVectorGetWorkIdList(1, 0, 10), IsEmpty());
    EXPECT_EQ(db.HistoryVectorGetWordIdCount(1), 0);
    EXPECT_THAT(db.ProtocolGetList(0, 8), IsEmpty());
    EXPECT_EQ(db.ProtocolGetAllNum(), 0);
    EXPECT_EQ(db.AlertGetLineId(0), 0);
    EXPECT_FALSE(db.ClearDB_Alert());
    // ClearDB_Alert tries four times before it gives up, hence its four equal lines; the reads try
    // once. The messages are matched whole, and the names in them need not be the method's:
    // HistoryVectorGetWorkIdList reports as HistoryGetList.
    EXPECT_THAT(console.out_lines(), ElementsAre("HistoryGetList: odb::exceptiondatabase is locked",
                                                 "ProtocolGetList: odb::exceptiondatabase is locked",
                                                 "ProtocolGetAllNum: std::exceptiondatabase is locked",
                                                 "AlertGetLineId: odb::exception - database is locked",
                                                 "ClearDBAlert odb::exception:database is locked",
                                                 "ClearDBAlert odb::exception:database is locked",
                                                 "ClearDBAlert odb::exception:database is locked",
                                                 "ClearDBAlert odb::exception:database is locked"));
    // Of these calls only the sample count reports on the error stream, so both streams have to be
    // checked.
    EXPECT_THAT(console.err_lines(), ElementsAre("HistoryGetWorkIdListCount: odb::exception: database is locked"));
}
