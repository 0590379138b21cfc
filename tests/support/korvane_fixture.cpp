#include "support/korvane_fixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <stdexcept>

#include "records/run_record_writer.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/test_databases.h"

// One pair of database files for every controller of this test program, as the host keeps
// them in its working directory.
const std::string& korvane_database_folder() {
    static TempDir dir;
    static const bool made = (create_test_databases(dir.path()), true);
    (void)made;
    return dir.path();
}

KorvaneFixture::KorvaneFixture(DeviceList list) : devices(std::move(list)), io(make_journal_io()) {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) throw std::runtime_error("getcwd failed");
    if (chdir(korvane_database_folder().c_str()) != 0) throw std::runtime_error("cannot enter the database folder");
    try {
        korvane = std::make_unique<Korvane>(io, ctx, devices.devices());
    } catch (...) {
        (void)!chdir(cwd);
        throw;
    }
    (void)!chdir(cwd);
    gKorvane = korvane.get();
}

KorvaneFixture::~KorvaneFixture() {
    // What the controller's channels handed to its run-record writer lands before the next
    // test (the controller's end would wait for it too, without telling).
    if (korvane) {
        EXPECT_TRUE(korvane->run_records().settle(kEventually)) << "the run records did not land";
    }
}

DeviceList sample_cabinet() {
    DeviceList d;
    d.relay(100)
        .group(201, 2, 1, 1)
        .group(202, 3, 1, 1)
        .group(203, 4, 1, 1)
        .charger(11, "wmbcharger2", 1, 40, 1, 10)
        .charger(12, "wmbcharger2", 2, 40, 1, 11)
        .charger(21, "wmbchargeryfy", 3, 50, 1, 20)
        .charger(22, "wmbchargeryfy", 4, 50, 1, 21)
        .charger(23, "wmbchargeryfy", 5, 50, 1, 22);
    return d;
}
