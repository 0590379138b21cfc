// The rows of the plug-in's two databases that the simulator writes before the plug-in
// starts (the cabinet file's templates and settings) and reads while it runs (run records
// and their history samples). Plain SQL on the files the schema tool made; the plug-in's
// own data access is not linked in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cabinet_config.h"

namespace sim {

// The plug-in's two database files, in its working folder.
constexpr const char* kHistoryDb = "QTXDevice_history.db";
constexpr const char* kMainDb = "QTXDevice.db";

// Writes the cabinet file's templates, settings and system values into the databases in
// folder. Throws std::runtime_error when a template to replace is not stored or SQLite fails.
void write_cabinet_rows(const std::string& folder, const CabinetConfig& config);

struct RunRow {
    uint32_t id = 0;
    uint32_t work_id = 0;
    int channel = 0;                    // index 0..2
    int template_no = 0;                // 1..8
    uint32_t current = 0;               // the set current the run started with, A (whole amperes)
    double capacity_ah = 0.0;           // charged, as last stored
    uint64_t test_time = 0;             // s, as last stored
    std::string begin_time, over_time;  // local "YYYY-MM-DD HH:MM:SS", empty when not set
    int stop_reason = 0;
    uint64_t samples = 0;  // history samples stored for the run
};

// The charge runs recorded in folder's history database, oldest first. Throws
// std::runtime_error when the database cannot be read.
std::vector<RunRow> read_runs(const std::string& folder);

// The template of a channel's newest run, as stored now.
struct RunTemplate {
    int mode = 0;          // 0 three-stage, 1 CC-CV, 2 initial, 3 float
    double float_v = 0.0;  // float voltage, V
};

// The template of channel's (0..2) newest run in folder's history database; nothing when the
// channel has no run yet or the database is busy or cannot be read (it does not wait for
// the plug-in's writes).
std::optional<RunTemplate> newest_run_template(const std::string& folder, int channel);

// What a stop reason of a run record means.
const char* stop_reason_text(int code);
// One line for a run: "work 3  ch1 template 1  12:00:05 .. 12:01:40  0.612 Ah  stop 1 (...)  19 samples".
std::string run_line(const RunRow& r);

}  // namespace sim
