// A temporary folder with both database files (the full schema, no rows), removed with
// everything in it when the object goes. Header-only: each benchmark is its own program.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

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
