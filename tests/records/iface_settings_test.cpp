// The settings snapshots and their conversion to and from the stored records.
#include "records/iface_settings.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include "storage/sqlite_db.h"
#include "support/console_capture.h"
#include "support/log_capture.h"
#include "support/storage_fixture.h"

using ::testing::HasSubstr;

namespace {

// Every test gets a fresh database folder, and db() is pointed at it. The shared snapshots and the
// calibration table live outside the fixture and outlast a test, so the tests here reset or load a
// snapshot before relying on it, and those that change the calibration put the identity back.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        db().Init(folder.path());
        // With no wait for a lock, a call made while a WriteLock is held fails at once instead of
        // blocking.
        db().SetBusyTimeout(0);
        history = folder.open(folder.history_file());
    }
    static Sqlite_db& db() { return SqliteDbHolder::Instance(); }

    DatabaseFolder folder{true};
    // Declared after folder, so this connection is closed before the folder is destroyed.
    std::unique_ptr<SQLite::Database> history;
};

}  // namespace

TEST_F(SettingsTest, SystemSettingsConvertBothWays) {
    // One row carries the awkward cases: a fraction (57.9), a negative for an unsigned field (-1),
    // and a 40-character address for a field that keeps 31 bytes and a terminator. data_save_time
    // is not set, so the 5 read below is the row's own value.
    history->exec(
        "UPDATE wmb_setting SET data_id = 3, env_temp_protect = -12, vol_protect = 57.9, cur_protect = -1, "
        "single_band = 115200, storage_location = 1, wifi_ssid = 'cabinet', "
        "eth_ip = '0123456789012345678901234567890123456789', EventTime = '2025-03-01 08:05:09' WHERE id = 1");
    set_system_data s{};
    ASSERT_EQ(iface_db_read_system(s), 0);
    EXPECT_EQ(s.id, 1);
    EXPECT_EQ(s.data_id, 3);
    EXPECT_EQ(s.env_temp_protect, -12);
    EXPECT_EQ(s.vol_protect, 57u) << "truncated toward zero";
    EXPECT_EQ(s.cur_protect, 0u) << "a negative reading is no unsigned value";
    EXPECT_EQ(s.single_band, 115200);
    EXPECT_EQ(s.data_save_time, 5);
    EXPECT_STREQ(s.wifi_ssid, "cabinet");
    EXPECT_EQ(std::strlen(s.eth_ip), 31u) << "cut to 31 bytes and terminated";

    s.data_save_time = 0x10007;  // low 16 bits stored
    s.storage_location = 0x102;  // low 8 bits stored
    EXPECT_EQ(iface_db_update_system(s), 0);
    EXPECT_EQ(history->execAndGet("SELECT data_save_time FROM wmb_setting WHERE id = 1").getInt(), 7);
    EXPECT_EQ(history->execAndGet("SELECT storage_location FROM wmb_setting WHERE id = 1").getInt(), 2);
    // The fraction went at the read, so storing the record again turns 57.9 into 57.0: a read
    // followed by an update is not lossless.
    EXPECT_DOUBLE_EQ(history->execAndGet("SELECT vol_protect FROM wmb_setting WHERE id = 1").getDouble(), 57.0);
    EXPECT_TRUE(history->execAndGet("SELECT EventTime FROM wmb_setting WHERE id = 1").isNull())
        << "the event time is not carried";
    EXPECT_EQ(history->execAndGet("SELECT length(eth_ip) FROM wmb_setting WHERE id = 1").getInt(), 31);
}

