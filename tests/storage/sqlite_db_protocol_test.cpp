// Scans of the host's registry for charger and discharger modules, and the key/value
// configuration.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "storage/schema.h"
#include "storage/sqlite_db.h"
#include "support/console_capture.h"
#include "support/log_capture.h"
#include "support/storage_fixture.h"

using ::testing::HasSubstr;

namespace {

// Checks the registry scans and configuration calls of the Sqlite_db singleton against rows that
// the tests write themselves. SetUp points the singleton at the test's folder, then registry() and
// backend_vol_max() change the main and history files through connections of their own, so what
// the singleton returns comes from the files. The table-driven tests load one case, make the calls
// and go on to the next, so each helper has to wipe what the case before it left. The
// configuration tests also look at the stored rows directly, because a read through the singleton
// can add one.
struct Row {
    const char* model;
    const char* extra_para;
};

// The data-access singleton on a fresh folder whose registry holds the given rows.
class ScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        db().Init(folder.path());
        // With no waiting time, calls made while a WriteLock is held fail at once instead of
        // stalling the test.
        db().SetBusyTimeout(0);
    }
    static Sqlite_db& db() { return SqliteDbHolder::Instance(); }

    // Replaces the whole registry, and an empty list leaves it empty. Rows go in as listed, which
    // matters to the lookups that take the first match.
    void registry(const std::vector<Row>& rows) {
        auto main = folder.open(folder.main_file());
        main->exec("DELETE FROM device");
        const auto& t = storage::table_of<wmb_device>();
        SQLite::Statement st(*main, t.insert_all);
        for (const auto& r : rows) {
            wmb_device d;
            d.model = r.model;
            d.extra_para = r.extra_para;
            t.insert(*main, st, d);
            // SQLite refuses new bindings on a statement that has been stepped until it is reset.
            st.reset();
        }
    }
    // Sets channels from 1 upwards and zeroes the rest: {58, 29, 15} gives ch1 to ch3 those values
    // and ch4 to ch6 0. The list may hold at most six values, since the column name is built from
    // the position.
    void backend_vol_max(const std::vector<int>& per_channel) {
        auto history = folder.open(folder.history_file());
        int n = 1;
        for (int v : per_channel) {
            history->exec("UPDATE wmb_backend_event SET ch" + std::to_string(n) + "_vol_max = " + std::to_string(v));
            ++n;
        }
        // Carries on from the n the first loop stopped at, so limits of an earlier case cannot
        // remain.
        for (; n <= 6; ++n) history->exec("UPDATE wmb_backend_event SET ch" + std::to_string(n) + "_vol_max = 0");
    }

    DatabaseFolder folder;
};

}  // namespace

