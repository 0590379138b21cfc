// FSB charger modules: each module commanded on its own data id with two-byte payloads.
#pragma once

#include "charging/charger_base.h"

enum FSB_CMD {
    FSB_CMD_MODE_0 = 0,
    FSB_CMD_MODE_1 = 1,
    FSB_CMD_MODE_2 = 2,
    FSB_CMD_SET_VOLTAGE = 3,
    FSB_CMD_SET_CURRENT = 4,
    FSB_CMD_POWER_OFF = 5,
    FSB_CMD_POWER_ON = 6,
};

// Shares current I among the modules: below 20 A one module, else all; the per-mille is of
// one module's maximum current. 1 computed, 0 refused (outputs untouched).
int fsb_current_cal(uint8_t in_module_num, float current, uint16_t module_max_current, uint8_t* modules_out,
                    uint16_t* permille_out);
// Issues a command to modules 1..n of the row; 0 every module accepted, 1 failure.
int fsb_issue_cmd(std::shared_ptr<QTXDeviceIoControl> io, uint32_t* device_id, uint8_t cmd, uint8_t module_num,
                  uint32_t param);
// Issues a command to the module numbers first..last (counted from 1); 0 or 1 as above.
int fsb_issue_specific_cmd(std::shared_ptr<QTXDeviceIoControl> io, uint32_t* device_id, uint8_t cmd, uint8_t first,
                           uint8_t last, uint32_t param);

class ChargerFSB : public ChargerBase {
public:
    int charge_init(uint32_t* chg_id, uint8_t chg_num, float chg_module_max_cur, std::shared_ptr<QTXDeviceIoControl> io,
                    DVNS_G_Data_t* dvns) override;
    int charge_start_eq(float current, float voltage) override;
    int charge_start_fl(float current, float voltage) override;
    int charge_start_dc(float current, float voltage) override;
    int charge_set_voltage(float voltage, float current) override;
    int charge_get_data(uint8_t module, uint8_t channel, const unsigned char* frame, int length) override;
    int charge_finish() override;
    std::string get_model() const override { return "FSB"; }
};
