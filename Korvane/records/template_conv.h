// A stored charge template turned into a channel's working parameters.
#pragma once

#include <boost/shared_ptr.hpp>

#include "charging/charging_records.h"

struct wmb_multi_chg;

// The stored template's strategy number: 0..3 as they are, anything else 0.
unsigned convertChgMode(unsigned chg_mode);
// Fills the working parameters from a stored template and the settings snapshots, with the
// maximum current of the template's channel (module count x module maximum current).
void template_conv(TemplateParameters* d, const boost::shared_ptr<wmb_multi_chg>& t, int32_t group_max_current);
