// The charging start-up on the charger thread: the manager and its three channels.
#pragma once

#include <array>
#include <memory>

#include "charging/charger_manager.h"
#include "charging/charging_ports.h"
#include "charging/dvns_data.h"

class DisplayScroller;
class RunRecordWriter;

// Closes the runs a previous start left open, creates the manager and the three channels,
// each with its own ports, configures each from template 1 of its channel, switches every
// channel off, publishes the pages' scroller and the complete manager (its channels' workers
// running) and returns it. The caller owns both, starts the manager's timed passes and ends
// them.
std::shared_ptr<ChargerManager> charger_start(RunRecordWriter& records,
                                              const std::array<ChargingPorts, kChannelCount>& ports,
                                              const std::shared_ptr<DisplayScroller>& scroller);
