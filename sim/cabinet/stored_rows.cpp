/*
 * Moves rows between the simulator's structs and SQLite tables; each call opens its database anew
 * and keeps nothing afterwards. write_cabinet_rows changes templates and settings through
 * set_template and set_setting, with one transaction per database. read_runs and
 * newest_run_template open the history read-only and split temp_id into channel and template the
 * same way; on an SQLite failure the first throws and the second returns nothing. run_line and
 * stop_reason_text put a record into words.
 */
#include "stored_rows.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <cstdio>
#include <map>
#include <stdexcept>

namespace sim {
namespace {

constexpr int kBusyMs = 500;  // the plug-in may be writing; a later poll reads again

std::string db_file(const std::string& folder, const char* name) { return folder + "/" + name; }

// Updates first and inserts when no row matched, so this does not rely on a unique key. SQLite
// counts a matched row even if its value stays the same, so an unchanged setting is not inserted
// again.
void set_setting(SQLite::Database& db, const std::string& key, const std::string& value) {
    SQLite::Statement update(db, "UPDATE config SET value = ? WHERE key = ?");
    update.bind(1, value);
    update.bind(2, key);
    if (update.exec() > 0) return;
    SQLite::Statement insert(db, "INSERT INTO config(key, value) VALUES(?, ?)");
    insert.bind(1, key);
    insert.bind(2, value);
    insert.exec();
}

// Builds one UPDATE from the columns the override names. A placeholder cannot stand for a column
// name, so names go into the text and values are bound in the order the names were added: with two
// fields and no bat_group_id, the channel is parameter 3 and the template number 4.
void set_template(SQLite::Database& db, const TemplateOverride& t) {
    std::string sql = "UPDATE wmb_multi_chg SET ";
    bool first = true;
    auto column = [&](const std::string& name) {
        sql += (first ? "" : ", ") + ("\"" + name + "\" = ?");
        first = false;
    };
    if (t.bat_group_id) column("bat_group_id");
    for (const auto& f : t.fields) column(f.first);
    // An UPDATE with an empty SET list is a syntax error. Returning here also means the template's
    // existence is not looked up.
    if (first) return;  // names the template and nothing in it
    sql += " WHERE channel_id = ? AND template_no = ?";
    SQLite::Statement st(db, sql);
    int i = 1;
    if (t.bat_group_id) st.bind(i++, *t.bat_group_id);
    for (const auto& f : t.fields) st.bind(i++, static_cast<int64_t>(f.second));
    st.bind(i++, t.channel);
    st.bind(i, t.number);
    // Zero means that no row has this channel and number, not that the values were equal. The
    // runtime_error passes the SQLite::Exception catch in write_cabinet_rows unchanged, and the
    // open transaction rolls back when destroyed.
    if (st.exec() == 0)
        throw std::runtime_error("the databases hold no template " + std::to_string(t.number) + " of channel " +
                                 std::to_string(t.channel) + " to replace");
}

std::string text_or_empty(const SQLite::Column& c) { return c.isNull() ? std::string() : c.getString(); }

}  // namespace

// The history changes are committed before the main database is opened, so a failure there leaves
// them written.
void write_cabinet_rows(const std::string& folder, const CabinetConfig& config) {
    try {
        SQLite::Database history(db_file(folder, kHistoryDb), SQLite::OPEN_READWRITE);
        SQLite::Transaction h(history);
        for (const auto& t : config.templates) set_template(history, t);
        const SystemOverride& s = config.system;
        // Without a WHERE the value goes into each row of wmb_setting; a table with no rows stays
        // empty and raises no error.
        if (s.data_save_time)
            history.exec("UPDATE wmb_setting SET data_save_time = " + std::to_string(*s.data_save_time));
        if (s.env_temp_protect)
            history.exec("UPDATE wmb_setting SET env_temp_protect = " + std::to_string(*s.env_temp_protect));
        if (s.vol_protect) {
            SQLite::Statement st(history, "UPDATE wmb_setting SET vol_protect = ?");
            st.bind(1, *s.vol_protect);
            st.exec();
        }
        h.commit();

        SQLite::Database main(db_file(folder, kMainDb), SQLite::OPEN_READWRITE);
        SQLite::Transaction m(main);
        for (const auto& kv : config.settings) set_setting(main, kv.first, std::to_string(kv.second));
        m.commit();
    } catch (const SQLite::Exception& e) {
        throw std::runtime_error(std::string("cannot write the cabinet's rows: ") + e.what());
    }
}

// Counts the samples in one grouped query first, then looks each run up in the map, which saves a
// query per run. A run without samples has no group and gets 0.
std::vector<RunRow> read_runs(const std::string& folder) {
    std::vector<RunRow> runs;
    try {
        SQLite::Database db(db_file(folder, kHistoryDb), SQLite::OPEN_READONLY, kBusyMs);
        std::map<uint32_t, uint64_t> samples;
        SQLite::Statement count(db, "SELECT work_id, COUNT(*) FROM wmb_device_history_vector GROUP BY work_id");
        while (count.executeStep())
            samples[static_cast<uint32_t>(count.getColumn(0).getInt64())] =
                static_cast<uint64_t>(count.getColumn(1).getInt64());
        SQLite::Statement st(db,
                             "SELECT id, work_id, temp_id, current, capacity, test_time, begin_time, over_time, "
                             "stop_reason FROM wmb_data_management WHERE data_type = 1 ORDER BY id");
        while (st.executeStep()) {
            RunRow r;
            r.id = static_cast<uint32_t>(st.getColumn(0).getInt64());
            r.work_id = static_cast<uint32_t>(st.getColumn(1).getInt64());
            // temp_id counts templates from 0 across the channels: with eight to a channel, 10 is
            // channel index 1, template 3.
            const int temp_id = st.getColumn(2).getInt();
            r.channel = temp_id / kTemplatesPerChannel;
            r.template_no = temp_id % kTemplatesPerChannel + 1;
            r.current = static_cast<uint32_t>(st.getColumn(3).getInt64());
            r.capacity_ah = static_cast<double>(st.getColumn(4).getInt64()) / 1000.0;
            r.test_time = static_cast<uint64_t>(st.getColumn(5).getInt64());
            r.begin_time = text_or_empty(st.getColumn(6));
            r.over_time = text_or_empty(st.getColumn(7));
            r.stop_reason = st.getColumn(8).getInt();
            const auto n = samples.find(r.work_id);
            r.samples = n == samples.end() ? 0 : n->second;
            runs.push_back(r);
        }
    } catch (const SQLite::Exception& e) {
        throw std::runtime_error(std::string("cannot read the run records: ") + e.what());
    }
    return runs;
}

// Joins a run to its template by the split read_runs uses, done in SQL, where channel_id counts
// from 1: with eight templates to a channel, temp_id 10 meets channel_id 2 and template_no 3. The
// numbered ?1 is bound once for all its uses.
std::optional<RunTemplate> newest_run_template(const std::string& folder, int channel) {
    try {
        SQLite::Database db(db_file(folder, kHistoryDb), SQLite::OPEN_READONLY);
        SQLite::Statement st(db,
                             "SELECT t.chg_mode, t.float_chg_val FROM wmb_data_management r JOIN wmb_multi_chg t "
                             "ON t.channel_id = r.temp_id / ?1 + 1 AND t.template_no = r.temp_id % ?1 + 1 "
                             "WHERE r.data_type = 1 AND r.temp_id / ?1 = ?2 ORDER BY r.id DESC LIMIT 1");
        st.bind(1, kTemplatesPerChannel);
        st.bind(2, channel);
        if (!st.executeStep()) return std::nullopt;
        RunTemplate t;
        const int mode = st.getColumn(0).getInt();
        t.mode = mode >= 0 && mode <= 3 ? mode : 0;  // the plug-in runs any other mode as three-stage
        // Stored in tenths of a volt: 552 becomes 55.2.
        t.float_v = static_cast<double>(st.getColumn(1).getInt64()) / 10.0;
        return t;
    } catch (const SQLite::Exception&) {
        return std::nullopt;
    }
}

const char* stop_reason_text(int code) {
    switch (code) {
        case 0:
            return "operator's stop or time limit";
        case 1:
            return "charge complete";
        case 3:
            return "capacity limit";
        case 8:
            return "temperature protection";
        case 11:
            return "voltage protection";
        case 12:
            return "current protection";
        case 13:
            return "data time-out";
        case 14:
            return "interrupted: still open at the next start";
        case 255:
            return "under way";
        default:
            return "unknown";
    }
}

std::string run_line(const RunRow& r) {
    // The time of day is enough on a run of minutes; the date shows when the days differ.
    auto clock = [](const std::string& t) { return t.size() == 19 ? t.substr(11) : (t.empty() ? "--" : t); };
    // The lengths are tested first so that compare sees two whole dates. A run with no end time
    // yet fails the test, and its stamps print as stored.
    const bool same_day =
        r.begin_time.size() == 19 && r.over_time.size() == 19 && r.begin_time.compare(0, 10, r.over_time, 0, 10) == 0;
    char buf[256];
    // substr(0, 11) takes the date and the space after it. The temporary strings live until
    // snprintf returns, so their c_str() pointers stay valid.
    std::snprintf(buf, sizeof buf, "work %u  ch%d template %d  %s%s .. %s  %llu s  %.3f Ah  stop %d (%s)  %llu samples",
                  r.work_id, r.channel + 1, r.template_no, same_day ? r.begin_time.substr(0, 11).c_str() : "",
                  same_day ? clock(r.begin_time).c_str() : r.begin_time.c_str(),
                  same_day ? clock(r.over_time).c_str() : r.over_time.c_str(),
                  static_cast<unsigned long long>(r.test_time), r.capacity_ah, r.stop_reason,
                  stop_reason_text(r.stop_reason), static_cast<unsigned long long>(r.samples));
    return buf;
}

}  // namespace sim
