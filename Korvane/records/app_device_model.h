// The cabinet's device type, copied from the backend record at start-up.
#pragma once

#include <atomic>
#include <cstdint>

enum E_DEVICE_MODEL {
    E_DEVICE_MODEL_DSG = 0,
    E_DEVICE_MODEL_CHG_DSG = 1,
    E_DEVICE_MODEL_CHG = 2,
    E_DEVICE_MODEL_BALANCE = 3,
    E_DEVICE_MODEL_ONLINE_DSG = 4,
    E_DEVICE_MODEL_UPS = 5,
    E_DEVICE_MODEL_CHG_DSG_BALANCE = 6,
    E_DEVICE_MODEL_MONITOR = 7,
    E_DEVICE_MODEL_FEEDBACK = 8,
    E_DEVICE_MODEL_RESISTANCE = 9,
    E_DEVICE_MODEL_MULTI_CHG = 10,
};

// Written once on the display thread at start-up, read by the charger threads for the
// history samples' data id.
extern std::atomic<uint16_t> device_model;

// The same device type as the common pages keep it (11 until the backend start-up sets it);
// display thread only.
extern uint8_t g_public_page_from_flag;
