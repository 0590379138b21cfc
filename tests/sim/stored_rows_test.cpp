// The rows the simulator writes before the plug-in starts and reads while it runs, against
// the plug-in's own data access: what one side writes the other must read.
#include "stored_rows.h"

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "records/app_manage.h"
#include "records/iface_settings.h"
#include "scenario.h"
#include "storage/sqlite_db.h"
#include "support/fake_clock.h"
#include "support/korvane_fixture.h"
#include "support/storage_fixture.h"

namespace {

using Status = sim::ScenarioRunner::Status;

class StoredRows : public ::testing::Test {
protected:
    // Members are initialised before this body runs, so the folder exists by the time the shared
    // database object is pointed at it. Each test therefore starts on files of its own although
    // the object itself is shared.
    StoredRows() { db().Init(folder.path()); }
    static Sqlite_db& db() { return SqliteDbHolder::Instance(); }
    // Voltage, current, capacity and elapsed time of a history sample.
    static RealTimeData sample(float v, float i, float cap, uint32_t elapsed) { return {v, i, cap, 0.0f, 0, elapsed}; }

    FakeClock clock{1767225600};
    // With true the folder comes with stored charge templates, which write_cabinet_rows needs
    // because it replaces templates and does not add them.
    DatabaseFolder folder{true};
};

TEST_F(StoredRows, TheCabinetFilesTemplatesSettingsAndSystemValuesReachThePlugIn) {
    sim::CabinetConfig c;
    sim::TemplateOverride t;
    t.channel = 2;
    t.number = 3;
    t.bat_group_id = "BANK-2";
    // Fields are given by column name with the raw stored integers. Those left out, such as
    // equ_cha_val, must survive the write.
    t.fields = {{"chg_mode", 1}, {"chg_cur", 250}, {"chg_size", 7}};
    c.templates = {t};
    c.settings = {{"chg1_cur_prot", 55}, {"scroll_time", 7}};
    c.system.data_save_time = 9;
    c.system.env_temp_protect = 50;
    c.system.vol_protect = 57.0;
    sim::write_cabinet_rows(folder.path(), c);
    // The second write names one setting only. chg1_cur_prot goes from 55 to 66, while scroll_time
    // must still read 7 from the first write.
    c.settings = {{"chg1_cur_prot", 66}};
    sim::write_cabinet_rows(folder.path(), c);  // a setting written again is replaced

    auto stored = db().MultiChgGetEvent(2, 3);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->bat_group_id, "BANK-2");
    EXPECT_EQ(stored->chg_mode, 1u);
    EXPECT_EQ(stored->chg_cur, 250u);
    EXPECT_EQ(stored->chg_size, 7u);
    EXPECT_EQ(stored->equ_cha_val, 564u) << "fields not named keep the schema tool's values";
    auto other = db().MultiChgGetEvent(2, 4);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->chg_cur, 100u) << "other templates are left alone";

    // Loads the stored settings into the global set_system_mchg, so it has to come before the two
    // reads below.
    ASSERT_EQ(iface_db_load_system_mchg(), 0);
    EXPECT_EQ(set_system_mchg.get().chg1_cur_prot, 66);
    EXPECT_EQ(set_system_mchg.get().scroll_time, 7);
    set_system_data s{};
    ASSERT_EQ(iface_db_read_system(s), 0);
    EXPECT_EQ(s.data_save_time, 9);
    EXPECT_EQ(s.env_temp_protect, 50);
    EXPECT_EQ(s.vol_protect, 57u);
}

