// The plug-in's own charging ports: run records in the history database through the
// plug-in's run-record writer, the relay through gKorvane, the display link gDwinDisplay
// and gKorvane's drivers. They look the globals up at each call, so that one set serves
// every channel for the life of the process.
#pragma once

#include "charging/charging_ports.h"

class RunRecordWriter;

ChargingPorts plugin_charging_ports();
// The writer behind the ports' run records (made at the first use, never destroyed):
// charging's start-up starts it, tests wait on it before they read the stored runs.
RunRecordWriter& plugin_run_records();
