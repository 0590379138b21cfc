// The export of recorded runs from real database files into a board root: the target by
// storage location and mount state, the file's name, its packets from the run record and
// samples, and what is left behind when a step fails.
#include "export/export_data.h"

#include <SQLiteCpp/Transaction.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "export/atomic_file.h"
#include "records/app_manage.h"
#include "storage/schema.h"
#include "storage/sqlite_db.h"
#include "support/board_fixtures.h"
#include "support/console_capture.h"
#include "support/fake_clock.h"
#include "support/forked.h"
#include "support/korvane_fixture.h"
#include "support/log_capture.h"
#include "support/storage_fixture.h"
#include "test_file_reader.h"

namespace {

namespace fs = std::filesystem;
namespace pt = boost::posix_time;

// The origin of the dates in the file names below: read in the cabinet's zone it becomes the
// leading 20250307140509, and the digits after the T are the run time in seconds.
constexpr std::time_t kStart = 1741327509;  // 2025-03-07 06:05:09 UTC, 14:05:09 in the cabinet's zone
// Two lines in the layout of /proc/mounts: the root file system and a USB disk mounted exactly on
// /mnt/usbdisk. The target test varies the second line to show which mounts count as a stick.
const char* const kMounted = "/dev/root / ext4 rw 0 0\n/dev/sda1 /mnt/usbdisk vfat rw,relatime 0 0\n";

Sqlite_db& db() { return SqliteDbHolder::Instance(); }

RealTimeData reading(float v, float i, float cap, uint32_t elapsed) {
    RealTimeData d;
    d.voltage = v;
    d.current = i;
    d.capacity = cap;
    d.elapsed = elapsed;
    return d;
}

// Exports one run with the three steps in the order the test-data pages run them.
struct Result {
    // The raw return values of the three steps. 0 is success for each; the failures the tests meet
    // are -1, -2 and -5 for the start, -1 for the history and 1 for the tail.
    int start, history, tail;
};

// Gives each test a board root with a mounted stick, fresh database files, a settable clock and an
// exporter. Runs are stored through the helpers, exported with run_export and read back from the
// resulting file.
class Export : public BoardRootTest {
protected:
    // The databases are opened here because the store is a process-wide instance: without a new
    // Init a test would go on using the previous test's folder. The mount table written here makes
    // the stick the usable target unless a test replaces it.
    Export() : folder(true) {
        db().Init(folder.path());
        root.write("proc/mounts", kMounted);
    }

    // POSIX zone strings count west of Greenwich as positive, so CST-8 is eight hours ahead of
    // UTC: 06:05:09 UTC becomes 14:05:09 in names and header times.
    TzScope zone{"CST-8"};
    FakeClock clock{kStart};
    DatabaseFolder folder;
    ConsoleCapture console;
    ExportData exporter;

    // An ASSERT in a void helper leaves only the helper, not the test that called it. The update
    // reports an error as true, hence ASSERT_FALSE.
    void set_storage(int location) {
        auto s = db().SystemGetEvent(1);
        ASSERT_TRUE(s);
        s->storage_location = static_cast<uint8_t>(location);
        ASSERT_FALSE(db().SystemUpdateEvent(*s));
    }
    // Changes the device type in the backend record, not the one in a run's own row. The exporter
    // chooses the layout of a charge run's settings by it.
    void set_device_type(uint16_t type) {
        auto b = db().BackendGetEvent(1);
        ASSERT_TRUE(b);
        b->dev_type = type;
        db().BackendUpdateEvent(*b);
    }

    // A run of the cabinet's own on channel 0, template 1: n samples 5 s apart, closed with
    // the stop code.
    uint32_t charge_run(int n, uint8_t stop_code = 13) {
        const uint32_t id = manage_start_history_header(0, 1, 10);
        for (int i = 0; i < n; ++i) {
            // The clock moves only between samples, so n samples span 5 x (n - 1) seconds: 25
            // samples end at 120 s and 3 samples at 10 s. The file names expected by the tests
            // depend on this.
            if (i > 0) clock.advance(std::chrono::seconds(5));
            // The elapsed value agrees with the advanced clock. Voltage and capacity rise by one
            // per sample, so a sample that is lost, repeated or out of order shows up in the
            // packets.
            manage_save_history(id, reading(26.5f + i, 10.25f, 3.5f + i, static_cast<uint32_t>(5 * i)));
        }
        manage_finish_history_header(id, 0, 1, stop_code, 3.5f + n);
        return id;
    }

    // A run record written directly, for the layouts the cabinet's own runs do not use.
    uint32_t stored_run(uint8_t data_type, const dsg_set_mode& dsg, const chg_set_mode& chg,
                        const unsigned char* sys = nullptr, uint8_t stop_reason = 0) {
        // Static, so the count goes on across the tests of one process and no two runs stored here
        // share a work id. The first one is 501, because the counter is raised before use.
        static uint32_t next_work_id = 500;
        wmb_data_management row;
        row.data_id = 2000;
        row.dev_type = 10;
        row.data_type = data_type;
        row.work_id = ++next_work_id;
        // The begin time is stored in UTC, while the file name shows local time: 06:05:09 here
        // gives 140509 in the name.
        row.begin_time = pt::ptime(boost::gregorian::date(2025, 3, 7), pt::time_duration(6, 5, 9));
        row.over_time = row.begin_time;
        // Becomes the T0073 of the file name. It does not depend on the samples, so a stored run
        // without samples gets the same name.
        row.test_time = 73;
        row.stop_reason = stop_reason;
        // The settings are kept as raw byte images of the structs. A change of a struct's layout
        // changes what the exporter reads, and also the fixed offset that the re-export test
        // writes to.
        std::memcpy(row.dsg_tmp, &dsg, sizeof dsg);
        std::memcpy(row.chg_tmp, &chg, sizeof chg);
        if (sys) std::memcpy(row.sys_tmp, sys, kSystemSnapshotSize);
        db().ManageAddEvent(row);
        return row.work_id;
    }
    void add_sample(uint32_t work_id, const pt::ptime& at, float v, float i, float cap) {
        wmb_device_history_vector s;
        s.data_id = 10;
        s.work_id = work_id;
        // A sample blob is three little-endian floats: voltage at 0, current at 4 and capacity at
        // 8, twelve bytes in all. A shorter blob is left out by the export.
        s.original_data.resize(12);
        write_f32_le(s.original_data.data(), v);
        write_f32_le(s.original_data.data() + 4, i);
        write_f32_le(s.original_data.data() + 8, cap);
        s.added_datetime = at;
        db().HistoryVectorAddEvent(s);
    }

