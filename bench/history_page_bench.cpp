// Reading one page of a run's samples as the curve page and the export read them: the keyset
// page of HistoryVectorGetSamplesAfter (up to 500 samples after the last one read, found
// through the work-id index), from the middle of a run, in history tables of 100 000 and
// 1 000 000 samples against the same read from a table of 1 000, measured side by side in
// one run. Every table holds runs of 333 samples written three at a time, their samples
// interleaved as the three channels of a cabinet write them, so that a page touches as
// many table pages in every file. Goal: ratio (large / small) at most 2 for each: the cost
// of a page must not grow with the table.
#include <SQLiteCpp/SQLiteCpp.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "bench_databases.h"
#include "storage/sqlite_db.h"

namespace {

constexpr int kChannels = 3;
constexpr int kSamplesPerRun = 333;
constexpr int kPage = 500;      // the page the curve page and the export ask for
constexpr int kReadFrom = 100;  // the page starts after the run's 100th sample
constexpr double kGoal = 2.0;

// A history file of about `samples` samples: runs of 333 written three at a time.
void fill(const BenchDatabases& files, int samples) {
    const int groups = samples / (kChannels * kSamplesPerRun);
    SQLite::Database db(files.history_file(), SQLite::OPEN_READWRITE);
    SQLite::Transaction tx(db);
    SQLite::Statement insert(db,
                             "INSERT INTO \"wmb_device_history_vector\" (\"data_id\",\"work_id\",\"original_data\","
                             "\"added_datetime\") VALUES (10,?,?,'2026-01-01 00:00:00')");
    const unsigned char sample[12] = {};
    for (int g = 0; g < groups; ++g) {
        for (int s = 0; s < kSamplesPerRun; ++s) {
            for (int c = 1; c <= kChannels; ++c) {
                insert.bind(1, g * kChannels + c);
                insert.bind(2, sample, sizeof sample);
                insert.exec();
                insert.reset();
            }
        }
    }
    tx.commit();
}

// A run of the middle group of the file, and the id of the sample the page starts after.
struct PagedFile {
    explicit PagedFile(int samples)
        : work_id(static_cast<unsigned>(samples / (kChannels * kSamplesPerRun) / 2 * kChannels + 2)) {
        fill(files, samples);
        db.Init(files.path());
        std::vector<history_point> first;
        if (!db.HistoryVectorGetSamplesAfter(work_id, 0, kReadFrom, first) || first.size() != kReadFrom)
            throw std::runtime_error("no run to page through");
        after_id = first.back().id;
    }
    // The rest of the run: fewer than a page, the same in every file.
    void page() {
        if (!db.HistoryVectorGetSamplesAfter(work_id, after_id, kPage, points) ||
            points.size() != kSamplesPerRun - kReadFrom)
            throw std::runtime_error("short page");
        benchmark::DoNotOptimize(points);
    }

    BenchDatabases files;
    Sqlite_db db;
    unsigned work_id;
    uint32_t after_id = 0;
    std::vector<history_point> points;
};

void BM_HistoryKeysetPage_vs_1k(benchmark::State& state) {
    PagedFile small(1000);
    PagedFile large(static_cast<int>(state.range(0)));
    small.page();  // first uses prepare the statements
    large.page();
    side_by_side(
        state, "small_us", [&] { small.page(); }, "large_us", [&] { large.page(); });
    state.counters["goal"] = kGoal;
    if (state.counters["ratio"] > kGoal) state.SetLabel("ratio above the goal");
}

}  // namespace

BENCHMARK(BM_HistoryKeysetPage_vs_1k)->ArgName("samples")->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
