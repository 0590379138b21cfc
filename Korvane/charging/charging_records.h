// Records that charging control passes between its threads and to the pages.
#pragma once

#include <cstdint>
#include <string>

// Flag bits of HardwareDataPacket: one per field that carries a value.
enum : uint32_t {
    HW_DATA_FLAG_CHANNEL_ID = 0x01,
    HW_DATA_FLAG_VOLTAGE = 0x02,
    HW_DATA_FLAG_CURRENT = 0x04,
    HW_DATA_FLAG_TEMPERATURE = 0x08,
    HW_DATA_FLAG_CAPACITY = 0x10,
    HW_DATA_FLAG_RELAY = 0x20,
    HW_DATA_FLAG_MODULE = 0x40,
};

// One partial measurement for one channel. A charger module's frame sets the module: its
// current and capacity are then that module's own, and the channel sums its modules itself,
// each watched on its own.
struct HardwareDataPacket {
    int32_t channelId = 0;     // channel index 0..2
    float voltage = 0.0f;      // group voltage, V
    float current = 0.0f;      // channel current, A
    float temperature = 0.0f;  // ambient temperature, degrees Celsius
    float capacity = 0.0f;     // charged capacity, Ah
    uint32_t relay = 0;        // relay board output word
    int32_t module = 0;        // the sending charger module's index in its channel, 0..4
    uint32_t flags = 0;

    void setChannelId(int id) {
        channelId = id;
        flags |= HW_DATA_FLAG_CHANNEL_ID;
    }
    void setVoltage(float v) {
        voltage = v;
        flags |= HW_DATA_FLAG_VOLTAGE;
    }
    void setCurrent(float c) {
        current = c;
        flags |= HW_DATA_FLAG_CURRENT;
    }
    void setTemperature(float t) {
        temperature = t;
        flags |= HW_DATA_FLAG_TEMPERATURE;
    }
    void setCapacity(float c) {
        capacity = c;
        flags |= HW_DATA_FLAG_CAPACITY;
    }
    void setRelay(unsigned r) {
        relay = r;
        flags |= HW_DATA_FLAG_RELAY;
    }
    void setModule(int m) {
        module = m;
        flags |= HW_DATA_FLAG_MODULE;
    }
    void resetFlag() { flags = 0; }
    void clearAllData() {
        channelId = 0;
        voltage = current = temperature = capacity = 0.0f;
        relay = 0;
        module = 0;
        flags = 0;
    }
    bool has(uint32_t flag) const { return (flags & flag) != 0; }
};
static_assert(sizeof(HardwareDataPacket) == 32, "HardwareDataPacket is 32 bytes");

// Data sources of a channel; values 0..5 also index TemplateParameters::data_timeout.
enum E_DEVICE_STATUS : uint8_t {
    DEV_STATUS_WAIT_DATA = 0,
    DEV_STATUS_VOLCUR_BOARD_ERR = 1,
    DEV_STATUS_MODULE_CUR_ERR = 2,
    DEV_STATUS_BOARD_TEMP_ERR = 3,
    DEV_STATUS_MODULE_CAP_ERR = 4,
    DEV_STATUS_RELAY_ERR = 5,
    DEV_STATUS_DATA_READY = 6,
};
constexpr int kDataSourceCount = 6;

// Texts of E_DEVICE_STATUS 0..6.
extern const char* const device_status_text[7];

// A channel's working charge parameters.
struct TemplateParameters {
    uint32_t template_no = 0;
    uint32_t bat_group_type = 0;
    uint32_t bat_group_min_vol = 0;  // V
    uint32_t bat_group_max_vol = 0;  // V
    uint32_t bat_size = 0;           // Ah
    uint32_t chg_mode = 0;           // 0 three-stage, 1 CC-CV, 2 initial, 3 float
    float equ_chg_vol = 0.0f;        // V
    float float_chg_vol = 0.0f;      // V
    float chg_cur = 0.0f;            // A
    uint32_t chg_time = 0;           // s
    float chg_cap = 0.0f;            // Ah
    uint32_t chg_rate = 0;
    uint32_t chg_cut_rate = 0;    // percent
    uint32_t eqf_chg_ratio = 0;   // percent
    uint32_t first_chg_rate = 0;  // percent
    uint32_t group_max_cur = 0;   // A
    float protect_temp = 0.0f;    // degrees Celsius
    float protect_vol = 0.0f;     // V
    float protect_cur = 0.0f;     // A
    uint32_t save_interval = 5;   // s
    uint32_t temp_comp_switch = 0;
    uint32_t temp_bat_type = 0;
    uint32_t temp_bat_num = 0;                                           // cells
    uint32_t data_timeout[kDataSourceCount] = {60, 60, 60, 60, 60, 60};  // s, by data source
};
static_assert(sizeof(TemplateParameters) == 29 * 4, "TemplateParameters is 29 words");

// A channel's live values.
struct RealTimeData {
    float voltage = 0.0f;
    float current = 0.0f;
    float capacity = 0.0f;
    float temperature = 0.0f;
    uint32_t relay = 0;
    uint32_t elapsed = 0;  // s since the charge start
};

// A channel's display selection.
struct DisplayParameter {
    int32_t is_show = 0;
    int32_t page_id = 0;
    int32_t reserved = 0;
};

// The values last taken for the panel.
struct DisplayCacheData {
    float voltage = 0.0f;
    float current = 0.0f;
    float capacity = 0.0f;
    float temperature = 0.0f;
    float power = 0.0f;  // W
    uint32_t elapsed = 0;
};

// Snapshot of a channel for the pages.
struct ChannelStatus {
    int channel = 0;
    int state = 0;
    RealTimeData data;
    TemplateParameters params;
    std::string strategy_name;
};
