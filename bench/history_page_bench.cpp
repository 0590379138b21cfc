// Reading one page of 10 samples of one run from a history table of 100 000 samples
// against the same read from a table of 1 000, measured side by side in one run. Goal:
// ratio (large / small) at most 2: the cost of a page must not grow with the table.
#include <SQLiteCpp/SQLiteCpp.h>
#include <benchmark/benchmark.h>

#include <memory>

#include "bench_databases.h"
#include "storage/sqlite_db.h"

namespace {

constexpr int kSamplesPerRun = 100;

// A history file of `runs` runs of 100 samples each, the runs' samples interleaved as
// the three channels of a cabinet write them.
void fill(const BenchDatabases& files, int runs) {
    SQLite::Database db(files.history_file(), SQLite::OPEN_READWRITE);
    SQLite::Transaction tx(db);
    SQLite::Statement insert(db,
                             "INSERT INTO \"wmb_device_history_vector\" (\"data_id\",\"work_id\",\"original_data\","
                             "\"added_datetime\") VALUES (10,?,?,'2026-01-01 00:00:00')");
    const unsigned char sample[12] = {};
    for (int s = 0; s < kSamplesPerRun; ++s) {
        for (int r = 1; r <= runs; ++r) {
            insert.bind(1, r);
            insert.bind(2, sample, sizeof sample);
            insert.exec();
            insert.reset();
        }
    }
    tx.commit();
}

struct PagedFile {
    explicit PagedFile(int runs) : runs(runs) {
        fill(files, runs);
        db.Init(files.path());
    }
    int runs;
    BenchDatabases files;
    Sqlite_db db;
};

void BM_HistoryPage_100k_vs_1k(benchmark::State& state) {
    PagedFile small(1000 / kSamplesPerRun);
    PagedFile large(100000 / kSamplesPerRun);
    auto page = [](PagedFile& f) {
        auto rows = f.db.HistoryVectorGetWorkIdList(f.runs / 2, 50, 10);
        if (rows.size() != 10) throw std::runtime_error("short page");
        benchmark::DoNotOptimize(rows);
    };
    page(small);  // first uses prepare the statements
    page(large);

    side_by_side(
        state, "small_us", [&] { page(small); }, "large_us", [&] { page(large); });
}

}  // namespace

BENCHMARK(BM_HistoryPage_100k_vs_1k)->Unit(benchmark::kMicrosecond);
