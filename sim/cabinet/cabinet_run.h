// What korvane-sim and the whole-cabinet benchmark share: the plug-in's working folder made
// ready for a run, and the loop body that moves the cabinet on and hands the devices'
// frames to the plug-in.
#pragma once

#include <chrono>
#include <string>

#include "board_root.h"
#include "cabinet_config.h"
#include "qtx/QTX3rdController.h"
#include "sim_cabinet.h"

namespace sim {

// Makes the board root <workdir>/board and, when neither database is in workdir, both of
// them with the schema tool (korvane-db beside the running program, started under
// KORVANE_EMULATOR when that is set) and the cabinet file's templates, settings and system
// values.
// Databases that are there are used as they are; one without the other is refused. Throws
// std::runtime_error.
void prepare_workdir(const CabinetConfig& config, const std::string& workdir, BoardRoot& board);

class CabinetDriver {
public:
    // The cabinet moves in steps of this period of real time.
    static constexpr std::chrono::milliseconds kTick{100};

    // Real time counts from here.
    CabinetDriver(QTX3rdController& plugin, SimCabinet& cabinet, BoardRoot& board)
        : plugin_(plugin), cabinet_(cabinet), board_(board), started_(std::chrono::steady_clock::now()) {}

    // Sleeps until the next step is due, then ticks to the time reached. Returns that time
    // (s since the start); new_second, when given, tells whether a new second began.
    double step(bool* new_second = nullptr);
    std::chrono::steady_clock::time_point started() const { return started_; }

    // Moves the cabinet on to t (s since the start), hands the frames that fell due to the
    // plug-in as the host does, keeps the sensor files on the ambient and, once a second,
    // the board's uptime. Returns whether a new second began.
    bool tick(double t);

    // Processor time this thread spent inside the plug-in's SendDeviceData, s.
    double intake_cpu_s() const { return intake_cpu_s_; }

private:
    QTX3rdController& plugin_;
    SimCabinet& cabinet_;
    BoardRoot& board_;
    std::chrono::steady_clock::time_point started_;
    long steps_ = 0;
    double next_second_ = 1.0;
    double intake_cpu_s_ = 0.0;
};

// Processor time of the calling thread, s.
double thread_cpu_s();

}  // namespace sim
