// Diagnostic dumps of the settings snapshots: every field of a record to the log at info,
// one line per field, so that the log shows the values in force. The Wi-Fi password is
// written as a fixed mask.
#pragma once

#include "records/iface_settings.h"

void set_system_print(const set_system_data* s);
void set_backend_print(const set_backend_data* b);
