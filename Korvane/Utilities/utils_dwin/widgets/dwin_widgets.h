// Every widget kind of the library.
#pragma once

#include "Utilities/utils_dwin/widgets/dwin_button.h"
#include "Utilities/utils_dwin/widgets/dwin_curve.h"
#include "Utilities/utils_dwin/widgets/dwin_gbk.h"
#include "Utilities/utils_dwin/widgets/dwin_gbk_input.h"
#include "Utilities/utils_dwin/widgets/dwin_icon.h"
#include "Utilities/utils_dwin/widgets/dwin_interface.h"
#include "Utilities/utils_dwin/widgets/dwin_num.h"
#include "Utilities/utils_dwin/widgets/dwin_num_input.h"
#include "Utilities/utils_dwin/widgets/dwin_obj.h"
#include "Utilities/utils_dwin/widgets/dwin_page.h"
#include "Utilities/utils_dwin/widgets/dwin_qrcode.h"
#include "Utilities/utils_dwin/widgets/dwin_scale.h"