TEST_F(StoredRows, ATemplateThatIsNotStoredIsRefused) {
    // A second folder made without templates; the fixture's own folder has them and would accept
    // the write.
    DatabaseFolder bare(false);
    sim::CabinetConfig c;
    sim::TemplateOverride t;
    t.channel = 1;
    t.number = 2;
    t.fields = {{"chg_cur", 100}};
    c.templates = {t};
    // Caught by hand because the message is checked as well as the type. It must name the template
    // and channel so that a mistake in a cabinet file can be found.
    try {
        sim::write_cabinet_rows(bare.path(), c);
        ADD_FAILURE() << "replaced a template that is not there";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "the databases hold no template 2 of channel 1 to replace");
    }
    EXPECT_THROW(sim::write_cabinet_rows(bare.path() + "/nowhere", c), std::runtime_error);
}

TEST_F(StoredRows, RunsAreReadAsThePlugInRecordsThem) {
    // The arguments are the channel index, the template number and the current; the work id that
    // comes back ties the samples and the finish to this run.
    const uint32_t a = manage_start_history_header(0, 1, 10);
    clock.advance(std::chrono::seconds(5));
    manage_save_history(a, sample(53.0f, 10.0f, 0.05f, 5));
    clock.advance(std::chrono::seconds(5));
    manage_save_history(a, sample(54.0f, 9.0f, 0.1f, 10));
    manage_finish_history_header(a, 0, 1, 1, 0.125f);
    const uint32_t b = manage_start_history_header(2, 4, 20);  // still under way

    // Runs come oldest first, and one that has not finished is listed too.
    const auto runs = sim::read_runs(folder.path());
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].work_id, a);
    EXPECT_EQ(runs[0].channel, 0);
    EXPECT_EQ(runs[0].template_no, 1);
    EXPECT_EQ(runs[0].current, 10u);
    // 0.125 is exact in binary, so the float passed in still equals the double read back; 0.1f
    // widened to double would not equal 0.1.
    EXPECT_DOUBLE_EQ(runs[0].capacity_ah, 0.125);
    EXPECT_EQ(runs[0].test_time, 10u);
    EXPECT_EQ(runs[0].stop_reason, 1);
    EXPECT_EQ(runs[0].samples, 2u);
    EXPECT_EQ(runs[1].work_id, b);
    EXPECT_EQ(runs[1].channel, 2);
    EXPECT_EQ(runs[1].template_no, 4);
    EXPECT_EQ(runs[1].samples, 0u);
    EXPECT_EQ(runs[1].stop_reason, kStopCodeOpen);
    EXPECT_NE(sim::run_line(runs[1]).find("stop 255 (under way)"), std::string::npos) << sim::run_line(runs[1]);

    const std::string line = sim::run_line(runs[0]);
    for (const char* part : {"ch1 template 1", "10 s", "0.125 Ah", "stop 1 (charge complete)", "2 samples"})
        EXPECT_NE(line.find(part), std::string::npos) << line;
    // A folder without databases is an error here, whereas newest_run_template answers the same
    // case with an empty result.
    EXPECT_THROW(sim::read_runs(folder.path() + "/nowhere"), std::runtime_error);
}

TEST_F(StoredRows, TheTemplateOfAChannelsNewestRunIsRead) {
    sim::CabinetConfig c;
    sim::TemplateOverride floating, cccv;
    // The cabinet file counts channels from 1 and the run records from 0, so these templates of
    // channel 2 belong to the runs started below with index 1.
    floating.channel = cccv.channel = 2;
    floating.number = 2;
    floating.fields = {{"chg_mode", 3}, {"float_chg_val", 535}};
    cccv.number = 5;
    cccv.fields = {{"chg_mode", 1}, {"float_chg_val", 540}};
    c.templates = {floating, cccv};
    sim::write_cabinet_rows(folder.path(), c);

    EXPECT_FALSE(sim::newest_run_template(folder.path(), 1)) << "no run yet";
    manage_start_history_header(1, 2, 10);
    // This run is newer than the one of index 1, so a look-up that forgot to filter by channel
    // would pick it.
    manage_start_history_header(0, 5, 10);  // another channel's run
    auto run = sim::newest_run_template(folder.path(), 1);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->mode, 3);
    // The template stores tenths of a volt: 535 is read as 53.5.
    EXPECT_DOUBLE_EQ(run->float_v, 53.5);

    manage_start_history_header(1, 5, 10);
    run = sim::newest_run_template(folder.path(), 1);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->mode, 1) << "the newest run counts";
    EXPECT_DOUBLE_EQ(run->float_v, 54.0);
    EXPECT_FALSE(sim::newest_run_template(folder.path(), 2));
    EXPECT_FALSE(sim::newest_run_template(folder.path() + "/nowhere", 1));
}

