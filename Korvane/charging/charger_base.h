// The interface of a channel's charger-module driver.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "charging/dvns_data.h"
#include "qtx/QTXDeviceIoControl.h"

class ChargerBase {
public:
    virtual ~ChargerBase() = default;

    // Stores the channel's module id row, module count, module maximum current (A), the
    // host's I/O object and the live-data block. 0 stored, -1 refused.
    virtual int charge_init(uint32_t* chg_id, uint8_t chg_num, float chg_module_max_cur,
                            std::shared_ptr<QTXDeviceIoControl> io, DVNS_G_Data_t* dvns) = 0;
    // Equalizing (main) charge at current I (A) and voltage V (V); an E_START_REASON code,
    // -1 when not initialised.
    virtual int charge_start_eq(float current, float voltage) = 0;
    virtual int charge_start_fl(float current, float voltage) = 0;  // float charge
    virtual int charge_start_dc(float current, float voltage) = 0;  // DC-panel mode
    virtual int charge_set_voltage(float voltage, float current) = 0;
    // Decodes module m's frame of channel c into the live-data block; 0 stored, negative refused.
    virtual int charge_get_data(uint8_t module, uint8_t channel, const unsigned char* frame, int length) = 0;
    virtual int charge_finish() = 0;  // switches the modules off
    virtual std::string get_model() const = 0;

    bool initialised() const { return chg_id_ != nullptr && chg_num != 0; }
    // The modules it commands: 0 until initialised.
    uint8_t module_count() const { return initialised() ? chg_num : 0; }

protected:
    // Stores the arguments after the common refusal test; false when refused.
    bool store_init(uint32_t* chg_id, uint8_t num, float max_cur, std::shared_ptr<QTXDeviceIoControl> io,
                    DVNS_G_Data_t* dvns);

    std::shared_ptr<QTXDeviceIoControl> driver_manager;
    DVNS_G_Data_t* dvns_data = nullptr;
    uint8_t chg_num = 0;
    float chg_module_max_cur = 0.0f;
    uint32_t* chg_id_ = nullptr;
};

// Device command codes of the charger modules.
enum E_DEVICE_CMD_CHARGER {
    E_DEVICE_CMD_FSB_SET_VOLTAGE = 50,
    E_DEVICE_CMD_YFY_SET_OUTPUT = 51,
    E_DEVICE_CMD_FSB_SET_CURRENT = 52,
    E_DEVICE_CMD_YFY_POWER = 53,
    E_DEVICE_CMD_FSB_POWER = 58,
    E_DEVICE_CMD_FSB_MODE = 60,
};

// Option of every charger-module command.
constexpr int kChargerCommandOption = 5;

// Two-byte payload: the low 16 bits of value, little-endian.
std::string payload_u16(uint32_t value);