    // n samples of a run, 5 s apart, in one transaction.
    void add_samples(uint32_t work_id, int n) {
        // Writes through a connection of its own to the history file, so that the inserts can
        // share one prepared statement and one commit instead of paying for a commit per sample.
        auto history = folder.open(folder.history_file());
        SQLite::Transaction tx(*history);
        SQLite::Statement st(*history, storage::table_of<wmb_device_history_vector>().insert_all);
        const pt::ptime t0(boost::gregorian::date(2025, 3, 7), pt::time_duration(14, 6, 0));
        for (int i = 0; i < n; ++i) {
            wmb_device_history_vector v;
            v.work_id = work_id;
            // The resize fills the blob with zero bytes, so current and capacity read as 0.0 and
            // only the voltage has to be written.
            v.original_data.resize(12);
            write_f32_le(v.original_data.data(), 50.0f);
            v.added_datetime = t0 + pt::seconds(5 * i);
            // A statement that has been stepped must be reset before it can be bound and run
            // again; on the first pass the reset has no effect.
            st.reset();
            storage::table_of<wmb_device_history_vector>().insert(*history, st, v);
        }
        // Without the commit the transaction's destructor would roll all the inserts back.
        tx.commit();
    }

    Result run_export(uint32_t work_id) {
        Result r{};
        r.start = exporter.export_data_start(work_id);
        // After -1 the other steps are not run, and their zeros mean "not run", not success. After
        // any other failure they do run, so tests can check that the history is refused and that
        // the tail reports the failure.
        if (r.start == -1) return Result{-1, 0, 0};
        r.history = exporter.export_data_history(work_id);
        r.tail = exporter.export_data_tail();
        return r;
    }
    // The exported file, read back with every packet checked.
    test_result_file read_back(const std::string& path) {
        test_result_file f;
        // EXPECT, because ASSERT cannot be used in a function that returns a value. On a failure
        // the caller goes on with whatever was read, so tests check the packet counts before they
        // index.
        EXPECT_TRUE(read_test_result_file(path, f)) << console.err();
        return f;
    }
    std::vector<std::string> files_in(const std::string& board_folder) const {
        std::vector<std::string> names;
        // With an error code a missing folder gives an empty list instead of an exception. Tests
        // that must tell a missing folder from an empty one ask fs::exists as well.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(root.file(board_folder), ec))
            names.push_back(e.path().filename().string());
        return names;
    }
    std::vector<std::string> tags_of(const std::string& path) const {
        std::ifstream in(path, std::ios::binary);
        std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::string> tags;
        // Packets start after the first 8 bytes of the file. Each has a 4-byte tag, a 4-byte
        // little-endian payload length and the payload, so a packet at 8 with 20 bytes of payload
        // is followed by one at 36. The loop ends when no whole packet header is left.
        for (size_t at = 8; at + 8 <= b.size(); at += 8 + read_u32_le(&b[at + 4]))
            tags.emplace_back(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at) + 4);
        return tags;
    }
};

TEST_F(Export, AChargeRunBecomesACompleteFileOnTheStick) {
    const uint32_t id = charge_run(25);
    const Result r = run_export(id);
    EXPECT_EQ(r.start, 0);
    EXPECT_EQ(r.history, 0);
    EXPECT_EQ(r.tail, 0);

    const std::string name = "20250307140509T0120.CDY";  // the last save was 120 s in
    EXPECT_EQ(exporter.file_path, root.file("mnt/usbdisk/data/" + name));
    EXPECT_EQ(files_in("mnt/usbdisk/data"), std::vector<std::string>({name}));

    std::vector<std::string> order = {"HEAD", "SETT", "STAT"};
    // Each sample gives a PACK directly followed by its CELL; the packets are not grouped by kind.
    for (int i = 0; i < 25; ++i) order.insert(order.end(), {"PACK", "CELL"});
    order.push_back("TAIL");
    EXPECT_EQ(tags_of(exporter.file_path), order);

    const test_result_file f = read_back(exporter.file_path);
    EXPECT_EQ(std::string(f.head.product_type, 2), "09");
    EXPECT_EQ(std::string(f.head.test_type, 2), "D0");
    EXPECT_STREQ(f.head.header_time, "25-03-07 14:05:09 V1.01");
    ASSERT_EQ(f.states.size(), 1u);
    // Stop code 13 is 0x0D in the low byte. The mapping is not this regular for other reasons, as
    // the table in StopReasonsMapOntoStopCodes shows.
    EXPECT_EQ(f.states[0].stop_code, 0x50D);  // data time-out
    ASSERT_EQ(f.packs.size(), 25u);
    ASSERT_EQ(f.cells.size(), 25u);
    // 26.5 V, 10.25 A, 3.5 Ah at the first sample.
    EXPECT_EQ(f.packs[0].elapsed_ms, 0u);
    // Voltage and current are written in hundredths and capacity in thousandths: 26.5 becomes
    // 2650, 10.25 becomes 1025 and 3.5 becomes 3500.
    EXPECT_EQ(f.packs[0].voltage, 2650u);
    EXPECT_EQ(f.packs[0].current, 1025u);
    EXPECT_EQ(f.packs[0].capacity, 3500u);
    EXPECT_EQ(f.packs[0].extra_code, 39650u);
    for (int i = 0; i < 25; ++i) {
        EXPECT_EQ(f.packs[i].elapsed_ms, 5000u * i) << i;
        EXPECT_EQ(f.packs[i].voltage, 2650u + 100u * i) << i;
        EXPECT_EQ(f.cells[i].elapsed_ms, f.packs[i].elapsed_ms) << i;
        ASSERT_EQ(f.cells[i].count, 24u) << i;  // as many cells as the settings name
        // A stored sample holds no values of single cells, so these are the fixed values the
        // exporter fills in. Index 23 is the last of the 24 cells, which shows that the filling
        // reaches the end.
        EXPECT_EQ(f.cells[i].cells[23].voltage, 2200);
        EXPECT_EQ(f.cells[i].cells[23].temperature, 0);
    }
    EXPECT_EQ(f.settings.monitor.monomer_num, 24u);
}

TEST_F(Export, EverySampleIsExportedWhateverTheLastPageHolds) {
    // The samples are read in pages. The counts cover a run without samples, a single sample,
    // round tens and a remainder after them; a page loop that stops too early or reads a page
    // twice gives a wrong packet count.
    for (int n : {0, 1, 10, 20, 25}) {
        const uint32_t id = charge_run(n);
        ASSERT_EQ(exporter.export_data_start(id), 0) << n;
        EXPECT_EQ(exporter.export_data_history(id), 0) << n;
        ASSERT_EQ(exporter.export_data_tail(), 0) << n;
        const test_result_file f = read_back(exporter.file_path);
        EXPECT_EQ(f.packs.size(), static_cast<size_t>(n)) << n;
        EXPECT_EQ(f.cells.size(), static_cast<size_t>(n)) << n;
        // The clock is not set back between the runs, so each begins at a later second and its
        // file does not replace an earlier one.
        clock.advance(std::chrono::seconds(60));  // a file name of its own
    }
}

