/*
 * Defines the page pointers, null until start-up creates the pages.
 */
#include "app/app_page_table.h"

dwin_page* page[PAGE_COUNT] = {};
