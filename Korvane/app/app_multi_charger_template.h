// Charge templates on the panel: the overview of one template of the selected channel
// (page 65), the editing of all its fields with their limits (page 66), the validation
// before a template is applied or saved, and the save. Display thread only.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "Utilities/utils_dwin/dwin.h"

struct wmb_multi_chg;

constexpr int MULTI_CHG_TEMPLATES = 8;
constexpr int MULTI_CHG_OVERVIEW_NUMBERS = 7;
constexpr int MULTI_CHG_SET_FIELDS = 12;
constexpr uint16_t MODEL_CHOSE_ICON_VP = 0x9100;
constexpr uint16_t MODEL_DATA_VP = 0x9109;
constexpr uint16_t MODEL_CHG_MODE_VP = 0x9110;
constexpr uint16_t MODEL_NAME_VP = 0x9120;
constexpr uint16_t MODEL_CHOSE_INPUT_VP = 0x9130;
constexpr uint16_t MODEL_SET_VP = 0x9200;
constexpr uint16_t MODEL_SET_INPUT_VP = 0x9210;
constexpr uint16_t MODEL_SET_ID_VP = 0x9220;
constexpr uint16_t MODEL_SET_ID_INPUT_VP = 0x9230;
constexpr uint16_t MODEL_SET_TIME_VP = 0x9240;
constexpr uint16_t MODEL_SET_TIME_INPUT_VP = 0x9250;

// The selection: channel index 0..2 and template index 0..7.
extern int8_t chl_id;
extern int8_t tmp_id;
// The template in memory: the row the last overview (or the channel-template key) read,
// edited in place; empty when that read found no row.
extern boost::shared_ptr<wmb_multi_chg> multi_chg_tmp;

extern dwin_icon* icon_model_chose[MULTI_CHG_TEMPLATES];
extern dwin_num_input* num_input_model_chose[MULTI_CHG_TEMPLATES];
extern dwin_num* num_model_data[MULTI_CHG_OVERVIEW_NUMBERS];
extern dwin_gbk* gbk_model_name;
extern dwin_gbk* gbk_model_chg_mode;
extern dwin_num* num_model_set[MULTI_CHG_SET_FIELDS];
extern dwin_num_input* num_input_model_set[MULTI_CHG_SET_FIELDS];
extern dwin_gbk* gbk_model_set_id;
extern dwin_gbk_input* gbk_input_model_set_id;
extern dwin_gbk* gbk_model_set_time;
extern dwin_gbk_input* gbk_input_model_set_time;

// Reads template template_no of channel channel_no (both from 1) into the template in
// memory; false, after the warning, when it is not stored (the template in memory is then
// empty).
bool multi_chg_template_load(int channel_no, int template_no);
// Loads template t + 1 of channel c + 1 into the template in memory and fills page 65.
void multi_chg_template_overview_display(uint8_t channel, uint8_t template_index);
// Fills page 66 from a template.
void multi_chg_template_set_display(const boost::shared_ptr<wmb_multi_chg>& t);
// Gives the template in memory battery type 0..5 and that type's group voltage limits.
void app_multi_charger_set_page_flash(uint8_t bat_type);
// Whether a template may be applied or saved; a refusal is told in a popup first.
bool check_template(const boost::shared_ptr<wmb_multi_chg>& t);
// Validates and stores the template in memory, then shows where the operator goes on.
void multi_chg_template_save();

void num_input_model_chose_callback(int addr, uint32_t value);
void num_input_model_set_callback(int addr, uint32_t value);
void gbk_input_model_set_id_callback(int addr, char* text, uint8_t len);
void gbk_input_model_set_time_callback(int addr, char* text, uint8_t len);