TEST_F(Export, TheChargerFormTakesItsSettingsFromTheRunsTemplate) {
    const uint32_t id = charge_run(1, 11);
    ASSERT_EQ(run_export(id).tail, 0);
    const test_result_file f = read_back(exporter.file_path);
    const control_setting_param_un& s = f.settings;
    // The stored template 1 of channel 1: 100 Ah, 56.4 V / 54.0 V, 10.0 A, 600 min,
    // 100.0 Ah, ratio 80; the settings hold 24 batteries and the first cell number 0.
    EXPECT_EQ(s.kind, kSettingsCharge);
    EXPECT_EQ(s.product_type, 9);
    EXPECT_STREQ(s.version, "JC_V0.1");
    EXPECT_EQ(s.base_info.group_type, 18000u);
    EXPECT_EQ(s.base_info.nominal_capacity, 100u);
    // 600 minutes x 60 x 1000: the settings hold times in milliseconds.
    EXPECT_EQ(s.monitor.duration, 36000000u);
    // The stored first cell number counts from 0 and the exported one from 1, so 0 becomes 1 here
    // and 6 becomes 7 in the discharge test.
    EXPECT_EQ(s.monitor.monomer_start_no, 1u);
    EXPECT_EQ(s.monitor.bat_check, 1u);
    EXPECT_EQ(s.monitor.bat_check2, 1u);
    EXPECT_EQ(s.monitor.group_bat_num, 24u);
    EXPECT_EQ(s.monitor.monomer_vol_low_limit, 1800u);
    EXPECT_EQ(s.monitor.monomer_vol_high_limit, 2400u);
    EXPECT_EQ(s.monitor.battery_pack_low_limit, 0u);  // zero in the cabinet's settings image
    EXPECT_EQ(s.monitor.battery_pack_high_limit, 0u);
    // The template holds tenths of a volt and the file hundredths: 56.4 V is stored as 564 and
    // exported as 5640.
    EXPECT_EQ(s.charge.voltage, 5640u);
    EXPECT_EQ(s.charge.float_voltage, 5400u);
    EXPECT_EQ(s.charge.capacity_limit, 100u);
    EXPECT_EQ(s.charge.current, 1000u);
    EXPECT_EQ(s.charge.ratio, 80u);
    EXPECT_EQ(s.charge.mode, 2u);
    EXPECT_EQ(s.charge.enable, 1u);
    EXPECT_EQ(s.charge.time_limit, 36000000u);
    EXPECT_EQ(f.states.at(0).stop_code, 0x300);
}

// Nearly every field gets a value of its own, so that a field read from the wrong place gives a
// wrong number. The limits come from three images: the lower cell limit from the discharge
// settings, the upper one from the charge settings and the pack limits from the system snapshot.
TEST_F(Export, ADischargeRunUsesTheDischargeLayout) {
    dsg_set_mode dsg{};
    dsg.bat_size = 200;
    dsg.dis_mode = 1;  // code 3
    dsg.pre_val = 432;
    dsg.pre_cur = 255;
    dsg.pre_pwr = 7;
    dsg.pre_res = 150;
    dsg.pre_time = 90;
    dsg.pre_size = 1234;
    dsg.bat_check = 4;
    dsg.bat_num = 12;
    dsg.bat_low = 1750;
    dsg.hour_rate = 10;
    chg_set_mode chg{};
    chg.bat_high = 2450;
    unsigned char sys[kSystemSnapshotSize] = {};
    sys[3] = 6;
    write_u16_le(sys + 16, 48);
    write_u32_le(sys + 20, 420);
    write_u32_le(sys + 24, 580);
    auto cycle = db().CycleGetEvent(1);
    ASSERT_TRUE(cycle);
    // One bit more than 16 bits hold: the exported loop count keeps only the low half, 0x2345.
    cycle->loop_count = 0x12345;
    ASSERT_FALSE(db().CycleUpdateEvent(*cycle));

    const uint32_t id = stored_run(0, dsg, chg, sys, 8);
    const pt::ptime t0(boost::gregorian::date(2025, 3, 7), pt::time_duration(14, 5, 10));
    add_sample(id, t0, 48.0f, -20.0f, 1.25f);
    // The half second must survive both the database and the subtraction from the first sample's
    // time, so that this packet stands at 1500 ms and not at a whole second.
    add_sample(id, t0 + pt::milliseconds(1500), 47.9f, -20.0f, 1.5f);
    const Result r = run_export(id);
    EXPECT_EQ(r.start, 0);
    EXPECT_EQ(r.history, 0);
    EXPECT_EQ(r.tail, 0);
    // A discharge run gets the extension FDY, a charge run CDY. The digits 0073 come from the
    // stored test time, although the two samples are only 1.5 s apart.
    EXPECT_EQ(exporter.file_path, root.file("mnt/usbdisk/data/20250307140509T0073.FDY"));

    const test_result_file f = read_back(exporter.file_path);
    EXPECT_EQ(std::string(f.head.product_type, 2), "08");
    EXPECT_EQ(std::string(f.head.test_type, 2), "D1");
    const control_setting_param_un& s = f.settings;
    EXPECT_EQ(s.kind, kSettingsDischarge);
    EXPECT_EQ(s.product_type, 8);
    EXPECT_STREQ(s.version, "JF_V0.1");
    EXPECT_EQ(s.base_info.group_type, 580u);
    EXPECT_EQ(s.base_info.nominal_capacity, 200u);
    EXPECT_EQ(s.monitor.duration, 5400000u);
    EXPECT_EQ(s.monitor.monomer_start_no, 7u);
    // The exported value is the stored one plus 1, here 4 + 1, and it goes into both check fields.
    EXPECT_EQ(s.monitor.bat_check, 5u);
    EXPECT_EQ(s.monitor.bat_check2, 5u);
    EXPECT_EQ(s.monitor.group_bat_num, 48u);
    EXPECT_EQ(s.monitor.monomer_num, 12u);
    EXPECT_EQ(s.monitor.monomer_vol_low_limit, 1750u);
    EXPECT_EQ(s.monitor.monomer_vol_high_limit, 2450u);
    // The snapshot holds 420 and 580 for the pack; exported in hundredths of those units they are
    // 42000 and 58000. The group type takes the upper value, 580, unscaled.
    EXPECT_EQ(s.monitor.battery_pack_low_limit, 42000u);
    EXPECT_EQ(s.monitor.battery_pack_high_limit, 58000u);
    EXPECT_EQ(s.discharge.mode, 3u);
    EXPECT_EQ(s.discharge.end_voltage, 4320u);
    EXPECT_EQ(s.discharge.hour_rate, 1000u);
    EXPECT_EQ(s.discharge.current, 2550u);
    EXPECT_EQ(s.discharge.power, 700u);
    EXPECT_EQ(s.discharge.resistance, 150u);
    // 1234 tenths are 123.4; the field holds whole units, so the fraction is dropped.
    EXPECT_EQ(s.discharge.capacity_limit, 123u);
    EXPECT_EQ(s.discharge.time_limit, 5400000u);
    EXPECT_EQ(s.discharge.const_a, 2u);
    EXPECT_EQ(s.discharge.const_b, 0u);
    EXPECT_EQ(s.discharge.loop_count, 0x2345);
    ASSERT_EQ(f.states.size(), 1u);
    EXPECT_EQ(f.states[0].stop_code, 0x508);

    ASSERT_EQ(f.packs.size(), 2u);
    EXPECT_EQ(f.packs[1].elapsed_ms, 1500u);
    EXPECT_EQ(f.packs[1].voltage, 4790u);
    EXPECT_EQ(f.packs[0].current, 0u);  // a negative current has no unsigned value
    ASSERT_EQ(f.cells.size(), 2u);
    EXPECT_EQ(f.cells[1].count, 12u);
    EXPECT_EQ(f.cells[1].elapsed_ms, 1500u);
}

