// Saving one 12-byte history sample through the data-access layer against a raw SQLite
// insert of the same blob in its own transaction on the same file, measured side by side
// in one run. Goal: ratio (save / raw) at most 1.3.
#include <SQLiteCpp/SQLiteCpp.h>
#include <benchmark/benchmark.h>

#include "bench_databases.h"
#include "storage/sqlite_db.h"

namespace {

void BM_HistoryVectorSaveData_vs_RawInsert(benchmark::State& state) {
    BenchDatabases files;
    Sqlite_db db;
    db.Init(files.path());

    SQLite::Database raw(files.history_file(), SQLite::OPEN_READWRITE);
    SQLite::Statement insert(raw,
                             "INSERT INTO \"wmb_device_history_vector\" (\"data_id\",\"work_id\",\"original_data\","
                             "\"added_datetime\") VALUES (?,?,?,?)");
    const unsigned char sample[12] = {0x00, 0x00, 0x50, 0x42, 0x00, 0x00, 0x20, 0x41, 0xCD, 0xCC, 0x4C, 0x3E};

    auto raw_insert = [&] {
        SQLite::Transaction tx(raw);
        insert.bind(1, 10);
        insert.bind(2, 1);
        insert.bind(3, sample, sizeof sample);
        insert.bind(4, "2026-01-01 00:00:00");
        insert.exec();
        insert.reset();
        tx.commit();
    };
    auto save = [&] { db.HistoryVectorSaveData(10, 2, sample, sizeof sample); };

    side_by_side(state, "raw_us", raw_insert, "save_us", save);
}

}  // namespace

BENCHMARK(BM_HistoryVectorSaveData_vs_RawInsert)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