TEST_F(SettingsTest, AReadWithoutItsRowKeepsTheRecord) {
    history->exec("DELETE FROM wmb_setting");
    history->exec("DELETE FROM wmb_backend_event");
    history->exec("DELETE FROM wmb_cal_event WHERE id = 3");
    set_system_data s{};
    s.bat_num = 99;
    set_backend_data b{};
    b.dev_type = 4;
    cal_kb_data c = cal_identity();
    c.k[0] = 1.5f;
    multi_chg_template t{};
    t.bat_size = 77;
    LogCapture log;
    EXPECT_NE(iface_db_read_system(s), 0);
    EXPECT_NE(iface_db_read_backend(b), 0);
    EXPECT_NE(iface_db_read_calibrate_param(3, c), 0);
    EXPECT_NE(iface_db_read_multi_chg_temp(0, t), 0) << "template 0 does not exist";
    EXPECT_EQ(s.bat_num, 99);
    EXPECT_EQ(b.dev_type, 4);
    EXPECT_EQ(c.k[0], 1.5f);
    EXPECT_EQ(t.bat_size, 77u);
    EXPECT_EQ(log.texts(spdlog::level::err).size(), 4u);
    // The row is still gone, so the update finds nothing to change and reports that as a failure.
    EXPECT_EQ(iface_db_update_system(s), 1) << "every attempt failed";
}

TEST_F(SettingsTest, BackendRecordConvertsAndStoresDataIdZero) {
    history->exec("UPDATE wmb_backend_event SET data_id = 9, ch6_dis_ctl = 65535, ch4_max_chg = 120 WHERE id = 1");
    set_backend_data b{};
    ASSERT_EQ(iface_db_read_backend(b), 0);
    EXPECT_EQ(b.data_id, 9);
    EXPECT_EQ(b.dev_type, 10);
    EXPECT_EQ(b.ch1_vol_max, 58);
    EXPECT_EQ(b.ch6_dis_ctl, 65535);
    EXPECT_EQ(backend_channel(b, 4).max_chg, 120);
    EXPECT_EQ(backend_channel(b, 7).vol_max, 0);
    set_backend_channel(b, 5, backend_limits{48, 40, 1, 2, 3});
    EXPECT_EQ(iface_db_update_backend(b), 0);
    // b.data_id is still the 9 that was read, yet the column ends as 0: the update does not store
    // the record's data_id. ch6_dis_ctl stays 65535, so changing channel 5 leaves its neighbour
    // alone.
    EXPECT_EQ(history
                  ->execAndGet("SELECT data_id || ',' || ch5_vol_max || ',' || ch5_vol_min || ',' || ch5_dis_ctl "
                               "|| ',' || ch6_dis_ctl FROM wmb_backend_event WHERE id = 1")
                  .getString(),
              "0,48,40,3,65535");
}

TEST_F(SettingsTest, DischargeTemplateKeepsItsDataIdOnReading) {
    history->exec("UPDATE wmb_dsg_event SET data_id = 5, bat_group_id = 70000, hour_rate = 10 WHERE id = 2");
    dsg_set_mode d{};
    // The mark 42 differs from the stored 5: the read must leave it alone, and the update then
    // writes it over the 5. Unlike the backend record, this one does store its data_id.
    d.data_id = 42;
    ASSERT_EQ(iface_db_read_dsg_temp(0x102, d), 0) << "low 8 bits of the id";
    EXPECT_EQ(d.id, 2);
    EXPECT_EQ(d.data_id, 42);
    EXPECT_EQ(d.bat_group_id, 70000 & 0xFFFF);
    EXPECT_EQ(d.hour_rate, 10);
    d.pre_cur = 65535;
    EXPECT_FALSE(iface_db_update_dsg_temp(2, d));
    EXPECT_EQ(history->execAndGet("SELECT data_id || ',' || pre_cur FROM wmb_dsg_event WHERE id = 2").getString(),
              "42,65535");
}

TEST_F(SettingsTest, TemplateCodeSelectsChannelAndTemplate) {
    struct Case {
        int code, channel, number;
    };
    // The code packs two numbers: the low three bits are the template, and the rest plus one is
    // the channel. 0x17 is 2 * 8 + 7, so channel 3, template 7; 9 is 1 * 8 + 1, so channel 2,
    // template 1. Templates count from 1, which is why code 0 finds nothing.
    for (const Case& c : {Case{9, 2, 1}, Case{0x17, 3, 7}, Case{1, 1, 1}}) {
        SCOPED_TRACE(c.code);
        multi_chg_template t{};
        ASSERT_EQ(iface_db_read_multi_chg_temp(c.code, t), 0);
        EXPECT_EQ(t.channel_id, static_cast<uint32_t>(c.channel));
        EXPECT_EQ(t.template_no, static_cast<uint32_t>(c.number));
        EXPECT_EQ(t.equ_cha_val, 564u);
        EXPECT_EQ(t.first_chg_rate, 5u);
    }
}