TEST_F(Export, AChargeRunOfAnotherDeviceTypeUsesTheTemplateForm) {
    // The run's own row still says device type 10, so it is the backend record that makes the
    // exporter read the charge image as a chg_set_mode instead of a multi_chg_template.
    set_device_type(4);
    dsg_set_mode dsg{};
    dsg.bat_low = 1700;
    chg_set_mode chg{};
    chg.bat_size = 150;
    chg.char_ratio = 57;
    chg.cha_val = 23;  // 23 / 10.0 x 100.0 is just below 230 in double precision: rounded
    chg.cha_cur = 300;
    chg.cha_time = 120;
    chg.cha_size = 1509;
    chg.equ_cha_val = 540;
    chg.work_mode = 1;
    chg.bat_check = 2;
    chg.bat_num = 6;
    chg.bat_high = 2400;
    unsigned char sys[kSystemSnapshotSize] = {};
    // For this form the group type is read from offset 32 of the snapshot. The discharge form
    // takes it from offset 24.
    write_u32_le(sys + 32, 12000);
    const uint32_t id = stored_run(1, dsg, chg, sys, 10);
    add_sample(id, pt::ptime(boost::gregorian::date(2025, 3, 7), pt::time_duration(14, 6, 0)), 13.1f, 30.0f, 0.5f);
    ASSERT_EQ(run_export(id).tail, 0);

    const test_result_file f = read_back(exporter.file_path);
    const control_setting_param_un& s = f.settings;
    EXPECT_EQ(s.kind, kSettingsCharge);
    EXPECT_EQ(s.base_info.group_type, 12000u);
    EXPECT_EQ(s.base_info.nominal_capacity, 150u);
    EXPECT_EQ(s.monitor.duration, 7200000u);
    EXPECT_EQ(s.monitor.bat_check, 3u);
    EXPECT_EQ(s.monitor.monomer_num, 6u);
    EXPECT_EQ(s.monitor.monomer_vol_low_limit, 1700u);
    EXPECT_EQ(s.monitor.monomer_vol_high_limit, 2400u);
    // Cutting off the fraction instead of rounding would give 229 here.
    EXPECT_EQ(s.charge.voltage, 230u);
    EXPECT_EQ(s.charge.float_voltage, 5400u);
    EXPECT_EQ(s.charge.capacity_limit, 150u);
    EXPECT_EQ(s.charge.current, 3000u);
    EXPECT_EQ(s.charge.ratio, 57u);  // 57 / 100.0 x 100.0 as well
    EXPECT_EQ(s.charge.mode, 1u);
    EXPECT_EQ(s.charge.enable, 1u);
    EXPECT_EQ(s.charge.time_limit, 7200000u);
    EXPECT_EQ(f.states[0].stop_code, 0);  // charge condition reached
    ASSERT_EQ(f.cells.size(), 1u);
    EXPECT_EQ(f.cells[0].count, 6u);  // the template's cell count
}

// Several reasons share a code: 6 and 7 both give 0x004, and the unlisted 255 gets the same 0x512
// as 18.
TEST_F(Export, StopReasonsMapOntoStopCodes) {
    const struct {
        uint8_t reason;
        uint16_t code;
    } cases[] = {{0, 0x500},  {1, 0x501},  {2, 0x001},  {3, 0x200},  {4, 0x201},  {5, 0x505},
                 {6, 0x004},  {7, 0x004},  {9, 0x104},  {12, 0x301}, {14, 0x50E}, {15, 0x50F},
                 {16, 0x510}, {17, 0x003}, {18, 0x512}, {255, 0x512}};
    LogCapture log;
    for (const auto& c : cases) {
        // The capture is emptied for each case, so a line logged for an earlier run cannot satisfy
        // the check below.
        log.clear();
        // All these runs have the same begin and test time and so the same file name. Each export
        // replaces the file of the case before, and the read-back has to follow at once.
        const uint32_t id = stored_run(1, dsg_set_mode{}, chg_set_mode{}, nullptr, c.reason);
        ASSERT_EQ(exporter.export_data_start(id), 0) << int(c.reason);
        ASSERT_EQ(exporter.export_data_tail(), 0);
        EXPECT_EQ(read_back(exporter.file_path).states.at(0).stop_code, c.code) << int(c.reason);
        const auto lines = log.texts(spdlog::level::info);
        // The log shows the code in decimal: 0x500 appears as 1280.
        EXPECT_NE(std::find(lines.begin(), lines.end(), "当前终止信息为：" + std::to_string(c.code)), lines.end())
            << int(c.reason);
    }
}

