// The plug-in's calls into the host's device-I/O object. A call that throws, returns an
// error code or finds no object is a refusal like any other: it is logged here and never
// passes an exception on, so no host fault leaves the plug-in's threads or leaves a
// switch-off half done; the caller retries as for a refused command.
#pragma once

#include <string>

#include "qtx/QTXDeviceIoControl.h"

// What a call that threw, or that had no device-I/O object to go to, gives its caller: a
// refusal, below every result the host itself is known to return.
constexpr int kHostCallFailed = -1000;

// SendCommand: the host's result (0 done, negative refused), or kHostCallFailed.
int host_send_command(QTXDeviceIoControl* io, unsigned int data_id, int code, const std::string& payload, int option);
// One command bracketed by LockDevice (1 before, 0 after): the command's result when both
// locks were taken, else a refusal. A lock the host does not give is not followed by the
// command, nor by its release.
int host_locked_command(QTXDeviceIoControl* io, unsigned int data_id, int code, const std::string& payload, int option);
// ReportEvent: true when the host recorded the event.
bool host_report_event(QTXDeviceIoControl* io, unsigned int data_id, const std::string& title, const std::string& text);