TEST_F(SettingsTest, CalibrationUpdateReachesTheTableOnceStored) {
    cal_kb_data r = cal_identity();
    r.k[1] = 1.25f;
    r.b[2] = std::nanf("");
    // Ids run from 1 to 16 and the table's slots from 0, so id 16 lands in slot 15. The table
    // changes only once the database has taken the record.
    EXPECT_EQ(iface_db_update_calibrate_param(16, r), 0);
    EXPECT_EQ(cal_parm_get(15).k[1], 1.25f);
    cal_kb_data back{};
    ASSERT_EQ(iface_db_read_calibrate_param(16, back), 0);
    EXPECT_EQ(back.k[1], 1.25f);
    EXPECT_TRUE(std::isnan(back.b[2])) << "stored as NULL, read as NaN";

    r.k[1] = 1.75f;
    {
        WriteLock lock(folder.history_file());
        ConsoleCapture console;
        EXPECT_EQ(iface_db_update_calibrate_param(1, r), 1) << "not stored";
    }
    // The identity's factor is 1.0. Were the table changed before the write, the refused 1.75
    // would already be in use while the database held the old value.
    EXPECT_EQ(cal_parm_get(0).k[1], 1.0f) << "readings keep the calibration that is stored";
    EXPECT_EQ(iface_db_update_calibrate_param(1, r), 0);
    EXPECT_EQ(cal_parm_get(0).k[1], 1.75f);
    // The ids just outside 1 to 16 give -1, not the 1 of a failed write, so a caller can tell a
    // bad id from a busy database.
    EXPECT_EQ(iface_db_update_calibrate_param(0, r), -1);
    EXPECT_EQ(iface_db_update_calibrate_param(17, r), -1);
    // The table belongs to the process, and the check of slot 0 above counts on finding the
    // identity there, so it is put back for whatever runs next.
    for (int i = 0; i < kCalRecords; ++i) cal_parm_set(i, cal_identity());
}

TEST_F(SettingsTest, StartUpLoadsFillTheSharedSnapshots) {
    history->exec("UPDATE wmb_setting SET data_save_time = 9 WHERE id = 1");
    history->exec("UPDATE wmb_cal_event SET no2_k = 0.5 WHERE id = 9");
    set_system.set(set_system_data{});
    LogCapture log;
    EXPECT_EQ(iface_db_load_system(), 0);
    EXPECT_EQ(set_system.get().data_save_time, 9);
    EXPECT_EQ(iface_db_load_backend(), 0);
    EXPECT_EQ(set_backend.get().dev_type, 10);
    EXPECT_EQ(iface_db_load_calibration(), 0);
    EXPECT_EQ(cal_parm_get(8).k[1], 0.5f);
    // The log names the slot, not the id: row 9 is segment 8, and its no2_k is k[1]. The 48 lines
    // are three for each of the 16 records.
    EXPECT_TRUE(log.contains("Segment 8: k = 0.500, b = 0.000 Start:0.000 End:0.000"));
    EXPECT_EQ(log.count("Segment "), 48u);
    for (int i = 0; i < kCalRecords; ++i) cal_parm_set(i, cal_identity());
}