TEST_F(Export, TheTargetFollowsTheStorageLocationAndTheMountedStick) {
    const struct {
        int location;
        const char* mounts;  // null: no mount table at all
        int start;
        const char* folder;
        const char* why;
    } cases[] = {
        {1, kMounted, 0, "mnt/usbdisk/data", "stick mounted"},
        {1, nullptr, -1, nullptr, "no mount table"},
        {1, "/dev/root / ext4 rw 0 0\n", -1, nullptr, "no stick"},
        {1, "/dev/sda1 /mnt/usbdisk/data vfat rw 0 0\n", -1, nullptr, "mounted below the mount point"},
        {1, "tmpfs /mnt/usbdisk tmpfs rw 0 0\n", -1, nullptr, "not a device"},
        {1, "/dev/mmcblk0p1 /mnt/usbdisk vfat rw 0 0\n", -1, nullptr, "not a USB disk"},
        {0, kMounted, 0, "opt/data", "internal storage with a stick"},
        {0, "/dev/root / ext4 rw 0 0\n", 0, "opt/data", "internal storage without one"},
        {2, kMounted, 0, "opt/data", "any other location is internal"},
    };
    const uint32_t id = charge_run(2);
    for (const auto& c : cases) {
        // What the case before left must go: its output would be counted as this one's, and a
        // left-over mount table would defeat the case that has none. The successful cases also
        // show that the export creates the missing folders itself.
        fs::remove_all(root.file("mnt"));
        fs::remove_all(root.file("opt"));
        fs::remove_all(root.file("proc"));
        if (c.mounts) root.write("proc/mounts", c.mounts);
        set_storage(c.location);
        const Result r = run_export(id);
        EXPECT_EQ(r.start, c.start) << c.why;
        if (c.folder) {
            EXPECT_EQ(r.tail, 0) << c.why;
            // Two samples 5 s apart give T0005. The list is compared as a whole, so a temporary
            // left beside the file would fail the case too.
            EXPECT_EQ(files_in(c.folder), std::vector<std::string>({"20250307140509T0005.CDY"})) << c.why;
        } else {
            // With no usable stick the export does not fall back to the internal storage; neither
            // folder may appear.
            EXPECT_FALSE(fs::exists(root.file("mnt/usbdisk/data"))) << c.why;
            EXPECT_FALSE(fs::exists(root.file("opt/data"))) << c.why;
        }
    }
}

TEST_F(Export, TheNameCarriesTheRunTimeWithAtLeastFourDigits) {
    const uint32_t short_run = manage_start_history_header(1, 2, 10);
    // The clock stands still and the run is not closed, so the 73 in the name can only come from
    // the elapsed value of the saved sample.
    manage_save_history(short_run, reading(50, 10, 1, 73));
    ASSERT_EQ(exporter.export_data_start(short_run), 0);
    EXPECT_EQ(fs::path(exporter.file_path).filename(), "20250307140509T0073.CDY");
    ASSERT_EQ(exporter.export_data_tail(), 0);

    const uint32_t long_run = manage_start_history_header(1, 2, 10);
    manage_save_history(long_run, reading(50, 10, 1, 123456));
    ASSERT_EQ(exporter.export_data_start(long_run), 0);
    // Four digits are a minimum padded with zeros, not a fixed width: 123456 s keeps all six
    // digits.
    EXPECT_EQ(fs::path(exporter.file_path).filename(), "20250307140509T123456.CDY");
    ASSERT_EQ(exporter.export_data_tail(), 0);
}

TEST_F(Export, AMissingRecordEndsTheStartBeforeAnythingIsWritten) {
    const struct {
        const char* why;
        // Removes one record after the run has been stored. The connection passed in is open on
        // the history file; the cases that remove a backend or settings record go through db() and
        // ignore it.
        std::function<void(SQLite::Database&)> remove;
        uint32_t work_id_offset;
    } cases[] = {
        {"unknown work id", [](SQLite::Database&) {}, 100},
        {"no cycle record", [](SQLite::Database& h) { h.exec("DELETE FROM wmb_cycle"); }, 0},
        {"no backend record", [](SQLite::Database&) { db().BackendRemoveEvent(); }, 0},
        {"no settings record", [](SQLite::Database&) { db().SystemRemoveEvent(); }, 0},
    };
    for (const auto& c : cases) {
        // A database folder for each case, since a removed record would otherwise be missing in
        // the cases after it as well.
        DatabaseFolder own(true);
        db().Init(own.path());
        set_storage(0);
        const uint32_t id = charge_run(1);
        c.remove(*own.open(own.history_file()));
        EXPECT_EQ(exporter.export_data_start(id + c.work_id_offset), -1) << c.why;
        EXPECT_FALSE(fs::exists(root.file("opt/data"))) << c.why;
        // With no file started the tail reports failure instead of success.
        EXPECT_EQ(exporter.export_data_tail(), 1) << c.why;
    }
}

TEST_F(Export, ARefusedHeaderTimeLeavesNoFileAndReportsTheFailure) {
    // A run recorded while the board's clock stood at 1970.
    clock.advance(std::chrono::seconds(-kStart + 3600));
    const uint32_t id = charge_run(3);
    const Result r = run_export(id);
    // -2 differs from the -1 of a missing record, so run_export carries on and the next two steps
    // can be checked on a file that has no valid header.
    EXPECT_EQ(r.start, -2);
    EXPECT_NE(console.err().find("设置文件头时间失败"), std::string::npos);
    EXPECT_EQ(r.history, -1);  // nothing more goes into a file without its header
    EXPECT_EQ(r.tail, 1);
    EXPECT_NE(console.err().find("设置文件结尾"), std::string::npos);
    EXPECT_TRUE(files_in("mnt/usbdisk/data").empty());
}

TEST_F(Export, AFailedReExportKeepsTheEarlierFile) {
    dsg_set_mode dsg{};
    dsg.bat_num = 12;
    const uint32_t id = stored_run(0, dsg, chg_set_mode{});
    add_sample(id, pt::ptime(boost::gregorian::date(2025, 3, 7), pt::time_duration(14, 6, 0)), 48, 10, 1);
    ASSERT_EQ(run_export(id).tail, 0);
    const std::string path = exporter.file_path;
    // The fixture reads files by their name below the board root, so the absolute path is made
    // relative first.
    const std::string before = root.read(fs::relative(path, root.path()).string());

    // The same run with a cell count out of range: the history step stops after its
    // first PACK, and the complete earlier file stays as it was.
    auto row = db().ManageGetWorkId(static_cast<int>(id));
    // Overwrites the 16-bit cell count inside the stored discharge image. The begin and test times
    // stay the same, so the second export aims at the same file name.
    write_u16_le(row->dsg_tmp + 32, 251);
    db().ManageUpdateEvent(*row);
    const Result r = run_export(id);
    EXPECT_EQ(r.start, 0);
    EXPECT_EQ(r.history, -1);
    EXPECT_NE(console.err().find("分配单体电池信息内存失败"), std::string::npos);
    EXPECT_EQ(r.tail, 1);
    // One name only: the earlier file is still there and the temporary of the failed export has
    // been removed.
    EXPECT_EQ(files_in("mnt/usbdisk/data"), std::vector<std::string>({fs::path(path).filename().string()}));
    EXPECT_EQ(root.read(fs::relative(path, root.path()).string()), before);
}

