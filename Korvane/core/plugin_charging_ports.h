// The plug-in's own charging ports: run records in the history database, the relay through
// gKorvane, the display link gDwinDisplay and gKorvane's drivers. They look the globals up
// at each call, so that one set serves every channel for the life of the process.
#pragma once

#include "charging/charging_ports.h"

ChargingPorts plugin_charging_ports();