// The one loader: whichever thread reads the settings first finds the defaults of the keys
// that hold none, and the defaults are stored.
TEST_F(SettingsTest, KeyValueSettingsLoadWithTheirDefaults) {
    struct Case {
        const char* key;
        const char* stored;  // nullptr: never written
        uint16_t set_system_mchg_data::*field;
        uint16_t loaded;
        const char* stored_after;
        const char* why;
    };
    // A number keeps its stored text, even 70000, of which the field holds only 4464. A missing or
    // empty value takes the default, and so does a text that is no plain number, such as -3; in
    // these cases the default is also written to the store.
    const Case cases[] = {
        {config_key::kBeepState, "1", &set_system_mchg_data::beep_state, 1, "1", "the buzzer on"},
        {config_key::kChg1CurProt, "55", &set_system_mchg_data::chg1_cur_prot, 55, "55", "a stored number"},
        {config_key::kChg2CurProt, nullptr, &set_system_mchg_data::chg2_cur_prot, 40, "40", "no value: the default"},
        {config_key::kChg3CurProt, "70000", &set_system_mchg_data::chg3_cur_prot, 70000 & 0xFFFF, "70000",
         "beyond 16 bits: the low bits"},
        {config_key::kTempCompSwitch, "", &set_system_mchg_data::temp_comp_switch, 0, "0", "empty: the default"},
        {config_key::kTempBatNum, "-3", &set_system_mchg_data::temp_bat_num, 0, "0", "no number: the default"},
        {config_key::kTempBatType, "2", &set_system_mchg_data::temp_bat_type, 2, "2", "a stored number"},
        {config_key::kScrollSwitch, "1", &set_system_mchg_data::scroll_switch, 1, "1", "a stored switch"},
        {config_key::kScrollTime, "abc", &set_system_mchg_data::scroll_time, 5, "5", "no number: the default"},
    };
    for (const Case& c : cases)
        if (c.stored) db().ConfigSetKey(c.key, c.stored);
    set_system_mchg.set(set_system_mchg_data{});
    LogCapture log;
    EXPECT_NE(iface_db_load_system_mchg(), 0) << "two values were no numbers";
    const auto m = set_system_mchg.get();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + ": " + c.why);
        EXPECT_EQ(m.*c.field, c.loaded);
        EXPECT_EQ(db().ConfigGetKey(c.key), c.stored_after);
    }
    // The whole list is compared, so the order counts as well. A missing or empty value is logged
    // as an error too, while 70000 is not.
    EXPECT_EQ(log.texts(spdlog::level::err),
              (std::vector<std::string>{"chg2_cur_prot is empty", "temp_comp_switch is empty",
                                        "temp_bat_num:-3 is not a number, 0 taken",
                                        "scroll_time:abc is not a number, 5 taken"}));
}

TEST_F(SettingsTest, AStoredTextThatIsNoNumberIsLoggedEscaped) {
    // The text begins with a digit, yet the whole of it has to be a number; the 5 named in the
    // message is the default. Printed raw, the line break would make the rest look like a log line
    // of its own.
    db().ConfigSetKey(config_key::kScrollTime, "5\r\n[error] forged");
    set_system_mchg.set(set_system_mchg_data{});
    LogCapture log;
    EXPECT_NE(iface_db_load_system_mchg(), 0);
    const auto errors = log.texts(spdlog::level::err);
    EXPECT_NE(std::find(errors.begin(), errors.end(),
                        std::string(config_key::kScrollTime) + ":5\\r\\n[error] forged is not a number, 5 taken"),
              errors.end());
    for (const std::string& line : log.texts()) EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
}

TEST_F(SettingsTest, KeyValueLoadThatCannotReadTakesTheDefaultsAndStoresNothing) {
    db().ConfigSetKey(config_key::kChg1CurProt, "33");
    {
        // The key-value settings are in the main file, not in the history file. A value that
        // cannot be read is treated unlike an empty one: the default goes into the snapshot only,
        // because the store may hold a good value, here 33.
        WriteLock lock(folder.main_file());
        ConsoleCapture console;
        LogCapture log;
        EXPECT_NE(iface_db_load_system_mchg(), 0);
        EXPECT_TRUE(log.contains("chg1_cur_prot could not be read, 40 taken"));
    }
    EXPECT_EQ(set_system_mchg.get().chg1_cur_prot, 40) << "never the zero of a field not loaded";
    EXPECT_EQ(db().ConfigGetKey(config_key::kChg1CurProt), "33") << "nothing overwritten";
    EXPECT_EQ(iface_db_load_system_mchg(), 0);
    EXPECT_EQ(set_system_mchg.get().chg1_cur_prot, 33);
}

