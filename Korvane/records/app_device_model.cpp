/*
 * Gives the two device type values their storage and start defaults.
 */
#include "records/app_device_model.h"

std::atomic<uint16_t> device_model{0};
uint8_t g_public_page_from_flag = 11;
