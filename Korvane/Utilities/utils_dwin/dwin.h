// The widget library and the display link in one include.
#pragma once

#include "Utilities/utils_dwin/basic/dwin_adapt.h"
#include "Utilities/utils_dwin/basic/dwin_init.h"
#include "Utilities/utils_dwin/basic/dwin_parse.h"
#include "Utilities/utils_dwin/basic/dwin_system.h"
#include "Utilities/utils_dwin/basic/dwin_trans.h"
#include "Utilities/utils_dwin/dwin_display.h"
#include "Utilities/utils_dwin/widgets/dwin_widgets.h"