// The one writer: the stored text and the snapshot change together, or neither does.
TEST_F(SettingsTest, KeyValueAndSystemSettingsChangeTheirStoreAndTheirSnapshotTogether) {
    const kv_setting* scroll = kv_setting_of(config_key::kScrollSwitch);
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(kv_setting_of("scroll"), nullptr);
    ASSERT_EQ(iface_db_load_system_mchg(), 0);
    ASSERT_EQ(iface_db_load_system(), 0);
    EXPECT_TRUE(iface_save_system_mchg(*scroll, 2));
    EXPECT_EQ(db().ConfigGetKey(config_key::kScrollSwitch), "0") << "a switch stores 1 or 0";
    // Store and snapshot can differ for a switch: the snapshot keeps the 2 as given, while the
    // text written is 0.
    EXPECT_EQ(set_system_mchg.get().scroll_switch, 2);

    set_system_data s = set_system.get();
    s.bat_num = 17;
    EXPECT_TRUE(iface_save_system(s));
    EXPECT_EQ(set_system.get().bat_num, 17);
    set_system_data stored{};
    ASSERT_EQ(iface_db_read_system(stored), 0);
    EXPECT_EQ(stored.bat_num, 17);

    {
        // Two locks because the stores are two files: the key-value settings in the main one, the
        // system record in the history one. Inside this block the name history means the lock, not
        // the fixture's connection.
        WriteLock main(folder.main_file());
        WriteLock history(folder.history_file());
        ConsoleCapture console;
        LogCapture log;
        EXPECT_FALSE(iface_save_system_mchg(*scroll, 1));
        s.bat_num = 18;
        EXPECT_FALSE(iface_save_system(s));
        set_system_data unread{};
        EXPECT_EQ(iface_db_read_system(unread), kReadFailed) << "a database error, not a missing row";
    }
    EXPECT_EQ(set_system_mchg.get().scroll_switch, 2);
    EXPECT_EQ(db().ConfigGetKey(config_key::kScrollSwitch), "0");
    EXPECT_EQ(set_system.get().bat_num, 17);
    ASSERT_EQ(iface_db_read_system(stored), 0);
    EXPECT_EQ(stored.bat_num, 17);
}

TEST_F(SettingsTest, TheWifiPasswordIsStoredButNeverPrinted) {
    const char* secret = "s3cret-passphrase";
    set_system_data s{};
    ASSERT_EQ(iface_db_read_system(s), 0);
    std::strcpy(s.wifi_pwd, secret);
    LogCapture log;
    ConsoleCapture console;
    EXPECT_EQ(iface_db_update_system(s), 0);
    set_system_data back{};
    ASSERT_EQ(iface_db_read_system(back), 0);
    EXPECT_STREQ(back.wifi_pwd, secret);
    EXPECT_EQ(iface_db_load_system(), 0);
    {
        WriteLock lock(folder.history_file());
        iface_db_update_system(s);  // the failure lines name no value
    }
    EXPECT_FALSE(log.contains(secret));
    // Not needs no using declaration: it is found through the type that HasSubstr returns.
    EXPECT_THAT(console.out() + console.err(), Not(HasSubstr(secret)));
}

// The writer puts the same number into two integers and a text within one edit. A copy that mixed
// two edits would show different numbers, for example bat_num 8 beside set_addr 7.
TEST(SharedSnapshotTest, ReadersNeverSeeHalfAnEdit) {
    SharedSnapshot<set_system_data> snapshot;
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i)
            snapshot.edit([i](set_system_data& s) {
                s.bat_num = i;
                std::snprintf(s.eth_ip, sizeof s.eth_ip, "%d", i);
                s.set_addr = i;
            });
        stop = true;
    });
    std::thread reader([&] {
        while (!stop) {
            const set_system_data s = snapshot.get();
            if (s.bat_num != s.set_addr || (s.bat_num != 0 && std::atoi(s.eth_ip) != s.bat_num)) ++torn;
        }
    });
    writer.join();
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(snapshot.get().bat_num, 19999);
}