TEST_F(StoredRows, ScenarioStepsCheckAndListTheStoredRuns) {
    // Leaves ch1 with two runs: the first finished with reason 13 and two samples, the second,
    // work id a + 1, still open and without samples. The expectations below rest on this state.
    const uint32_t a = manage_start_history_header(0, 1, 10);
    manage_save_history(a, sample(53.0f, 10.0f, 0.05f, 5));
    manage_save_history(a, sample(54.0f, 9.0f, 0.1f, 10));
    manage_finish_history_header(a, 0, 1, 13, 0.1f);
    manage_start_history_header(0, 2, 10);

    sim::CabinetConfig config;
    config.devices = sample_cabinet();
    sim::SimCabinet cab(config);
    std::vector<std::string> said;
    // Runs a scenario text on simulated time, in steps of 0.1 s up to 3 s, and gives "passed" or
    // the failure text. The loop polls in its condition, hence the empty body. The 3 s leave room
    // for the steps that give up after 1 s.
    auto run = [&](const std::string& text) {
        std::istringstream in(text);
        sim::ScenarioRunner r(
            sim::Scenario::parse(in, "rows.scn"), cab, [] { return std::vector<JournalEntry>{}; },
            [&](double, const std::string& line) { said.push_back(line); }, nullptr, folder.path());
        for (double t = 0.0; t < 3.0 && r.poll(t) == Status::Running; t += 0.1) {
        }
        return r.status() == Status::Passed ? std::string("passed") : r.failure();
    };
    // "expect run" and "expect samples" look at the channel's newest run, so the open one answers
    // with 255 and 0 samples although the older one has 13 and 2.
    EXPECT_EQ(run("expect runs ch1 = 2\nexpect run ch1 stop 255\nexpect samples ch1 = 0\nexpect runs ch2 = 0"),
              "passed");
    EXPECT_EQ(run("expect run ch2 stop 0 within 1"),
              "rows.scn:1: \"expect run ch2 stop 0 within 1\" does not hold after 1 s: no run record of ch2");
    EXPECT_EQ(run("expect samples ch1 >= 1 within 1"),
              "rows.scn:1: \"expect samples ch1 >= 1 within 1\" does not hold after 1 s: ch1's newest run (work " +
                  std::to_string(a + 1) + ") has 0 samples");
    EXPECT_EQ(run("expect runs ch1 > 2 within 1"),
              "rows.scn:1: \"expect runs ch1 > 2 within 1\" does not hold after 1 s: ch1 has 2 run records");

    // Each run's stop reason, oldest first, among those allowed; no more runs and no fewer.
    EXPECT_EQ(run("expect stops ch1 13 255\nexpect stops ch1 0|13 255|0\nexpect stops ch2\nexpect stops ch3"),
              "passed");
    // Both runs are listed in each mismatch, oldest first, whichever of them did not fit.
    const std::string both = "ch1's run records have the stop reasons 13 (work " + std::to_string(a) + "), 255 (work " +
                             std::to_string(a + 1) + ")";
    // The first reason fits, but one reason for two runs is too few.
    EXPECT_EQ(run("expect stops ch1 13 within 1"),
              "rows.scn:1: \"expect stops ch1 13 within 1\" does not hold after 1 s: " + both);
    // Here the count is right and 255 fits, but 13 is not among the alternatives 0 and 11 for the
    // first run.
    EXPECT_EQ(run("expect stops ch1 0|11 255 within 1"),
              "rows.scn:1: \"expect stops ch1 0|11 255 within 1\" does not hold after 1 s: " + both);
    EXPECT_EQ(run("expect stops ch1 13 255 0 within 1"),
              "rows.scn:1: \"expect stops ch1 13 255 0 within 1\" does not hold after 1 s: " + both);
    EXPECT_EQ(run("expect stops ch2 0 within 1"),
              "rows.scn:1: \"expect stops ch2 0 within 1\" does not hold after 1 s: ch2 has no run record");

    // Drops what the earlier scenarios reported, so that the three lines counted below are the
    // list's heading and one line for each run.
    said.clear();
    EXPECT_EQ(run("list runs"), "passed");
    ASSERT_EQ(said.size(), 3u);
    EXPECT_EQ(said[0], "2 run records");
    EXPECT_NE(said[1].find("stop 13 (data time-out)  2 samples"), std::string::npos) << said[1];
    EXPECT_NE(said[2].find("ch1 template 2"), std::string::npos) << said[2];
}

