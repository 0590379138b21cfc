// The whole plug-in's processor time in the simulated cabinet, against a baseline of the
// same run.
//
// BM_CabinetCharging_vs_Idle: the built libKorvane.so runs in the simulated cabinet (the
// example cabinet's nine devices, each reporting once a second, and the emulated panel),
// once with no channel charging (the baseline) and once while all three channels charge,
// started at the panel as an operator would. Each case runs in a child process of its own
// and measures 60 s of operation after the plug-in has settled. Counters:
//   idle_core_pct, charging_core_pct  the plug-in's processor time per wall-clock second,
//                                     in percent of one core;
//   ratio                             charging / idle;
//   db_write_pct                      share of the charging figure spent in database
//                                     writes; db_all_pct the same for every database call;
//   sim_core_pct                      the simulator's own threads while charging (excluded
//                                     from the figures above);
//   frames_per_s, db_writes           device frames handed to the plug-in per second and
//                                     database write calls, both while charging.
// Goal: charging_core_pct below 1.
//
// The plug-in's time is the process's processor time less that of the simulator's threads
// (the loop that moves the cabinet on and the panel's thread), plus the time the loop's
// thread spends inside SendDeviceData, which is the plug-in's intake. The host's I/O thread
// and the device commands the plug-in's threads hand to the simulated devices count with
// the plug-in. Database time is the processor time of the SQLite calls that do the work
// (prepare, step, exec): this program exports wrappers of them, which the dynamic linker
// binds the plug-in's calls to. A call counts as a write when its statement changes the
// database or its connection holds a write transaction before or after it (the saves'
// BEGIN IMMEDIATE .. COMMIT).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "board_root.h"
#include "cabinet_config.h"
#include "cabinet_run.h"
#include "panel_emulator.h"
#include "plugin_process.h"
#include "scenario.h"
#include "sim_cabinet.h"
#include "tool_paths.h"

namespace {

// ---- SQLite calls, timed --------------------------------------------------------------

struct DbTotals {
    uint64_t write_ns = 0, read_ns = 0;
    uint64_t writes = 0, reads = 0;
};

std::atomic<uint64_t> g_write_ns{0}, g_read_ns{0}, g_writes{0}, g_reads{0};
thread_local int t_depth = 0;  // SQLite's own calls of its entries are not timed twice

DbTotals db_totals() { return {g_write_ns.load(), g_read_ns.load(), g_writes.load(), g_reads.load()}; }

uint64_t thread_cpu_ns() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

template <class F>
F real(const char* name) {
    void* f = dlsym(RTLD_NEXT, name);
    if (!f) {
        std::fprintf(stderr, "cabinet_cpu_bench: no %s after this program: %s\n", name, dlerror());
        std::abort();
    }
    return reinterpret_cast<F>(f);
}

bool writing(sqlite3* db, sqlite3_stmt* st) {
    if (st && !sqlite3_stmt_readonly(st)) return true;
    return db && sqlite3_txn_state(db, nullptr) == SQLITE_TXN_WRITE;
}

// Runs the call and adds its processor time to the writes or the reads. `st` is read
// before and after the call (a prepare fills it in).
template <class Call>
int timed(sqlite3* db, sqlite3_stmt* const* st, Call&& call) {
    if (t_depth > 0) return call();
    ++t_depth;
    bool writes = writing(db, st ? *st : nullptr);
    const uint64_t before = thread_cpu_ns();
    const int rc = call();
    const uint64_t spent = thread_cpu_ns() - before;
    writes = writing(db, st ? *st : nullptr) || writes;
    --t_depth;
    (writes ? g_write_ns : g_read_ns) += spent;
    ++(writes ? g_writes : g_reads);
    return rc;
}

}  // namespace

extern "C" {

int sqlite3_prepare_v2(sqlite3* db, const char* sql, int bytes, sqlite3_stmt** st, const char** tail) {
    static const auto next = real<int (*)(sqlite3*, const char*, int, sqlite3_stmt**, const char**)>(__func__);
    sqlite3_stmt* none = nullptr;
    sqlite3_stmt* const* out = st ? st : &none;
    if (st) *st = nullptr;
    return timed(db, out, [&] { return next(db, sql, bytes, st, tail); });
}

int sqlite3_prepare_v3(sqlite3* db, const char* sql, int bytes, unsigned int flags, sqlite3_stmt** st,
                       const char** tail) {
    static const auto next =
        real<int (*)(sqlite3*, const char*, int, unsigned int, sqlite3_stmt**, const char**)>(__func__);
    sqlite3_stmt* none = nullptr;
    sqlite3_stmt* const* out = st ? st : &none;
    if (st) *st = nullptr;
    return timed(db, out, [&] { return next(db, sql, bytes, flags, st, tail); });
}

int sqlite3_step(sqlite3_stmt* st) {
    static const auto next = real<int (*)(sqlite3_stmt*)>(__func__);
    return timed(st ? sqlite3_db_handle(st) : nullptr, &st, [&] { return next(st); });
}

int sqlite3_exec(sqlite3* db, const char* sql, int (*callback)(void*, int, char**, char**), void* arg, char** error) {
    static const auto next =
        real<int (*)(sqlite3*, const char*, int (*)(void*, int, char**, char**), void*, char**)>(__func__);
    return timed(db, nullptr, [&] { return next(db, sql, callback, arg, error); });
}

}  // extern "C"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kWindowS = 60.0;  // measured operation
constexpr double kSettleS = 10.0;  // after the operator's last step, before measuring
constexpr double kSetupLimitS = 120.0;

