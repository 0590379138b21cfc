// Commands of the cell-monitoring modules, issued through the host.
#pragma once

#include <cstdint>

class QTXDeviceIoControl;

enum E_MCC_CMD {
    E_MCC_CMD_POLL_ADDR = 50,
    E_MCC_CMD_SET_ADDR = 52,
    E_MCC_CMD_READ_BAND = 60,
    E_MCC_CMD_SET_BAND = 64,
    E_MCC_CMD_SET_CELL_LAYOUT = 68,
    E_MCC_CMD_SET_NUM_SEQ = 70,
};

// Option of the monitoring modules' commands (the modules sit on the charger-module bus).
constexpr int kMccCommandOption = 5;

// The host's device I/O that the commands go through, set by the controller while it lives
// (nullptr clears it); without one a command cannot be sent.
void protocol_mcc_use_io(QTXDeviceIoControl* io);

// Sends a setting, up to three attempts; 0 after a successful attempt, 1 after three failures.
// Code 68 sends the cell layout (value = modules, plus section and direction) as JSON.
int protocol_mcc_set_info(int data_id, int code, uint16_t value, uint16_t section, uint16_t direction);
// Sends a read command once and returns its return code (0 or more: the module's answer).
int protocol_mcc_get_info(int data_id, int code, uint16_t param);
// Works out how many monitoring modules a battery layout needs and sends that layout.
int protocol_mcc_init(int data_id, uint16_t cells_per_group, uint16_t groups, uint16_t cells_per_module,
                      uint16_t direction);
