// What the fuzz targets share: a clock that moves only when the code sleeps or the target
// steps it, a board root in a temporary folder for the whole run, and a reader that takes
// an input apart field by field.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "device_list.h"
#include "support/korvane_fixture.h"
#include "support/temp_dir.h"

class ChargerManager;

// Sleeping advances the clock at once, so no target waits for real time. Unlike the tests'
// fake clock it keeps no record of the sleeps: a run makes millions of them.
class StepClock : public kclock::Clock {
public:
    StepClock() { kclock::set_clock(this); }
    ~StepClock() override { kclock::set_clock(nullptr); }

    kclock::time_point steady_now() override;
    std::time_t wall_now() override;
    void sleep_for(std::chrono::milliseconds d) override { advance(d); }
    void advance(std::chrono::milliseconds d);

private:
    std::mutex mutex_;  // guards elapsed_
    std::chrono::milliseconds elapsed_{0};
};

// KORVANE_ROOT at a temporary folder for the life of the process: every board file and
// command of the plug-in stays in it.
class FuzzBoard {
public:
    FuzzBoard() : scope_(dir_.path()) {}
    const TempDir& dir() const { return dir_; }
    // Empties the runner's command log, which grows with every command the code starts.
    void forget_commands() const;

private:
    TempDir dir_;
    BoardRootScope scope_;
};

// Takes an input apart from the front; past its end every field is zero or empty.
class FuzzReader {
public:
    FuzzReader(const uint8_t* data, size_t size) : data_(data), left_(size) {}
    bool empty() const { return left_ == 0; }
    size_t left() const { return left_; }
    uint8_t byte();
    // The next n bytes (fewer at the end); valid as long as the input.
    const uint8_t* bytes(size_t n, size_t* got);
    // Everything up to the next byte equal to end (which is skipped), or to the end.
    std::string until(uint8_t end);
    std::string rest();

private:
    const uint8_t* data_;
    size_t left_;
};

// Ends the run as a crash, with the broken property on standard error, unless ok.
void fuzz_check(bool ok, const char* what);

// The longest an input waits for its run records to land, below the stage's 25 s per input.
constexpr std::chrono::seconds kRecordsLand{20};
// Waits until every run record the controller was handed has landed, and ends the run as a
// crash when one did not. Each input ends with it: the harnesses live for the whole run, and a
// write still going on at its end would run on into the process's exit, after the statics it
// uses (the log's registry among them) are gone.
void settle_records(Korvane& korvane);

// The cabinet of the targets that build a controller: the tests' sample cabinet (relay 100,
// groups 201..203, FSB modules 11 and 12 on channel 1, YFY modules 21..23 on channel 2) and
// one FSB module, 31, on channel 3.
DeviceList fuzz_cabinet();

// The panel in this process that the widget library reaches through dwin_port_set: it keeps
// the variables written to it, switches pages on a write of 0x0084 and answers every read
// from its variables (the shown page at 0x0014), or once with a forged answer.
struct FuzzPanel {
    std::vector<uint16_t> memory = std::vector<uint16_t>(0x10000, 0);
    std::vector<uint8_t> answer;
    bool answered = false;
    std::vector<uint8_t> forged;  // the input's answer to the next read
    bool forging = false;

    void reply(uint8_t cmd, uint16_t addr, uint8_t count, const std::vector<uint8_t>& data);
    void take(const uint8_t* f, uint16_t len);
};

// The pages of dwin_app_main on the fuzz cabinet with its three channels configured from the
// stored templates, both databases in a temporary folder, and the panel above.
struct FuzzPages {
    FuzzPages();

    // Runs the display loop's dispatch for every queued frame.
    void dispatch_queued();
    // What the pages sent to the process thread and the devices: nobody here takes it. Then
    // the run records of the input land (settle_records).
    void forget_outputs();

    StepClock clock;
    FuzzBoard board;
    KorvaneFixture f{fuzz_cabinet()};
    TempDir databases;
    FuzzPanel panel;
    std::shared_ptr<ChargerManager> manager;
};
