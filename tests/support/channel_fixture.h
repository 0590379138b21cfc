// What the tests of charge channels share: valid parameters, a stored template, the packets
// of one second, and a channel on small fakes of its ports with a fake clock that tests step.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "charging/charging_channel.h"
#include "storage/records.h"
#include "support/fake_charging_ports.h"
#include "support/fake_clock.h"

// Valid parameters: 50 A at 56.4 V, limits 40..60 V, 58 V / 80 A / 45 °C protection, a
// channel maximum of 100 A, 200 Ah (5 % cut-off, 10 % float switch), 100 Ah and one hour
// of charge, samples every 5 s.
TemplateParameters test_charge_parameters(uint32_t mode = 0);

// A stored CCCV template: 253.5 V equalize, 54.0 V float, 50.5 A, 600 min, 100.0 Ah, limits
// 40..60 V, 200 Ah, rates 10 / 5 / 20 / 7.
wmb_multi_chg stored_charge_template(uint32_t channel_id, uint32_t template_no);

// One packet per producer for the channel at position, as the intake and the sensor make them:
// the group voltage, the modules' current and capacity, the temperature, the relay word.
std::vector<HardwareDataPacket> channel_packets(int position, float volts, float amps, float temperature = 25.0f,
                                                float capacity = 0.0f);
// Hands them to the channel.
void feed_channel(ChargingChannel& channel, int position, float volts, float amps, float temperature = 25.0f,
                  float capacity = 0.0f);

// Channel 0 on fakes: what the channel asks of its relay, its modules, its run records and
// the display is all that happens (no controller, no database, no panel).
class ChannelTest : public ::testing::Test {
protected:
    static TemplateParameters params(uint32_t mode = 0) { return test_charge_parameters(mode); }

    // One packet per producer, as the intake and the sensor make them.
    void feed(float volts, float amps, float temperature = 25.0f, float capacity = 0.0f);
    // All six sources fresh: the channel's device status becomes ready.
    void make_ready();
    // A started channel with the given parameters; fails the test when it does not start.
    void start_with(const TemplateParameters& p);
    // Steps the clock and feeds one set of packets each second.
    void run_seconds(int seconds, float volts, float amps, float temperature = 25.0f, float capacity = 0.0f);

    // The module driver's commands ("eq 50.0/57.6", "finish", ...) and the relay's calls
    // ("on 0", "off 0"), in order.
    std::vector<std::string> modules() const { return fakes.drivers.modules[0].commands(); }
    std::vector<std::string> relay() const { return fakes.relay.calls(); }

    FakeClock clock;
    FakeChargingPorts fakes;
    ChargingChannel ch{0, fakes.ports(0)};
};
