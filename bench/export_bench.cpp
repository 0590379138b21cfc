// Exporting one recorded run as a test-result file onto the USB stick (a folder under a board
// root of the benchmark's own) against a raw read of the same rows plus a raw write of the
// same bytes with fsync into the same folder, measured side by side in one run, at 4,320 and
// 43,200 samples (6 and 60 hours at the default save interval). The export runs as it does in
// the plug-in: the plug-in's logger at its own level, the data-access object, the same three
// steps the test-data pages run. Goal: ratio (export / raw) at most 1.5 at both lengths, so
// that the export grows with the run as reading and writing it do.
#include <SQLiteCpp/SQLiteCpp.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/app_manage_pages.h"
#include "bench_databases.h"
#include "db_setup.h"
#include "export/export_data.h"
#include "storage/sqlite_db.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kWorkId = 7;

// A board root with a mounted stick and both databases with one run of n samples; the
// process works in it, so that the plug-in's log file lands there too.
class ExportSetup {
public:
    explicit ExportSetup(int n) {
        korvane_db::create_databases(files.path(), korvane_db::Options{true, true});
        fill_run(files.history_file(), kWorkId, n);
        board = files.path() + "/board";
        fs::create_directories(board + "/proc");
        std::ofstream(board + "/proc/mounts") << "/dev/sda1 /mnt/usbdisk vfat rw,relatime 0 0\n";
        fs::create_directories(board + "/mnt/usbdisk");
        setenv("KORVANE_ROOT", board.c_str(), 1);
        log_as_the_plugin(files.path());
        SqliteDbHolder::Instance().Init(files.path());
        if (device_data_export(kWorkId) != 0) throw std::runtime_error("the export failed");
        std::ifstream in(Export_data.file_path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (bytes.size() < 8 + 252u * static_cast<size_t>(n)) throw std::runtime_error("short file");
        raw = std::make_unique<SQLite::Database>(files.history_file(), SQLite::OPEN_READONLY);
    }
    ~ExportSetup() {
        unsetenv("KORVANE_ROOT");
        fs::current_path(fs::temp_directory_path());
    }

    void run_export() {
        if (device_data_export(kWorkId) != 0) throw std::runtime_error("the export failed");
    }
    // The same rows read plainly and the same bytes written plainly into the same folder.
    void read_and_write() {
        if (raw_read_run(*raw, kWorkId) == 0) throw std::runtime_error("no rows");
        const std::string path = board + "/mnt/usbdisk/data/raw.bin";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) throw std::runtime_error("no raw file");
        constexpr size_t kChunk = 64 * 1024;
        for (size_t at = 0; at < bytes.size(); at += kChunk) {
            const size_t n = std::min(kChunk, bytes.size() - at);
            if (::write(fd, bytes.data() + at, n) != static_cast<ssize_t>(n)) throw std::runtime_error("short write");
        }
        ::fsync(fd);
        ::close(fd);
    }

    BenchDatabases files;
    std::string board;
    std::vector<char> bytes;
    std::unique_ptr<SQLite::Database> raw;
};

void BM_Export_vs_RawReadWrite(benchmark::State& state) {
    ExportSetup setup(static_cast<int>(state.range(0)));
    side_by_side(
        state, "raw_us", [&] { setup.read_and_write(); }, "export_us", [&] { setup.run_export(); });
    state.counters["file_bytes"] = static_cast<double>(setup.bytes.size());
}

}  // namespace

BENCHMARK(BM_Export_vs_RawReadWrite)->Arg(4320)->Arg(43200)->Unit(benchmark::kMillisecond)->MinTime(2.0);
