/*
 * Creates both database files of a cabinet: the history file gets its tables and starting rows,
 * the main file its tables alone. create_databases opens each through create_file, runs
 * storage::create_schema on it and, for the history file, inserts the records that the small
 * builder functions fill in. The history file is committed before the main file is touched, so it
 * stays when the main file fails.
 */
#include "db_setup.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <filesystem>
#include <stdexcept>

#include "records/app_calibrate.h"
#include "schema_ddl.h"
#include "storage/schema.h"

namespace korvane_db {

namespace fs = std::filesystem;
using storage::DbFile;

namespace {

constexpr int kChannels = 3;
constexpr int kTemplatesPerChannel = 8;
constexpr int kDischargeTemplates = 8;
constexpr uint16_t kDeviceTypeMultiCharger = 10;

// Serves every record type that has a table description: table_of<R>() supplies both the INSERT
// text and the function that binds the record. The record is a copy, so the caller's object is not
// affected.
template <class R>
void insert(SQLite::Database& db, R r) {
    const auto& t = storage::table_of<R>();
    SQLite::Statement st(db, t.insert_all);
    t.insert(db, st, r);
}

// Fields not set here keep the defaults of wmb_setting.
wmb_setting system_settings() {
    wmb_setting s;
    s.data_save_time = 5;  // history sample every 5 s
    s.single_band = 9600;
    s.module_addr = 1;
    s.env_temp_protect = 60;
    s.vol_protect = 60.0f;
    s.cur_protect = 100.0f;
    s.bat_num = 24;
    s.bat_unit_num = 1;
    s.set_band = 9600;
    s.set_addr = 1;
    s.eth_enable = 1;
    s.eth_dhcp = 1;
    s.eth_ip = "192.168.1.100";
    s.eth_mask = "255.255.255.0";
    s.eth_gw = "192.168.1.1";
    s.storage_location = 1;
    return s;
}

wmb_backend_event backend_settings() {
    wmb_backend_event b;
    b.dev_type = kDeviceTypeMultiCharger;
    // Battery types 0..2: 48 V, 24 V and 12 V lead-acid groups (group limits in V).
    b.ch1_vol_max = 58;
    b.ch1_vol_min = 42;
    b.ch2_vol_max = 29;
    b.ch2_vol_min = 21;
    b.ch3_vol_max = 15;
    b.ch3_vol_min = 10;
    return b;
}

wmb_cal_event identity_calibration() {
    // The arrays count from 0 and the columns from 1, so index 0 goes to the no1 columns and index
    // 2 to the no3 columns.
    const cal_kb_data id = cal_identity();
    wmb_cal_event c;
    c.no1_start = id.start[0], c.no1_end = id.end[0], c.no1_k = id.k[0], c.no1_b = id.b[0];
    c.no2_start = id.start[1], c.no2_end = id.end[1], c.no2_k = id.k[1], c.no2_b = id.b[1];
    c.no3_start = id.start[2], c.no3_end = id.end[2], c.no3_k = id.k[2], c.no3_b = id.b[2];
    return c;
}

// A valid template of a 48 V, 100 Ah group; templates 1 to 4 use the four charge modes.
wmb_multi_chg charge_template(uint32_t channel, uint32_t number) {
    wmb_multi_chg t;
    t.channel_id = channel;
    t.template_no = number;
    // Channel 2, template 3 becomes "CH2-T3".
    t.bat_group_id = "CH" + std::to_string(channel) + "-T" + std::to_string(number);
    t.bat_group_type = 0;
    t.bat_group_min_vol = 42;
    t.bat_group_max_vol = 58;
    t.bat_size = 100;
    // Templates 1 to 4 get modes 0 to 3, and 5 to 8 go back to mode 0.
    t.chg_mode = number <= 4 ? number - 1 : 0;
    t.equ_cha_val = 564;    // 56.4 V
    t.float_chg_val = 540;  // 54.0 V
    t.chg_cur = 100;        // 10.0 A
    t.chg_time = 600;       // minutes
    t.chg_size = 1000;      // 100.0 Ah
    t.chg_rate = 10;
    t.chg_cut_rate = 2;
    t.eqf_chg_ratio = 80;
    t.first_chg_rate = 5;
    return t;
}

// An existing file is removed rather than opened, so none of its tables or rows survive into the
// new one.
std::unique_ptr<SQLite::Database> create_file(const fs::path& path, bool replace) {
    if (fs::exists(path)) {
        if (!replace) throw std::runtime_error(path.string() + " exists");
        fs::remove(path);
    }
    return std::make_unique<SQLite::Database>(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
}

}  // namespace

void create_databases(const std::string& folder, const Options& options) {
    // An empty folder name stands for the working folder, and missing directories are made.
    const fs::path dir = folder.empty() ? fs::path(".") : fs::path(folder);
    fs::create_directories(dir);

    auto history = create_file(dir / storage::kHistoryDbName, options.replace);
    // Joins the schema and all rows into one commit, so an error on the way leaves none of them in
    // the file. Declared after the database, the transaction is destroyed first and can still roll
    // back on an open connection.
    SQLite::Transaction h(*history);
    storage::create_schema(*history, DbFile::history);
    insert(*history, system_settings());
    insert(*history, backend_settings());
    insert(*history, wmb_cycle{});
    for (int i = 0; i < kDischargeTemplates; ++i) insert(*history, wmb_dsg_event{});
    for (int i = 0; i < kCalRecords; ++i) insert(*history, identity_calibration());
    // Channels and templates are stored counting from 1; 3 channels with 8 templates each add 24
    // rows.
    if (options.templates)
        for (uint32_t c = 1; c <= kChannels; ++c)
            for (uint32_t n = 1; n <= kTemplatesPerChannel; ++n) insert(*history, charge_template(c, n));
    h.commit();

    auto main = create_file(dir / storage::kMainDbName, options.replace);
    SQLite::Transaction m(*main);
    storage::create_schema(*main, DbFile::main);
    m.commit();
}

}  // namespace korvane_db