TEST_F(Export, AStickPulledDuringTheExportLeavesNothingBehind) {
    const uint32_t id = charge_run(3);
    ASSERT_EQ(exporter.export_data_start(id), 0);
    // On Linux an open file stays writable after its folder has been removed, so the loss shows
    // only when the tail gives the file its final name.
    fs::remove_all(root.file("mnt/usbdisk/data"));
    // The open file still takes the packets; it cannot take its name in a folder that is gone.
    exporter.export_data_history(id);
    EXPECT_EQ(exporter.export_data_tail(), 1);
    EXPECT_NE(console.err().find("设置文件结尾"), std::string::npos);
    EXPECT_FALSE(fs::exists(root.file("mnt/usbdisk/data")));
}

// An export killed while it writes leaves its hidden temporary; the next export removes it
// (and only entries of that form).
TEST_F(Export, TheTemporaryOfAKilledExportIsRemovedByTheNextExport) {
    const uint32_t id = charge_run(3);
    const std::string data = root.file("mnt/usbdisk/data");
    // The child gets a copy of the stdio buffers. Emptying them before the fork keeps pending
    // output from being written twice.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        AtomicFile file;
        std::string why;
        if (file.open(data, "20250307140509T0010.CDY", true, why) == AtomicFile::Opened::ok) {
            file.out() << std::string(4096, 'x');
            // SIGKILL runs no destructors and flushes no streams, so the bytes have to be pushed
            // out before it. It also keeps AtomicFile from removing its temporary, which is the
            // state this test needs.
            file.out().flush();
        }
        ::raise(SIGKILL);
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Confirms that the child died of the signal and did not reach the _exit behind it.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    std::vector<std::string> left = files_in("mnt/usbdisk/data");
    ASSERT_EQ(left.size(), 1u);
    // Searching backwards from position 0 makes this a prefix test: the temporary is the final
    // name with a dot before it and a dot and a suffix behind it.
    EXPECT_EQ(left[0].rfind(".20250307140509T0010.CDY.", 0), 0u) << left[0];
    // Two hidden files that resemble a temporary but must survive: the first lacks the middle
    // part, the second has 16 characters there, the last of which, g, is no hex digit.
    root.write("mnt/usbdisk/data/.notes.tmp", "not an export's");
    root.write("mnt/usbdisk/data/.x.0123456789abcdeg.tmp", "no hex digits");

    const Result r = run_export(id);
    EXPECT_EQ(r.start, 0);
    EXPECT_EQ(r.tail, 0);
    std::vector<std::string> names = files_in("mnt/usbdisk/data");
    // A directory lists its entries in no fixed order, so the names are sorted before they are
    // compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".notes.tmp", ".x.0123456789abcdeg.tmp", "20250307140509T0010.CDY"}));
    EXPECT_NE(console.out().find("已删除残留的临时文件：" + left[0]), std::string::npos) << console.out();
}

TEST_F(Export, TheFirstUsableSampleIsTheTimeOrigin) {
    const uint32_t id = stored_run(1, dsg_set_mode{}, chg_set_mode{});
    const pt::ptime t0(boost::gregorian::date(2025, 3, 7), pt::time_duration(14, 6, 0));
    wmb_device_history_vector empty;  // a time, but no values
    empty.work_id = id;
    empty.added_datetime = t0;
    db().HistoryVectorAddEvent(empty);
    add_sample(id, t0 + pt::seconds(5), 50, 10, 1);
    add_sample(id, t0 + pt::seconds(10), 51, 10, 2);
    ASSERT_EQ(run_export(id).tail, 0);
    const test_result_file f = read_back(exporter.file_path);
    ASSERT_EQ(f.packs.size(), 2u);
    // Had the empty sample at t0 set the origin, these two packets would stand at 5000 and 10000
    // ms.
    EXPECT_EQ(f.packs[0].elapsed_ms, 0u);
    EXPECT_EQ(f.packs[1].elapsed_ms, 5000u);
    EXPECT_EQ(f.cells.at(0).elapsed_ms, 0u);
}

TEST_F(Export, ScaledSampleValuesAreRoundedToTheNearestInteger) {
    // The three floats as stored, then the integers expected in the PACK packet: hundredths for
    // voltage and current, thousandths for capacity.
    struct Case {
        float voltage, current, capacity;
        uint32_t v, i, cap;
    };
    // 2.3 x 100 and 13.1 x 100 lie just below their whole numbers in single precision.
    const Case cases[] = {
        {13.1f, 2.3f, 0.3f, 1310, 230, 300},
        {26.5f, 10.25f, 3.5f, 2650, 1025, 3500},
        {0.004f, 0.005f, 0.0004f, 0, 1, 0},
        {-1.0f, -0.004f, -2.0f, 0, 0, 0},
    };
    // The third case sits on the rounding limit: 0.005 x 100 is about a half and becomes 1, while
    // 0.4 becomes 0. The negative values in the fourth become 0 and do not wrap to large unsigned
    // numbers.
    const uint32_t id = stored_run(1, dsg_set_mode{}, chg_set_mode{});
    const pt::ptime t0(boost::gregorian::date(2025, 3, 7), pt::time_duration(14, 6, 0));
    for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k)
        add_sample(id, t0 + pt::seconds(static_cast<long>(5 * k)), cases[k].voltage, cases[k].current,
                   cases[k].capacity);
    ASSERT_EQ(run_export(id).tail, 0);
    const test_result_file f = read_back(exporter.file_path);
    ASSERT_EQ(f.packs.size(), sizeof cases / sizeof cases[0]);
    for (size_t k = 0; k < f.packs.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(f.packs[k].voltage, cases[k].v);
        EXPECT_EQ(f.packs[k].current, cases[k].i);
        EXPECT_EQ(f.packs[k].capacity, cases[k].cap);
    }
}

// Everything below a folder: relative names and contents (a link's target for a link), to
// show that an export changed nothing there.
std::map<std::string, std::string> tree(const std::string& folder) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = fs::relative(it->path(), folder).string();
        // Links are tested first, because is_regular_file follows a link and would record the
        // contents of its target. The iterator does not enter linked folders, so what lies behind
        // a link stays out of the result.
        if (it->is_symlink())
            out[name] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_regular_file()) {
            std::ifstream in(it->path(), std::ios::binary);
            out[name] = std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        } else
            out[name] = "<folder>";
    }
    return out;
}

