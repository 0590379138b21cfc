// The charger thread's start-up of charging control.
#pragma once

#include <memory>

#include "charging/charger_manager.h"

// charger_start creates the manager and the three channels with the plug-in's ports,
// configures each from template 1 of its channel, publishes the pages' scroller and the
// complete manager, starts its threads and returns it (tests); charger_main (the charger
// thread) does that and waits on them for ever.
int charger_main();
std::shared_ptr<ChargerManager> charger_start();
