// The charging road of a real controller, frame by frame: the controller on the host
// journal, a charger manager with the three channels on the controller's ports (without its
// timed passes: each frame's packets are handled by the channels' workers before the frame
// returns, each second's checks when stepped), the board sensor's files,
// and devices that answer the commands as the test scripts them. The clock is a fake one
// that the test steps.
//
// Devices: relay board 100; group boards 201, 202, 203; channel 1 (index 0) YFY modules 31
// and 32 of 50 A; channel 2 (index 1) FSB modules 41, 42 and 43 of 40 A; channel 3 (index 2)
// the YFY module 51 of 50 A.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "charging/charger_manager.h"
#include "charging/charging_channel.h"
#include "services/sensor_hdc1080.h"
#include "storage/sqlite_db.h"
#include "support/fake_clock.h"
#include "support/korvane_fixture.h"

// Public: the tests' tables of cases drive the cabinet from outside the class.
class CabinetTest : public ::testing::Test {
public:
    static constexpr int kYfy = 0, kFsb = 1, kSingle = 2;  // channel indexes

    CabinetTest();
    ~CabinetTest() override;

    // What a channel's devices report: the group board's voltage and the modules' summed
    // current and capacity (shared equally among the modules). A silent board sends nothing.
    struct Reading {
        float volts = 50.0f, amps = 0.0f, capacity = 0.0f;
        bool group_silent = false;
    };
    std::array<Reading, 3> reading;
    // A module that sends nothing, and the current a module reports instead of its share.
    std::set<uint32_t> silent_modules;
    std::map<uint32_t, float> module_amps;
    std::string ambient = "25000";  // the sensor's raw temperature file (thousandths of a degree)

    // How the devices answer. A refused command is journalled and answered -1.
    struct Refusals {
        std::atomic<bool> module_on{false};    // the modules' switch-on (YFY 53 01 00, FSB 58 00 00)
        std::atomic<bool> output{false};       // YFY output setting (51)
        std::atomic<uint32_t> module_off{0};   // bit m: module m refuses its switch-off
        std::atomic<bool> relay_open{false};   // relay words that open this channel
        std::atomic<bool> relay_close{false};  // relay words that close it
    };
    std::array<Refusals, 3> refuse;
    static constexpr uint32_t kAllModules = 0xFF;

    // One frame from every device of the three channels and one sensor reading, each
    // packet handed to its channel.
    void report();
    // A frame from one device (its packets handled).
    void frame(uint32_t data_id, const std::vector<unsigned char>& bytes);
    // A packet as a producer makes it (handled).
    void packet(HardwareDataPacket p);
    // Every channel's once-a-second check (handled).
    void check();
    // n times: one second later, every device reports and every channel is checked.
    void seconds(int n);
    // Every source fresh on every channel.
    void make_ready();
    // Starts the channel with the parameters (the test fails when it does not start).
    void start(int channel, const TemplateParameters& p);

    // test_charge_parameters at 30 A, with the channel's maximum current.
    static TemplateParameters params(int channel, uint32_t mode = 0);

    // The module-off commands and the relay words that opened the channel, journalled so far
    // (refused ones included).
    int module_offs(int channel) const { return module_offs_[channel].load(); }
    int relay_opens(int channel) const { return relay_opens_[channel].load(); }
    // Whether the relay board holds the channel switched on.
    bool relay_closed(int channel) const;
    uint16_t board_word() const { return board_word_.load(); }

    ChargingChannel& ch(int channel) { return *manager->getChannel(channel); }
    // The databases once the plug-in's run-record writer has written everything it was handed.
    Sqlite_db& db();

    FakeClock clock;
    KorvaneFixture f;
    std::shared_ptr<ChargerManager> manager;

private:
    void pump();
    std::optional<int> answer(const JournalEntry& e);
    void write_sensor();

    SensorHdc1080 sensor_{1};
    std::atomic<uint16_t> board_word_{0};
    std::array<std::atomic<int>, 3> module_offs_{};
    std::array<std::atomic<int>, 3> relay_opens_{};
};

// Module frames as the modules send them.
std::vector<unsigned char> fsb_frame(float volts, float amps, float capacity);
std::vector<unsigned char> yfy_frame(int modules, int entry, float volts, float amps, float capacity);
