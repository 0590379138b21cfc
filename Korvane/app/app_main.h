// The display application's start-up and the main menu.
#pragma once

#include <cstdint>

#include "Utilities/utils_dwin/dwin.h"
#include "app/app_page_table.h"

constexpr uint16_t KEY_MAIN_VP = 0x51FF;

extern dwin_button* key_main;

// Creates the pages (the page table) and every page file's widgets, closes the popup, checks
// the storage, opens the main menu and loads the configuration defaults: the result of
// opening the menu.
int dwin_app_main();
void key_main_callback(uint16_t key);
// Logs how full the storage is and warns the operator above 90 %.
void get_rom_usage();
