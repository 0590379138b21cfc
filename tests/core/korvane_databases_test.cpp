// The controller opens both databases and loads the stored settings while it is built,
// before any thread starts; the tick thread counts the registered charger modules once.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "device_list.h"
#include "plugin_process.h"
#include "storage/schema.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/test_databases.h"

using ::testing::HasSubstr;

namespace {

// A file that cannot be opened gives an empty string, so a caller can poll for text before the
// file has been created.
std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

PluginRunOptions options_for(const TempDir& work, bool start) {
    PluginRunOptions o;
    o.plugin_path = KORVANE_PLUGIN_PATH;
    o.workdir = work.path();
    // The board root lies inside the temporary directory, so the run leaves the machine's own
    // files alone and is removed with it.
    o.board_root = work.file("board");
    o.call_start = start;
    return o;
}

}  // namespace

TEST(KorvaneDatabases, CreateFailsWithoutTheDatabaseFiles) {
    TempDir work;
    // The work directory is empty, and the missing files must stop the creation instead of being
    // created on the fly. The exception text comes back in result.error.
    const auto result = run_plugin(DeviceList().relay(1001), options_for(work, false), {});
    EXPECT_FALSE(result.created);
    EXPECT_THAT(result.error, HasSubstr("create threw:"));
    EXPECT_THAT(result.error, HasSubstr("unable to open database file"));
}

TEST(KorvaneDatabases, SettingsAreLoadedInTheConstructorAndModulesCountedByTheTick) {
    TempDir work;
    create_test_databases(work.path());
    {
        // Row id 16 appears in the console as Segment 15, since the records are counted from zero.
        // Both connections live in this inner block, so they are closed before the plugin opens
        // the files.
        SQLite::Database history(work.file(storage::kHistoryDbName), SQLite::OPEN_READWRITE);
        history.exec("UPDATE wmb_cal_event SET no1_k = 1.5 WHERE id = 16");
        SQLite::Database main(work.file(storage::kMainDbName), SQLite::OPEN_READWRITE);
        const auto& t = storage::table_of<wmb_device>();
        // Two rows have param2 1 and one has param2 0, so the expected count is 2. The host's list
        // below holds only a relay board, which proves that the count comes from the database.
        for (const char* extra :
             {R"({"addr":1,"param1":40,"param2":1,"param3":10})", R"({"addr":2,"param1":40,"param2":1,"param3":11})",
              R"({"addr":12,"param1":40,"param2":0,"param3":1})"}) {
            wmb_device d;
            d.model = "wmbchargeryfy";
            d.extra_para = extra;
            SQLite::Statement st(main, t.insert_all);
            t.insert(main, st, d);
        }
    }
    // The count is written by the tick thread some time after the start, so the callback polls the
    // console log and passes its finding back as the report.
    const auto result = run_plugin(DeviceList().relay(1001), options_for(work, true), [](PluginContext& pc) {
        const std::string log = pc.workdir + "/console.log";
        const bool counted = eventually([&] { return read_text(log).find("充电模块数量:") != std::string::npos; },
                                        std::chrono::seconds(20));  // within the child's 30 s
        return std::string(counted ? "counted" : "not counted");
    });
    // Later checks need the console of a running plugin, so a failed creation ends the test here
    // and shows its error.
    ASSERT_TRUE(result.created) << result.error;
    EXPECT_EQ(result.report, "counted");
    EXPECT_THAT(result.console, HasSubstr("充电模块数量:2"));
    EXPECT_THAT(result.console, HasSubstr("Segment 15: k = 1.500"));
    // The stored values are loaded before the controller is announced and its devices read.
    EXPECT_LT(result.console.find("Segment 15:"), result.console.find("Korvane.so init success"));
}
