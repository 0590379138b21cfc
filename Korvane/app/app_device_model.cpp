/*
 * Defines the shared device type, an atomic that starts at 0.
 */
#include "app/app_device_model.h"

std::atomic<uint16_t> device_model{0};
