// A stored charge template turned into a channel's working parameters.
#pragma once

#include <boost/shared_ptr.hpp>

#include "charging/charging_ports.h"
#include "charging/charging_records.h"

struct wmb_multi_chg;

// The stored template's strategy number: 0..3 as they are, anything else 0.
unsigned convertChgMode(unsigned chg_mode);
// Fills the working parameters from a stored template and the settings snapshots; the
// channel's maximum current comes from drivers (0 without them).
void template_conv(TemplateParameters* d, const boost::shared_ptr<wmb_multi_chg>& t, ChargerDrivers* drivers);
