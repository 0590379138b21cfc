// The display bridge to the host's device registry: the backend protocol pages read a page
// of rows and add or edit one row at a time.
#pragma once

#include <cstdint>

#include "storage/records.h"

// One registry row as the protocol pages hold it.
struct protocol_param {
    uint32_t id;
    uint32_t port;  // row of the port text table
    uint8_t type;   // index into prot
    uint8_t addr;
    uint16_t param1;
    uint16_t param2;
    uint16_t param3;
};

constexpr int kProtocolTypes = 15;
constexpr int kProtocolPageRows = 8;

// Model names by type.
extern const char* const prot[kProtocolTypes];

// Reads up to eight rows from `offset` (id order) into rows[0..7] and returns how many it
// read; the entries after them stay as they were. A row whose model is not in prot keeps
// the entry's type, and one whose extra_para is not a JSON object keeps its addr and params.
int protocol_get_info(int offset, protocol_param* rows);
// Adds the row as a new registry row.
void protocol_add_info(const protocol_param& row);
// Rewrites the page's columns of the registry row with row.id; the host's other columns of
// that row stay as they are.
void protocol_update_info(const protocol_param& row);

// The registry row the pages write for a protocol row.
wmb_device protocol_device_row(const protocol_param& row);
