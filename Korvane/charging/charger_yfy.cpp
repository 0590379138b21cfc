/*
 * Drives a charger channel by sending host commands to its first module id and copies readings
 * from received frames into the shared dvns_data. charge_init has to succeed first, because the
 * commands check initialised() before they touch chg_id_. A start sends the set-points, then the
 * power-on command; the float and direct-current starts end up in charge_start_eq. Each command is
 * repeated at once on a negative result, up to kAttempts times.
 */
#include "charging/charger_yfy.h"

#include <cmath>

#include "base/bytes.h"
#include "base/json_text.h"
#include "base/log.h"
#include "base/saturate.h"
#include "charging/host_call.h"
#include "charging/start_reason.h"

namespace {

constexpr int kAttempts = 3;

// Output envelope of the modules; the warning quotes [40, 1000] V and the current bound.
constexpr float kVoltMin = 40.0f, kVoltMax = 1000.0f;
constexpr float kHighVolt = 585.0f, kHighVoltCurMax = 133.0f, kTopCurMax = 68.4f;

// The current bound that the request breaks, or 0 when it lies inside the envelope.
float out_of_range_bound(float current, float voltage) {
    // A NaN or negative request has no bound of its own, so it gets a non-zero stand-by value that
    // makes the caller refuse it.
    if (!std::isfinite(current) || !std::isfinite(voltage) || current < 0.0f || voltage < 0.0f) return kHighVoltCurMax;
    // For example 600 V with 150 A gives 133. This test precedes the one for kVoltMax, so 1100 V
    // with 150 A also gives 133, while 1100 V with 100 A gives 68.4.
    if (voltage > kHighVolt && current > kHighVoltCurMax) return kHighVoltCurMax;
    if (voltage > kVoltMax && current > kTopCurMax) return kTopCurMax;
    return 0.0f;
}

}  // namespace

std::string yfy_output_payload(float current, float voltage) {
    Json::Value v(Json::objectValue);
    // Tenths as whole numbers: 12.5 A becomes 125 and 410.5 V becomes 4105.
    v["current"] = Json::UInt(saturate_cast<uint32_t>(current * 10.0f));
    v["voltage"] = Json::UInt(saturate_cast<uint32_t>(voltage * 10.0f));
    return json_compact(v);
}

int ChargerYFY::charge_init(uint32_t* chg_id, uint8_t num, float max_cur, std::shared_ptr<QTXDeviceIoControl> io,
                            DVNS_G_Data_t* dvns) {
    return store_init(chg_id, num, max_cur, std::move(io), dvns) ? 0 : -1;
}

// Reads chg_id_[0] without a check, so callers test initialised() first. log_name only marks the
// debug line with the calling operation.
bool ChargerYFY::set_output(float current, float voltage, const char* log_name) {
    const std::string payload = yfy_output_payload(current, voltage);
    klog::debug("%s 下发cjson:%s", log_name, payload);
    for (int t = 0; t < kAttempts; ++t) {
        const int ret = host_send_command(driver_manager.get(), chg_id_[0], E_DEVICE_CMD_YFY_SET_OUTPUT, payload,
                                          kChargerCommandOption);
        if (ret >= 0) {
            klog::info("充电模块,设置信息成功,返回码为:%d", ret);
            return true;
        }
        klog::error("充电模块,设置信息失败,返回码为:%d", ret);
    }
    return false;
}

int ChargerYFY::charge_start_eq(float current, float voltage) {
    if (!initialised()) return -1;
    float bound = out_of_range_bound(current, voltage);
    if (bound != 0.0f) {
        klog::warn("Volt(%fV) out of [%f,%f], Curr(%fA) out of [%f,%f]", voltage, kVoltMin, kVoltMax, current, 0.0f,
                   bound);
        return E_START_MODULE_SET_CURRENT_FAILED;
    }
    // The set-points go out before the power-on command, so the modules do not start on those of
    // an earlier charge. If they are refused, nothing is switched on.
    if (!set_output(current, voltage, "protocol_yfy_charge_start_eq")) return E_START_MODULE_SET_CURRENT_FAILED;
    const std::string on = payload_u16(1);
    for (int t = 0; t < kAttempts; ++t) {
        const int ret =
            host_send_command(driver_manager.get(), chg_id_[0], E_DEVICE_CMD_YFY_POWER, on, kChargerCommandOption);
        if (ret >= 0) {
            klog::info("充电模块,开机成功,返回码为:%d", ret);
            return E_START_SUCCESS;
        }
        klog::error("充电模块,开机失败,返回码为:%d", ret);
    }
    return E_START_MODULE_OPEN_FAILED;
}

int ChargerYFY::charge_start_fl(float current, float voltage) {
    klog::info("进入浮充模式......");
    return charge_start_eq(current, voltage);
}

int ChargerYFY::charge_start_dc(float current, float voltage) {
    if (!initialised()) return -1;
    klog::info("进入直流屏模式......");
    return charge_start_eq(current, voltage);
}

// Takes voltage first, while set_output and the start methods take current first; both are floats,
// so the compiler does not catch a swap.
int ChargerYFY::charge_set_voltage(float voltage, float current) {
    if (!initialised()) return -1;
    return set_output(current, voltage, "protocol_yfy_charge_set_voltage") ? E_START_SUCCESS
                                                                           : E_START_MODULE_SET_VOLTAGE_FAILED;
}

// A return of 0 is what ChargingChannel takes as proof that the modules are off.
int ChargerYFY::charge_finish() {
    if (!initialised()) return -1;
    const uint32_t id = chg_id_[0];
    const std::string off = payload_u16(0);
    for (int t = 0; t < kAttempts; ++t) {
        const int ret =
            host_locked_command(driver_manager.get(), id, E_DEVICE_CMD_YFY_POWER, off, kChargerCommandOption);
        if (ret >= 0) {
            klog::info("充电模块,关机成功,返回码为:%d", ret);
            return E_START_SUCCESS;
        }
        klog::error("充电模块,关机失败,返回码为:%d", ret);
    }
    return E_START_MODULE_BIT_CLOSE_FAILED;
}

int ChargerYFY::charge_get_data(uint8_t module, uint8_t channel, const unsigned char* frame, int length) {
    if (!dvns_data || !frame) return -1;
    if (chg_num == 0) return -2;
    if (module >= chg_num || channel >= kChannelCount) return -3;
    // The three float blocks start at bytes 8, 72 and 136, 64 bytes or 16 modules each, and the
    // last ends at 200. Module 2 is read at 16, 80 and 144.
    if (length < 200 + chg_num) return -4;
    const int i = module_slot(channel, module);
    dvns_data->module_voltage[i] = read_f32_le(frame + 8 + 4 * module);
    dvns_data->module_current[i] = read_f32_le(frame + 72 + 4 * module);
    dvns_data->module_capacity[i] = read_f32_le(frame + 136 + 4 * module);
    return 0;
}