// The operator starts every channel with its first template and waits until its modules
// feed the battery.
const char* const kStartAll =
    "wait 3\n"
    "start ch1 template 1\n"
    "expect popup 通道1使用模板:1启动充电成功\n"
    "start ch2 template 1\n"
    "expect popup 通道2使用模板:1启动充电成功\n"
    "start ch3 template 1\n"
    "expect popup 通道3使用模板:1启动充电成功\n"
    "expect ch1 charging within 20\n"
    "expect ch2 charging within 20\n"
    "expect ch3 charging within 20\n";
const char* const kStayIdle = "wait 3\n";

// The example cabinet with batteries and limits that keep all three charges going in
// constant current well past the measured window.
sim::CabinetConfig bench_cabinet() {
    sim::CabinetConfig config = sim::CabinetConfig::from_json_file(installed_data("cabinet.json"));
    for (auto& b : config.batteries) {
        b.capacity_ah = 100.0;
        b.soc = 0.3;
    }
    for (auto& t : config.templates) {
        bool sized = false;
        for (auto& f : t.fields)
            if (f.first == "chg_size") {
                f.second = 1000;  // 100 Ah
                sized = true;
            }
        if (!sized) t.fields.emplace_back("chg_size", 1000);
    }
    return config;
}

// Processor time of another thread of this process, s.
double task_cpu_s(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    unsigned long long ns = 0;
    if (!(in >> ns)) throw std::runtime_error("cannot read the processor time of thread " + std::to_string(tid));
    return static_cast<double>(ns) * 1e-9;
}

double process_cpu_s() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::vector<pid_t> tasks() {
    std::vector<pid_t> out;
    for (const auto& e : fs::directory_iterator("/proc/self/task")) out.push_back(std::stoi(e.path().filename()));
    return out;
}

// The simulated cabinet around the plug-in in the child: made before create, run by the body.
struct Child {
    Child(const sim::CabinetConfig& config, const std::string& workdir, const std::string& scenario, JournalIo& journal)
        : board(workdir + "/board"), cabinet(config), io(journal) {
        sim::prepare_workdir(config, workdir, board);
        const std::vector<pid_t> before = tasks();
        panel = std::make_unique<PanelEmulator>(board.path());
        for (pid_t t : tasks())
            if (std::find(before.begin(), before.end(), t) == before.end()) sim_tids.push_back(t);
        cabinet.attach(io);
        std::istringstream steps(scenario);
        runner = std::make_unique<sim::ScenarioRunner>(
            sim::Scenario::parse(steps, "bench"), cabinet, [this] { return io.entries(); },
            [](double t, const std::string& line) { std::printf("%5.1fs scenario: %s\n", t, line.c_str()); },
            panel.get(), workdir);
    }

    sim::BoardRoot board;
    sim::SimCabinet cabinet;
    JournalIo& io;
    std::unique_ptr<PanelEmulator> panel;
    std::unique_ptr<sim::ScenarioRunner> runner;
    std::vector<pid_t> sim_tids;  // the panel's threads
};

// What is read at each end of the measured window.
struct Reading {
    double wall_s, process_s, main_s, sim_threads_s, intake_s;
    DbTotals db;
    uint64_t frames;
};

Reading read_now(const Child& c, const sim::CabinetDriver& driver, Clock::time_point t0) {
    Reading r{};
    r.wall_s = std::chrono::duration<double>(Clock::now() - t0).count();
    r.process_s = process_cpu_s();
    r.main_s = sim::thread_cpu_s();
    for (pid_t t : c.sim_tids) r.sim_threads_s += task_cpu_s(t);
    r.intake_s = driver.intake_cpu_s();
    r.db = db_totals();
    r.frames = c.cabinet.frames_sent();
    return r;
}

int channels_charging(const sim::SimCabinet& cabinet) {
    int n = 0;
    for (int ch = 0; ch < sim::kChannels; ++ch) n += cabinet.channel(ch).charging() ? 1 : 0;
    return n;
}

