// The backend menu, reached only through the about page's service code: the cabinet's
// device type (page 21), the device-protocol list (page 22, eight rows a page) with the
// editing of one row (page 24), and the six rows of channel limits (page 23). Display
// thread only.
#pragma once

#include <cstdint>

#include "Utilities/utils_dwin/dwin.h"
#include "records/iface_protocol.h"

constexpr int BACKEND_KEYS = 4;                  // pages 21..24
constexpr uint16_t KEY_SET_BACKEND_VP = 0x65FF;  // + 0x100 per page
constexpr int BACKEND_DEV_TYPES = 11;
constexpr uint16_t BKD_TYPE_ICON_VP = 0x6500;   // + type
constexpr uint16_t BKD_TYPE_INPUT_VP = 0x6520;  // + type
constexpr uint16_t PROTO_ROW_VP = 0x6600;       // + 8 x row: id, addr, param1..3, icon, choice
constexpr uint16_t PROTO_PORT_VP = 0x6640;      // + 8 x row
constexpr uint16_t PROTO_TYPE_VP = 0x6680;      // + 16 x row
constexpr uint16_t PROTO_NOW_PAGE_VP = 0x6637;
constexpr uint16_t PROTO_ALL_PAGE_VP = 0x663F;
constexpr uint16_t CHANNEL_LIMIT_INPUT_VP = 0x6700;  // + cell
constexpr uint16_t CHANNEL_LIMIT_SHOW_VP = 0x6740;   // + cell
constexpr int CHANNEL_LIMIT_CELLS = 60;
constexpr uint16_t ADD_PROTO_INPUT_VP = 0x6800;  // + field: port, type, addr, param1..3
constexpr uint16_t ADD_PROTO_PORT_VP = 0x6810;
constexpr uint16_t ADD_PROTO_TYPE_VP = 0x6820;
constexpr uint16_t ADD_PROTO_SHOW_VP = 0x6832;   // + 0..3: addr, param1..3
constexpr uint16_t ADD_PROTO_LABEL_VP = 0x6840;  // + 0x10 x label

// The port and model texts of the protocol pages (GBK, 8 and 16 bytes); a value outside a
// table shows its "----" row.
const char* font_be_proto_port(unsigned port);
const char* font_be_proto_type(unsigned type);

extern dwin_button* key_set_backend[BACKEND_KEYS];
extern dwin_icon* icon_bkd_type[BACKEND_DEV_TYPES];

// The rows of the list page shown, the row being edited, the list page and the choice
// (0 none, n: row n - 1 of the page).
extern protocol_param param[kProtocolPageRows];
extern protocol_param tmp_param;
extern uint8_t protocol_now_page;
extern uint8_t protocol_all_page;
extern uint8_t proto_chose_flag;

// The access code holds here, not only in the panel's navigation: the backend pages act only
// after the code was accepted (backend_access_grant, by the service-code entry that opens
// page 21), until the panel is seen on a page outside 21..24 (or the back key leaves them).
// A frame for them otherwise is ignored, with a warning at most every 10 s that counts the
// frames ignored since the last one.
void backend_access_grant();
void backend_access_revoke();
// The page the panel shows, as each tick and each backend frame report it.
void backend_access_watch(uint16_t panel_page);
// Whether a frame for the backend pages may act now; warns (rate-limited) when not.
bool backend_access_allowed();

// Marks the stored device type's icon on page 21 (a type outside the icons marks none).
void show_dev_type_icon();
// Loads the backend record, takes the device type and creates the pages' widgets: 0.
int set_backend_func();
void key_set_backend_callback(uint16_t key);
void protocol_display();
void protocol_add_display(const protocol_param& row);
void num_input_bkd_type_callback(int addr, uint32_t value);
void num_input_proto_chose_callback(int addr, uint32_t value);
void num_input_vol_callback(int addr, uint32_t value);
void num_input_add_proto_callback(int addr, uint32_t value);
void iface_cal_callback(uint8_t* frame, uint8_t len);
