// Builds a controller in this process, on a journalling device-I/O object, the way the
// host's create does, for tests of the device list, the intake and the relays.
#pragma once

#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/korvane.h"
#include "device_list.h"
#include "journal_io.h"
#include "support/temp_dir.h"

struct KorvaneFixture {
    explicit KorvaneFixture(DeviceList list);
    ~KorvaneFixture();

    DeviceList devices;
    std::shared_ptr<JournalIo> io;
    boost::asio::io_context ctx;
    // Unless the test has a board root of its own, the controller's services look for their
    // board files and record their commands in this one, never on this machine.
    TempDir board;
    std::unique_ptr<BoardRootScope> board_scope{
        std::getenv("KORVANE_ROOT") ? nullptr : std::make_unique<BoardRootScope>(board.path())};
    // Owns its services and everything it started, and clears their globals when it goes (a
    // test may end it before the fixture).
    std::unique_ptr<Korvane> korvane;
};

// The folder of the controllers' database files (the host's working directory), one for
// every controller of the test program.
const std::string& korvane_database_folder();

// A cabinet for intake tests: relay 100, groups 201..203 (addr 2..4, ratio 1), FSB modules
// 11, 12 on channel 1 (40 A), YFY modules 21, 22, 23 on channel 2 (50 A), nothing on channel 3.
DeviceList sample_cabinet();