TEST_F(ScanTest, ModuleCountsByKindAndLevel) {
    struct Case {
        const char* why;
        std::vector<Row> rows;
        int chg, dsg_level_1, dsg_level_2;
    };
    // A param2 of 1 counts as a charger and 0 as a discharger, whose level follows addr: 12 is
    // level 1 and 25 is level 2. In the last case "0x1" reads as 0, which makes the module at addr
    // 25 a discharger, while the row with addr 0 enters none of the three counts.
    const Case cases[] = {
        {"the registry of a mixed cabinet",
         {{"wmbcharger3", R"({"addr":1,"param1":30,"param2":1,"param3":10})"},
          {"wmbchargeryfy", R"({"addr":"2","param1":"40","param2":"1","param3":"11"})"},
          {"wmbchargerfsbfbi", R"({"addr":12,"param1":20,"param2":0,"param3":2})"},
          {"wmbkd", "not even JSON"}},
         2,
         1,
         0},
        {"an empty registry", {}, 0, 0, 0},
        {"a model one character short of the prefix", {{"wmbcharge", R"({"param2":1})"}}, 0, 0, 0},
        {"rows that do not parse or are not objects are skipped, not counted again",
         {{"wmbchargeryfy", R"({"addr":1,"param1":40,"param2":1,"param3":10})"},
          {"wmbchargeryfy", "{broken"},
          {"wmbchargeryfy", "[1,2,3]"},
          {"wmbchargeryfy", "7"},
          {"wmbchargeryfy", ""}},
         1,
         0,
         0},
        {"members of other JSON types read as 0 and never throw",
         {{"wmbcharger2", R"({"addr":{"x":1},"param1":[1],"param2":true,"param3":null})"},
          {"wmbcharger2", R"({"addr":25,"param2":"0x1"})"}},
         0,
         0,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        registry(c.rows);
        EXPECT_EQ(db().ProtocolGetChgNum(), c.chg);
        EXPECT_EQ(db().ProtocolGetDsgNum(E_DSG_MODULE_LEVEL_1), c.dsg_level_1);
        EXPECT_EQ(db().ProtocolGetDsgNum(E_DSG_MODULE_LEVEL_2), c.dsg_level_2);
    }
}

TEST_F(ScanTest, CurrentLookupsTakeTheFirstMatchingModule) {
    registry({{"wmbchargeryfy", R"({"addr":2,"param1":41,"param2":1})"},
              {"wmbchargeryfy", "{broken"},
              {"wmbchargeryfy", R"({"addr":1,"param1":42,"param2":1})"},
              {"wmbchargeryfy", R"({"addr":1,"param1":43,"param2":1})"},
              {"wmbchargerfsbfbi", R"({"addr":31,"param1":25,"param2":0,"param3":3})"}});
    // The charger at addr 2 with 41 comes first but is passed over, the broken row is skipped, and
    // of the two rows at addr 1 the earlier one gives 42.
    EXPECT_EQ(db().ProtocolGetChgProtocolMaxCur(), 42);
    LogCapture log;
    EXPECT_EQ(db().ProtocolGetDsgProtocolMaxCur(E_DSG_MODULE_LEVEL_3), 25);
    EXPECT_TRUE(log.contains("ProtocolGetDsgProtocolMaxCur addr:31 param1:25 param2:0 param3:3"));
    // The only discharger sits at addr 31, which is level 3, so level 1 finds nothing and yields
    // 0.
    EXPECT_EQ(db().ProtocolGetDsgProtocolMaxCur(E_DSG_MODULE_LEVEL_1), 0);
    registry({});
    EXPECT_EQ(db().ProtocolGetChgProtocolMaxCur(), 0);
}

TEST_F(ScanTest, UpperVoltageOfTheDischargeChannel) {
    struct Case {
        const char* why;
        std::vector<Row> rows;
        std::vector<int> vol_max;
        int expected;
        bool warns;
    };
    // param3 of the matching module picks the channel. Without a module the highest channel with a
    // non-zero limit is used, so {58, 29, 15} gives 15. The value 257 keeps only its low 8 bits,
    // 1, and so reads channel 1 with 58.
    const Case cases[] = {
        {"the module names channel 2",
         {{"wmbchargerfsbfbi", R"({"addr":10,"param2":0,"param3":2})"}},
         {58, 29, 15},
         29,
         false},
        {"no module: the last configured channel", {}, {58, 29, 15}, 15, false},
        {"no module and all six configured", {}, {1, 2, 3, 4, 5, 6}, 6, false},
        {"a channel number above six", {{"wmbchargerfsbfbi", R"({"addr":10,"param2":0,"param3":7})"}}, {58}, 0, true},
        {"no module and no configured channel", {}, {}, 0, true},
        {"param3 is taken as an 8-bit value",
         {{"wmbchargerfsbfbi", R"({"addr":10,"param2":0,"param3":257})"}},
         {58, 29},
         58,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        registry(c.rows);
        backend_vol_max(c.vol_max);
        // A new capture for each case keeps the warnings of earlier cases out of the check.
        LogCapture log;
        EXPECT_EQ(db().ProtocolGetDsgProtocolUpperLimitVoltage(E_DSG_MODULE_LEVEL_1), c.expected);
        EXPECT_EQ(!log.texts(spdlog::level::warn).empty(), c.warns);
    }
}

TEST_F(ScanTest, ConfigurationKeysAreCreatedOnFirstReadAndWrittenInPlace) {
    // Counts through a separate connection, because ConfigGetKey would create the very row being
    // counted.
    auto rows = [&](const std::string& key) {
        auto main = folder.open(folder.main_file());
        SQLite::Statement st(*main, "SELECT count(*) FROM config WHERE key = ?");
        st.bind(1, key);
        st.executeStep();
        return st.getColumn(0).getInt();
    };
    EXPECT_EQ(db().ConfigGetKey(config_key::kScrollTime), "");
    EXPECT_EQ(rows("scroll_time"), 1);
    // The second read finds the row the first one inserted and adds no other.
    EXPECT_EQ(db().ConfigGetKey(config_key::kScrollTime), "");
    EXPECT_EQ(rows("scroll_time"), 1);

    EXPECT_TRUE(db().ConfigSetKey(config_key::kBeepState, "1"));
    EXPECT_TRUE(db().ConfigSetKey(config_key::kBeepState, "0"));
    EXPECT_EQ(rows("beep_state"), 1);
    EXPECT_EQ(db().ConfigGetKey("beep_state"), "0");
    EXPECT_EQ(db().ConfigGetKey("Beep_State"), "") << "keys are case-sensitive";
    // The read with the other spelling made a row of its own and left beep_state alone.
    EXPECT_EQ(rows("Beep_State"), 1);
}

TEST_F(ScanTest, AReadErrorIsNeverTakenForAnEmptyValue) {
    db().ConfigSetKey("chg1_cur_prot", "40");
    std::string value = "unchanged";
    {
        // Held to the end of the block, so the calls inside fail and the read after it works
        // again.
        WriteLock lock(folder.main_file());
        ConsoleCapture console;
        EXPECT_FALSE(db().ConfigReadKey("chg1_cur_prot", value));
        EXPECT_EQ(value, "unchanged");
        EXPECT_EQ(db().ConfigGetKey("chg1_cur_prot"), "") << "the plain form cannot tell";
        EXPECT_FALSE(db().ConfigSetKey("chg1_cur_prot", "99"));
        EXPECT_THAT(console.out(), HasSubstr("GetConfigKey: odb::exceptiondatabase is locked"));
        EXPECT_THAT(console.out(), HasSubstr("SetConfigKey: odb::exceptiondatabase is locked"));
    }
    EXPECT_TRUE(db().ConfigReadKey("chg1_cur_prot", value));
    // Also shows that the refused write of 99 left nothing behind.
    EXPECT_EQ(value, "40");
}

TEST_F(ScanTest, TheFirstOfTwoRowsWithOneKeyIsUsed) {
    auto main = folder.open(folder.main_file());
    main->exec("INSERT INTO config (key, value) VALUES ('scroll_switch', '1'), ('scroll_switch', '0')");
    EXPECT_EQ(db().ConfigGetKey("scroll_switch"), "1");
    EXPECT_TRUE(db().ConfigSetKey("scroll_switch", "5"));
    // Only the first row changed from 1 to 5; the duplicate keeps its 0.
    EXPECT_EQ(main->execAndGet("SELECT group_concat(value) FROM config WHERE key = 'scroll_switch'").getString(),
              "5,0");
}
