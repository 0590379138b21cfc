// The charger main page (one channel's live data, page 67) and the channel states of the
// channels page (page 64): the handler of the channels' display records, the choice of the
// channel the main page shows, and its alert popups. Display thread, except the shown-channel
// switch and the state query, which the scroller is handed and calls from the charger manager.
#pragma once

#include <cstdint>
#include <memory>

#include "Utilities/utils_dwin/dwin.h"

class DisplayScroller;

constexpr uint16_t MULTI_CHARGER_STATE_VP = 0x9000;  // + 0x10 x channel index
constexpr uint16_t MULTI_CHARGER_ICONS_VP = 0x9318;
constexpr uint16_t MULTI_CHARGER_MODE_VP = 0x9320;
constexpr uint16_t MULTI_CHARGER_DEV_ERR_VP = 0x9330;
constexpr uint16_t CAL_SYS_CURRENT_VP = 0x5D20;
constexpr uint16_t CAL_SYS_VOLTAGE_VP = 0x5D22;
constexpr int MULTI_CHARGER_CHANNELS = 3;
constexpr int MULTI_CHARGER_MAIN_ICONS = 6;
constexpr int MULTI_CHARGER_MAIN_NUMBERS = 19;
constexpr uint16_t MULTI_CHARGER_TEXT_BYTES = 16;

extern dwin_interface* iface_multi_charger_main;
extern dwin_gbk* gbk_channel_state[MULTI_CHARGER_CHANNELS];
extern dwin_num* num_main_data[MULTI_CHARGER_MAIN_NUMBERS];
// [0] channel active; [1]..[5] the limit that ended the run.
extern dwin_icon* icon_main_icons[MULTI_CHARGER_MAIN_ICONS];
extern dwin_gbk* gbk_model_show;
extern dwin_gbk* gbk_dev_err;
// Live current and voltage x 1000 on the calibration page. The system settings page creates
// them; until it has, the records skip them.
extern dwin_num* num_cal_sys_current;
extern dwin_num* num_cal_sys_voltage;

// The text of a strategy number 0..3, or unknown for any other.
const char* charge_mode_text(unsigned mode, const char* unknown);

// The display record of a channel, posted to the internal address 0xF900. While the
// record's alert is up its popup repeats with every record: the limit of its over code, or,
// for over code 0, the channel's unconfirmed switch-off or the cause of its fault (reading
// not a number, data time-out, strategy fault), asked of the channel.
void iface_multi_charger_main_callback(uint8_t* frame, uint8_t len);
// Hands the scroll settings to the scroller and makes the channel the one page 67 shows.
void update_refresh_page(uint8_t channel, uint8_t template_index);
// Makes the channel the one page 67 shows.
void app_multi_switch_channel_dispaly(uint8_t channel);
// The state of the channel at a position (idle for a position without a channel).
uint8_t app_multi_get_current_channel_state(uint8_t channel);
// The scroller's display callback: app_multi_switch_channel_dispaly.
void setDisplayParm(unsigned char channel);
// The charger pages' scroller, handed setDisplayParm and app_multi_get_current_channel_state.
std::shared_ptr<DisplayScroller> make_display_scroller();
// Sets the six icons of page 67 to 0; called before every switch to page 67.
void multi_main_alert_icon_clean();
