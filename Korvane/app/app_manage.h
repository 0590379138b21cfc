// Run records and history samples: the run record a channel opens at its start, the
// samples saved at its save interval and the close with the stop reason.
#pragma once

#include <cstdint>

#include "core/charging_records.h"

// Opens the run record; returns the run's work id.
uint32_t manage_start_history_header(uint8_t channel, uint8_t template_no, uint16_t current);
// Refreshes the run record and appends one history sample.
uint8_t manage_save_history(uint32_t work_id, RealTimeData data);
// Closes the run record with the stop code and the charged capacity (Ah).
uint8_t manage_finish_history_header(uint32_t work_id, uint8_t channel, uint8_t template_no, uint8_t stop_code,
                                     float capacity);