// Whether another connection could write the file now.
bool writable(const std::string& file) {
    // The busy timeout of 0 makes a held lock fail at once. Opening stays outside the try, so a
    // file that cannot be opened throws and is not mistaken for a locked one.
    SQLite::Database db(file, SQLite::OPEN_READWRITE, 0);
    try {
        // BEGIN IMMEDIATE takes SQLite's write lock without changing anything, and the rollback
        // gives it back at once.
        db.exec("BEGIN IMMEDIATE");
        db.exec("ROLLBACK");
        return true;
    } catch (const SQLite::Exception&) {
        return false;
    }
}

TEST_F(StoredRows, AHoldStepKeepsOthersFromWritingTheDatabaseForItsTime) {
    sim::CabinetConfig config;
    config.devices = sample_cabinet();
    sim::SimCabinet cab(config);
    std::vector<std::string> said;
    // Both holds begin at time 0 and end at 1.5 s and 0.5 s. The last step reads the run records
    // in between, so a hold must keep out writers but not readers.
    std::istringstream in("hold history 1.5\nhold main 0.5\nexpect stops ch1\n");
    sim::ScenarioRunner r(
        sim::Scenario::parse(in, "hold.scn"), cab, [] { return std::vector<JournalEntry>{}; },
        [&](double, const std::string& line) { said.push_back(line); }, nullptr, folder.path());
    EXPECT_EQ(r.poll(0.0), Status::Passed) << "the steps go on meanwhile: " << r.failure();
    EXPECT_FALSE(writable(folder.history_file()));
    EXPECT_FALSE(writable(folder.main_file()));

    // The scenario has already passed, yet the runner must still be polled: at 0.6 s the main
    // database's hold is over and the history's is not.
    r.poll(0.6);
    EXPECT_FALSE(writable(folder.history_file()));
    EXPECT_TRUE(writable(folder.main_file()));
    r.poll(1.6);
    EXPECT_TRUE(writable(folder.history_file()));
    EXPECT_NE(std::find(said.begin(), said.end(), "the hold of the history database ends"), said.end());

    // One that begins while the plug-in writes waits for the write to end.
    {
        WriteLock writing(folder.history_file());
        std::istringstream again("hold history 1\n");
        sim::ScenarioRunner late(
            sim::Scenario::parse(again, "late.scn"), cab, [] { return std::vector<JournalEntry>{}; },
            [&](double, const std::string& line) { said.push_back(line); }, nullptr, folder.path());
        // The step cannot get its lock yet, so the scenario waits instead of failing; the poll
        // after the release takes the lock and starts the hold.
        EXPECT_EQ(late.poll(2.0), Status::Running);
        writing.release();
        EXPECT_EQ(late.poll(2.1), Status::Passed);
        EXPECT_FALSE(writable(folder.history_file()));
    }
}

}  // namespace
