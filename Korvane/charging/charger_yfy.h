// YFY charger modules: the channel is commanded as a whole through its first module.
#pragma once

#include "charging/charger_base.h"

class ChargerYFY : public ChargerBase {
public:
    int charge_init(uint32_t* chg_id, uint8_t chg_num, float chg_module_max_cur, std::shared_ptr<QTXDeviceIoControl> io,
                    DVNS_G_Data_t* dvns) override;
    int charge_start_eq(float current, float voltage) override;
    int charge_start_fl(float current, float voltage) override;
    int charge_start_dc(float current, float voltage) override;
    int charge_set_voltage(float voltage, float current) override;
    int charge_get_data(uint8_t module, uint8_t channel, const unsigned char* frame, int length) override;
    int charge_finish() override;
    std::string get_model() const override { return "YFY"; }

private:
    // Sends code 51 with the output set-points, up to three attempts; true when accepted.
    bool set_output(float current, float voltage, const char* log_name);
};

// The output command's payload: {"current":I x 10,"voltage":V x 10} and a line feed.
std::string yfy_output_payload(float current, float voltage);
