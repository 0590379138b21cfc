// One pass of the worker threads' loops, apart from the loops so that each can be run
// on its own.
#pragma once

#include "services/iface_tick.h"

class LTEManage;
class PacketSink;
class SensorHdc1080;
class WifiManage;

// Refreshes the tick record's USB, Wi-Fi, LTE, Ethernet and time fields, the network ones
// from the managers' snapshots (empty without a manager).
void tick_thread_pass(iface_tick& tick, const WifiManage* wifi, const LTEManage* lte);

// One filtered sensor reading; on success a temperature packet for each channel goes to
// packets, otherwise the failure is logged. temperature and humidity carry the filter's
// outputs from pass to pass. Returns whether the reading was valid.
bool sensor_thread_pass(SensorHdc1080& sensor, float& temperature, float& humidity, PacketSink& packets);