TEST_F(Export, NothingOnTheStickCanRedirectAWrite) {
    const std::string name = "20250307140509T0010.CDY";  // the run below
    struct Case {
        const char* why;
        // Prepares the stick for one case. It gets the path of the data folder, which does not
        // exist yet, and a folder outside the board root that a link can point to.
        std::function<void(const std::string& data, const std::string& outside)> stick;
        int start;  // the start's result; an export that starts completes
    };
    const Case cases[] = {
        {"data is a link to a folder elsewhere",
         [](const std::string& data, const std::string& outside) { fs::create_directory_symlink(outside, data); }, -5},
        {"data is a file", [](const std::string& data, const std::string&) { std::ofstream(data) << "not a folder"; },
         -5},
        {"the final name is a link to a file elsewhere",
         [&](const std::string& data, const std::string& outside) {
             fs::create_directories(data);
             fs::create_symlink(outside + "/victim.txt", data + "/" + name);
         },
         -5},
        {"the final name is a folder",
         [&](const std::string& data, const std::string&) { fs::create_directories(data + "/" + name); }, -5},
        {"the old temporary names are links to a file elsewhere",
         [&](const std::string& data, const std::string& outside) {
             fs::create_directories(data);
             // Both are names that can be worked out from the final name. The export completes and
             // leaves the links and their target alone, so its temporary must have another name.
             fs::create_symlink(outside + "/victim.txt", data + "/" + name + ".tmp");
             fs::create_symlink(outside + "/victim.txt", data + "/." + name + ".tmp");
         },
         0},
    };
    const uint32_t id = charge_run(3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        fs::remove_all(root.file("mnt/usbdisk"));
        fs::create_directories(root.file("mnt/usbdisk"));
        TempDir outside;
        outside.write("victim.txt", "precious");
        // An export file in the linked folder: it shows that following the link to tidy up would
        // be noticed as well as writing through it.
        outside.write("other/old.CDY", "an older export elsewhere");
        c.stick(root.file("mnt/usbdisk/data"), outside.path());
        // Taken after the case has prepared the stick and before the export, so the comparisons
        // see only what the export itself changed.
        const auto outside_before = tree(outside.path());
        const auto stick_before = tree(root.file("mnt/usbdisk"));
        LogCapture log;
        const Result r = run_export(id);
        EXPECT_EQ(r.start, c.start);
        EXPECT_EQ(tree(outside.path()), outside_before) << "nothing outside the stick changed";
        auto stick_after = tree(root.file("mnt/usbdisk"));
        if (c.start == 0) {
            EXPECT_EQ(r.tail, 0);
            // Takes the new file out of the listing; what remains must equal the listing from
            // before. This also shows that no temporary was left.
            EXPECT_EQ(stick_after.erase("data/" + name), 1u) << "the export is there";
            read_back(exporter.file_path);
        } else {
            EXPECT_EQ(r.tail, 1) << "a refused export is no success";
            // A refusal is logged exactly once, though all three steps run after it.
            ASSERT_EQ(log.texts(spdlog::level::err).size(), 1u);
            EXPECT_NE(log.texts(spdlog::level::err)[0].find("refused"), std::string::npos);
        }
        EXPECT_EQ(stick_after, stick_before) << "the stick's other entries are left alone";
    }
}

TEST_F(Export, AFinalNameTakenDuringTheExportIsRefusedAtTheEnd) {
    const uint32_t id = charge_run(3);
    TempDir outside;
    outside.write("victim.txt", "precious");
    ASSERT_EQ(exporter.export_data_start(id), 0);
    ASSERT_EQ(exporter.export_data_history(id), 0);
    // The link appears after the start has already checked the name, so only a second check in the
    // tail can catch it.
    fs::create_symlink(outside.file("victim.txt"), exporter.file_path);
    EXPECT_EQ(exporter.export_data_tail(), 1);
    EXPECT_NE(console.err().find("错误：目标不是普通文件"), std::string::npos);
    EXPECT_EQ(outside.read("victim.txt"), "precious");
    EXPECT_EQ(files_in("mnt/usbdisk/data"), std::vector<std::string>({fs::path(exporter.file_path).filename()}))
        << "the link stays and no temporary is left";
    EXPECT_TRUE(fs::is_symlink(exporter.file_path));
}

TEST_F(Export, AFullStickFailsTheExportAndLeavesNothingBehind) {
    const uint32_t id = stored_run(1, dsg_set_mode{}, chg_set_mode{});
    set_device_type(10);
    add_samples(id, 400);  // about 100 kB of file
    // The child may write no file beyond 16 kB: the stick is full.
    const ForkedResult child = run_forked(
        [&] {
            // Going over the file size limit raises SIGXFSZ, which ends the process by default.
            // Ignored, it lets the write fail with an error, as on a full disk.
            std::signal(SIGXFSZ, SIG_IGN);
            // Signal handling and limit are set in the child only. A lowered hard limit cannot be
            // raised again by an ordinary process, so in the parent it would hamper the tests that
            // follow.
            const rlimit limit{16 * 1024, 16 * 1024};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("no limit");
            const Result r = run_export(id);
            // The packet that meets the full stick is a PACK or a CELL, as the buffer falls.
            const std::string err = console.err();
            // The stream buffers its output, so the write that fails may belong to either packet
            // kind; one of the two messages is enough, but the tail's message is required as well.
            const bool said = (err.find("添加整组电池数据失败") != std::string::npos ||
                               err.find("添加单体电池数据失败") != std::string::npos) &&
                              err.find("设置文件结尾") != std::string::npos;
            return std::to_string(r.start) + " " + std::to_string(r.history) + " " + std::to_string(r.tail) +
                   (said ? " said so" : " said nothing");
        },
        std::chrono::seconds(60));
    ASSERT_TRUE(child.finished) << child.report;
    // The start succeeds because the first packets fit in 16 kB, the history fails on the way and
    // the tail reports it.
    EXPECT_EQ(child.report, "0 -1 1 said so");
    EXPECT_TRUE(files_in("mnt/usbdisk/data").empty()) << "no partial file, no temporary";
}

TEST_F(Export, HistoryNeedsTheStartOfTheSameRun) {
    const uint32_t a = charge_run(2);
    const uint32_t b = charge_run(2);
    EXPECT_EQ(exporter.export_data_history(a), -1);  // nothing started
    ASSERT_EQ(exporter.export_data_start(a), 0);
    // The refusal does not spoil the export in progress: the history of the right run is still
    // accepted next, and the file ends up with exactly its two samples.
    EXPECT_EQ(exporter.export_data_history(b), -1);  // another run's samples stay out
    EXPECT_EQ(exporter.export_data_history(a), 0);
    ASSERT_EQ(exporter.export_data_tail(), 0);
    EXPECT_EQ(read_back(exporter.file_path).packs.size(), 2u);
}

