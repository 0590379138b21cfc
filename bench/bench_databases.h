// A temporary folder with both database files (the full schema, no rows), removed with
// everything in it when the object goes. Header-only: each benchmark is its own program.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "base/log.h"
#include "schema_ddl.h"
#include "storage/schema.h"

class BenchDatabases {
public:
    BenchDatabases() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "korvane-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
        const int flags = SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE;
        SQLite::Database history(history_file(), flags);
        storage::create_schema(history, storage::DbFile::history);
        SQLite::Database main(path_ + "/" + storage::kMainDbName, flags);
        storage::create_schema(main, storage::DbFile::main);
    }
    ~BenchDatabases() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    BenchDatabases(const BenchDatabases&) = delete;
    BenchDatabases& operator=(const BenchDatabases&) = delete;

    const std::string& path() const { return path_; }
    std::string history_file() const { return path_ + "/" + storage::kHistoryDbName; }

private:
    std::string path_;
};

// One charge run of the cabinet's own (work id, channel 1, template 1) with n samples 5 s apart,
// written straight into a history file, its samples interleaved with those of a second run as
// two channels of a cabinet write them.
inline void fill_run(const std::string& history_file, uint32_t work_id, int n) {
    SQLite::Database db(history_file, SQLite::OPEN_READWRITE);
    SQLite::Transaction tx(db);
    SQLite::Statement run(db,
                          "INSERT INTO \"wmb_data_management\" (\"data_id\",\"dev_type\",\"temp_id\",\"data_type\","
                          "\"dsg_tmp\",\"chg_tmp\",\"ups_tmp\",\"sys_tmp\",\"work_id\",\"current\",\"capacity\","
                          "\"bat_num\",\"test_time\",\"begin_time\",\"over_time\",\"stop_reason\") VALUES "
                          "(2000,10,0,1,?,?,?,?,?,10,50000,0,?,'2026-01-01 00:00:00','2026-01-03 12:00:00',1)");
    const unsigned char zero[128] = {};
    for (int i = 1; i <= 4; ++i) run.bind(i, zero, sizeof zero);
    run.bind(5, static_cast<int64_t>(work_id));
    run.bind(6, static_cast<int64_t>(5) * n);
    run.exec();
    SQLite::Statement sample(db,
                             "INSERT INTO \"wmb_device_history_vector\" (\"data_id\",\"work_id\",\"original_data\","
                             "\"added_datetime\") VALUES (10,?,?,?)");
    for (int i = 0; i < n; ++i) {
        const float values[3] = {50.0f + 0.0001f * i, 10.0f, 0.01f * i};
        unsigned char blob[12];
        std::memcpy(blob, values, sizeof blob);  // the board and this machine are little-endian
        const int64_t t = 1767225600 + 5 * static_cast<int64_t>(i);
        const std::time_t tt = static_cast<std::time_t>(t);
        std::tm tm{};
        gmtime_r(&tt, &tm);
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
        for (uint32_t w : {work_id, work_id + 1}) {
            sample.bind(1, static_cast<int64_t>(w));
            sample.bind(2, blob, sizeof blob);
            sample.bind(3, text);
            sample.exec();
            sample.reset();
        }
    }
    tx.commit();
}

// Reads every sample of a run with one plain statement, touching each blob and time text:
// the least any reader of the run's samples has to do.
inline size_t raw_read_run(SQLite::Database& db, uint32_t work_id) {
    SQLite::Statement st(db,
                         "SELECT \"original_data\",\"added_datetime\" FROM \"wmb_device_history_vector\" "
                         "WHERE \"work_id\"=? ORDER BY \"id\"");
    st.bind(1, static_cast<int64_t>(work_id));
    size_t n = 0;
    float sum = 0;
    while (st.executeStep()) {
        float v[3];
        std::memcpy(v, st.getColumn(0).getBlob(), sizeof v);
        sum += v[0] + v[1] + v[2];
        n += std::strlen(st.getColumn(1).getText());
    }
    benchmark::DoNotOptimize(sum);
    return n;
}

// Makes folder the process's working directory and installs the plug-in's logger, so that the
// measured side logs as the plug-in does (its level, its console and its log file, which
// lands in that folder).
inline void log_as_the_plugin(const std::string& folder) {
    std::filesystem::current_path(folder);
    klog::init_default_logger();
}

// Wall time of one call, in nanoseconds.
template <class F>
double time_ns(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return static_cast<double>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count());
}

// Runs the baseline and the subject once per iteration, in alternating order so that a
// drift of the machine favours neither, and reports both mean times in microseconds and
// "ratio" = subject / baseline.
template <class Baseline, class Subject>
void side_by_side(benchmark::State& state, const char* baseline_name, Baseline&& baseline, const char* subject_name,
                  Subject&& subject) {
    double baseline_ns = 0, subject_ns = 0;
    bool baseline_first = true;
    for (auto _ : state) {
        if (baseline_first) {
            baseline_ns += time_ns(baseline);
            subject_ns += time_ns(subject);
        } else {
            subject_ns += time_ns(subject);
            baseline_ns += time_ns(baseline);
        }
        baseline_first = !baseline_first;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters[baseline_name] = baseline_ns / n / 1000.0;
    state.counters[subject_name] = subject_ns / n / 1000.0;
    state.counters["ratio"] = subject_ns / baseline_ns;
}