// The child's body: plays the scenario, settles, measures the window; "name value" lines.
std::string measure(Child& c, QTX3rdController& plugin, bool charge) {
    sim::CabinetDriver driver(plugin, c.cabinet, c.board);
    const Clock::time_point t0 = driver.started();

    double t = 0.0;
    for (;;) {
        t = driver.step();
        const auto st = c.runner->poll(t);
        if (st == sim::ScenarioRunner::Status::Passed) break;
        if (st == sim::ScenarioRunner::Status::Failed)
            throw std::runtime_error("the operator's steps failed: " + c.runner->failure());
        if (t > kSetupLimitS) throw std::runtime_error("the operator's steps did not finish");
    }
    const double settled = t + kSettleS;
    while (t < settled) t = driver.step();

    const int expected = charge ? sim::kChannels : 0;
    if (channels_charging(c.cabinet) != expected)
        throw std::runtime_error(std::to_string(channels_charging(c.cabinet)) + " channels charge at the start");
    const Reading a = read_now(c, driver, t0);
    while (t < a.wall_s + kWindowS) t = driver.step();
    const Reading b = read_now(c, driver, t0);
    if (channels_charging(c.cabinet) != expected)
        throw std::runtime_error(std::to_string(channels_charging(c.cabinet)) + " channels charge at the end");

    const double intake = b.intake_s - a.intake_s;
    const double sim_s = (b.main_s - a.main_s) - intake + (b.sim_threads_s - a.sim_threads_s);
    std::ostringstream out;
    out.precision(9);
    out << "wall_s " << b.wall_s - a.wall_s << "\n"
        << "plugin_s " << (b.process_s - a.process_s) - sim_s << "\n"
        << "sim_s " << sim_s << "\n"
        << "intake_s " << intake << "\n"
        << "db_write_s " << static_cast<double>(b.db.write_ns - a.db.write_ns) * 1e-9 << "\n"
        << "db_read_s " << static_cast<double>(b.db.read_ns - a.db.read_ns) * 1e-9 << "\n"
        << "db_writes " << b.db.writes - a.db.writes << "\n"
        << "db_reads " << b.db.reads - a.db.reads << "\n"
        << "frames " << b.frames - a.frames << "\n";
    return out.str();
}

using Figures = std::map<std::string, double>;

// One case in a child process of its own, in a temporary folder removed afterwards.
Figures run_case(const sim::CabinetConfig& config, bool charge) {
    std::string tmpl = (fs::temp_directory_path() / "korvane-cabinet-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot create a temporary folder");
    const std::string workdir = tmpl;

    PluginRunOptions options;
    options.workdir = workdir;
    options.board_root = workdir + "/board";
    options.call_start = true;
    options.timeout = std::chrono::seconds(static_cast<int>(kSetupLimitS + kSettleS + kWindowS + 60.0));
    Child* child = nullptr;  // made in the child process, which ends with _exit
    options.prepare = [&](JournalIo& io) { child = new Child(config, workdir, charge ? kStartAll : kStayIdle, io); };
    const PluginRunResult r =
        run_plugin(config.devices, options, [&](PluginContext& pc) { return measure(*child, *pc.controller, charge); });

    std::error_code ec;
    fs::remove_all(workdir, ec);
    if (!r.created || !r.error.empty() || r.timed_out) {
        const std::string console = r.console.size() > 2000 ? r.console.substr(r.console.size() - 2000) : r.console;
        throw std::runtime_error((charge ? "charging: " : "idle: ") +
                                 (r.timed_out ? std::string("timed out") : r.error) + "\n" + console);
    }
    Figures f;
    std::istringstream in(r.report);
    std::string name;
    double value = 0.0;
    while (in >> name >> value) f[name] = value;
    for (const char* key : {"wall_s", "plugin_s", "sim_s", "db_write_s", "db_read_s", "db_writes", "frames"})
        if (!f.count(key)) throw std::runtime_error(std::string("the child reported no ") + key + ":\n" + r.report);
    return f;
}

void BM_CabinetCharging_vs_Idle(benchmark::State& state) {
    const sim::CabinetConfig config = bench_cabinet();
    Figures idle, charging;
    for (auto _ : state) {
        try {
            idle = run_case(config, false);
            charging = run_case(config, true);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
        state.SetIterationTime(charging["wall_s"]);
    }
    if (charging["db_writes"] <= 0) {
        state.SkipWithError("no database write reached the wrappers while charging");
        return;
    }
    if (idle["plugin_s"] <= 0 || charging["plugin_s"] <= 0) {
        state.SkipWithError("the plug-in's processor time came out at or below zero");
        return;
    }
    const double idle_pct = 100.0 * idle["plugin_s"] / idle["wall_s"];
    const double charging_pct = 100.0 * charging["plugin_s"] / charging["wall_s"];
    state.counters["idle_core_pct"] = idle_pct;
    state.counters["charging_core_pct"] = charging_pct;
    state.counters["ratio"] = charging_pct / idle_pct;
    state.counters["db_write_pct"] = 100.0 * charging["db_write_s"] / charging["plugin_s"];
    state.counters["db_all_pct"] = 100.0 * (charging["db_write_s"] + charging["db_read_s"]) / charging["plugin_s"];
    state.counters["sim_core_pct"] = 100.0 * charging["sim_s"] / charging["wall_s"];
    state.counters["frames_per_s"] = charging["frames"] / charging["wall_s"];
    state.counters["db_writes"] = charging["db_writes"];
    state.SetLabel(charging_pct < 1.0 ? "charging below 1 % of a core" : "charging at or above 1 % of a core");
}

}  // namespace

BENCHMARK(BM_CabinetCharging_vs_Idle)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
