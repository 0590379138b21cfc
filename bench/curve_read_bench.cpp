// Reading a recorded run for its curve (every sample of the run, resampled to the 160 points
// of a curve) against a raw read of the same rows, measured side by side in one run, at 4,320
// and 43,200 samples (6 and 60 hours at the default save interval). The curve is read as the
// plug-in reads it: the data-access object and the plug-in's logger at its own level. Goal:
// ratio (curve / raw) at most 2 at both lengths, so that a redraw grows with the run as
// reading it does.
#include <SQLiteCpp/SQLiteCpp.h>
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "app/app_manage_curve.h"
#include "bench_databases.h"
#include "storage/sqlite_db.h"

namespace {

constexpr uint32_t kWorkId = 7;

void BM_CurveRead_vs_RawRead(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    BenchDatabases files;
    fill_run(files.history_file(), kWorkId, n);
    log_as_the_plugin(files.path());
    SqliteDbHolder::Instance().Init(files.path());
    SQLite::Database raw(files.history_file(), SQLite::OPEN_READONLY);

    float points[CURVE_POINTS];
    auto curve = [&] {
        uint32_t count = 0;
        float max = 0, min = 0;
        history_calculate_curve(kWorkId, 0, 0, points, CURVE_POINTS, &count, &max, &min);
        if (count != static_cast<uint32_t>(n)) throw std::runtime_error("samples missing");
        benchmark::DoNotOptimize(points);
    };
    side_by_side(
        state, "raw_us", [&] { raw_read_run(raw, kWorkId); }, "curve_us", curve);
    std::filesystem::current_path(std::filesystem::temp_directory_path());
}

}  // namespace

BENCHMARK(BM_CurveRead_vs_RawRead)->Arg(4320)->Arg(43200)->Unit(benchmark::kMillisecond)->MinTime(2.0);
