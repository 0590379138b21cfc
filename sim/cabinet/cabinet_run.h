// What korvane-sim and the whole-cabinet benchmark share: the plug-in's working folder made
// ready for a run, and the loop body that moves the cabinet on and hands the devices'
// frames to the plug-in.
#pragma once

#include <string>

#include "board_root.h"
#include "cabinet_config.h"
#include "qtx/QTX3rdController.h"
#include "sim_cabinet.h"

namespace sim {

// Makes the board root <workdir>/board and, when neither database is in workdir, both of
// them with the schema tool and the cabinet file's templates, settings and system values.
// Databases that are there are used as they are; one without the other is refused. Throws
// std::runtime_error.
void prepare_workdir(const CabinetConfig& config, const std::string& workdir, BoardRoot& board);

class CabinetDriver {
public:
    CabinetDriver(QTX3rdController& plugin, SimCabinet& cabinet, BoardRoot& board)
        : plugin_(plugin), cabinet_(cabinet), board_(board) {}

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
    double next_second_ = 1.0;
    double intake_cpu_s_ = 0.0;
};

// Processor time of the calling thread, s.
double thread_cpu_s();

}  // namespace sim