TEST_F(Export, SamplesThatCannotBePlacedAreLeftOut) {
    const uint32_t id = stored_run(1, dsg_set_mode{}, chg_set_mode{});
    set_device_type(10);
    const pt::ptime t0(boost::gregorian::date(2025, 3, 7), pt::time_duration(14, 6, 0));
    add_sample(id, t0, 50, 10, 1);
    wmb_device_history_vector cut;  // a blob too short for its three values
    cut.work_id = id;
    cut.original_data = {1, 2, 3};
    cut.added_datetime = t0 + pt::seconds(5);
    db().HistoryVectorAddEvent(cut);
    add_sample(id, t0 + pt::seconds(10), 51, 10, 2);
    // The samples are taken in the order they were stored, not sorted by time; otherwise this one
    // would come first and become the time origin.
    add_sample(id, t0 - pt::seconds(30), 52, 10, 3);  // the clock was set back
    LogCapture log;
    ASSERT_EQ(run_export(id).tail, 0);
    const test_result_file f = read_back(exporter.file_path);
    ASSERT_EQ(f.packs.size(), 3u);
    EXPECT_EQ(f.packs[1].elapsed_ms, 10000u);
    EXPECT_EQ(f.packs[1].voltage, 5100u);
    // A sample from before the origin is kept with an elapsed time of 0, where an unsigned
    // difference would give a huge number. Only the cut sample is missing, so three of four
    // remain.
    EXPECT_EQ(f.packs[2].elapsed_ms, 0u);
    EXPECT_TRUE(log.contains("export_data_history: data is null at index 1"));
}

TEST_F(Export, RunsOfAnUnknownKindGetNoCellPackets) {
    // Kind 2 is neither discharge (0) nor charge (1). The export still succeeds and keeps the
    // PACK; only the CELL is missing, and the log says why.
    const uint32_t id = stored_run(2, dsg_set_mode{}, chg_set_mode{});
    add_sample(id, pt::ptime(boost::gregorian::date(2025, 3, 7), pt::time_duration(14, 6, 0)), 50, 10, 1);
    LogCapture log;
    const Result r = run_export(id);
    EXPECT_EQ(r.history, 0);
    EXPECT_EQ(r.tail, 0);
    EXPECT_TRUE(log.contains("export_data_history: data_type:2 is error"));
    EXPECT_EQ(tags_of(exporter.file_path), std::vector<std::string>({"HEAD", "SETT", "STAT", "PACK", "TAIL"}));
}

// A stored charge run of the cabinet's own form whose export is kept as test data: every
// value scales to an integer exactly, the first row is a whole sample, and its 23 samples,
// 5 s apart, fill three pages.
class GoldenExport : public Export {
protected:
    // Everything the file depends on is set here by hand, so that changed defaults in the database
    // or in the helpers do not alter the exported bytes.
    uint32_t golden_run() {
        set_device_type(10);
        multi_chg_template t{};
        t.id = 1;
        t.channel_id = 1;
        t.template_no = 1;
        t.bat_group_min_vol = 400;
        t.bat_group_max_vol = 600;
        t.bat_size = 200;
        t.chg_mode = 1;
        t.equ_cha_val = 560;
        t.float_chg_val = 540;
        t.chg_cur = 150;
        t.chg_time = 480;
        t.chg_size = 1800;
        t.chg_rate = 10;
        t.chg_cut_rate = 5;
        t.eqf_chg_ratio = 100;
        t.first_chg_rate = 2;
        unsigned char sys[kSystemSnapshotSize] = {};
        write_u16_le(sys, 5);
        sys[3] = 2;
        write_u16_le(sys + 16, 24);
        write_u32_le(sys + 56, 400);
        write_u32_le(sys + 60, 600);
        write_u32_le(sys + 64, 150);

        wmb_data_management row;
        row.data_id = 2000;
        row.dev_type = 10;
        row.temp_id = 0;
        row.data_type = 1;
        // A fixed id, not one from the counter in stored_run, so it does not depend on how many
        // runs were stored before.
        row.work_id = 900;
        row.current = 15;
        row.capacity = 2750;
        row.bat_num = 0;
        row.begin_time = pt::ptime(boost::gregorian::date(2025, 3, 7), pt::time_duration(6, 5, 9));
        row.over_time = row.begin_time + pt::seconds(110);
        // 23 samples have 22 gaps of 5 s, which makes 110 s.
        row.test_time = 110;
        row.stop_reason = 3;
        std::memset(row.dsg_tmp, 0, sizeof row.dsg_tmp);
        std::memset(row.chg_tmp, 0, sizeof row.chg_tmp);
        std::memset(row.ups_tmp, 0, sizeof row.ups_tmp);
        std::memset(row.sys_tmp, 0, sizeof row.sys_tmp);
        // For this device type the charge image holds a multi_chg_template. The row was zeroed
        // first, so the bytes behind the struct are defined too.
        std::memcpy(row.chg_tmp, &t, sizeof t);
        std::memcpy(row.sys_tmp, sys, sizeof sys);
        db().ManageAddEvent(row);
        const pt::ptime t0(boost::gregorian::date(2025, 3, 7), pt::time_duration(14, 5, 10));
        // Steps of 1/4, 1/2 and 1/8 are exact in binary, so no rounding is involved. The last
        // sample, i = 22, is 57.75 V, 4.0 A and 2.75 Ah and gives 5775, 400 and 2750.
        for (int i = 0; i < 23; ++i)
            add_sample(row.work_id, t0 + pt::seconds(5 * i), 52.25f + 0.25f * i, 15.0f - 0.5f * i, 0.125f * i);
        return row.work_id;
    }
    // The path is built from the source directory fixed at compile time, so the test finds the
    // file from whatever directory it is started in.
    std::string golden_file() const { return std::string(KORVANE_SOURCE_DIR) + "/tests/export/data/golden_run.CDY"; }
};

TEST_F(GoldenExport, AStoredRunExportsToTheSameBytesAsBefore) {
    const uint32_t id = golden_run();
    const Result r = run_export(id);
    ASSERT_EQ(r.start, 0);
    ASSERT_EQ(r.history, 0);
    ASSERT_EQ(r.tail, 0);
    EXPECT_EQ(fs::path(exporter.file_path).filename(), "20250307140509T0110.CDY");
    std::ifstream expected(golden_file(), std::ios::binary);
    ASSERT_TRUE(expected) << golden_file();
    const std::string want((std::istreambuf_iterator<char>(expected)), std::istreambuf_iterator<char>());
    const std::string got = root.read(fs::relative(exporter.file_path, root.path()).string());
    EXPECT_EQ(got.size(), want.size());
    // Compared with == inside EXPECT_TRUE so that a difference prints the message and not two
    // binary files. The size check before it tells a missing or extra packet from a changed value.
    EXPECT_TRUE(got == want) << "the exported bytes differ from " << golden_file();
    read_back(exporter.file_path);
}

TEST(ExportWiring, TheControllerCreatesItsExporter) {
    // Cleared first, so that a pointer left by an earlier test cannot pass for the one created by
    // the fixture below.
    gExportData = nullptr;
    KorvaneFixture k(DeviceList{});
    ASSERT_NE(gExportData, nullptr);
    // A new exporter has no target yet; in the tests above the path is read after
    // export_data_start has run.
    EXPECT_TRUE(gExportData->file_path.empty());
}

}  // namespace
