/*
 * Holds what the charge strategies share: driver commands, the compensated start, the stop, and
 * the counting and log-once helpers used by process(). A command's result is 0 for success, and
 * state_ changes only after that. Without a driver each command returns -1, so starts and stops
 * fail in the ordinary way.
 */
#include "charging/charge_strategy.h"

#include <atomic>

#include "base/log.h"

IChargeStrategy::IChargeStrategy(int channel, TemplateParameters parameters, ChargerBase* driver)
    : channel_(channel), params_(parameters), driver_(driver) {}

int IChargeStrategy::driver_start_eq(float current, float voltage) {
    ChargerBase* d = driver();
    return d ? d->charge_start_eq(current, voltage) : -1;
}

int IChargeStrategy::driver_start_fl(float current, float voltage) {
    ChargerBase* d = driver();
    return d ? d->charge_start_fl(current, voltage) : -1;
}

int IChargeStrategy::driver_finish() {
    ChargerBase* d = driver();
    return d ? d->charge_finish() : -1;
}

// A failed finish keeps the state, so the strategy does not pass for idle while the driver has not
// accepted the stop.
int IChargeStrategy::stop_modules(const char* stop_line, const char* failure_line) {
    klog::info("%s", stop_line);
    int code = driver_finish();
    if (code == 0) {
        state_ = STRATEGY_IDLE;
        return 0;
    }
    klog::error("%s", failure_line);
    return code;
}

float IChargeStrategy::LeadAcid_TempCompensate_Base(unsigned char on, float temperature, float voltage,
                                                    unsigned char type, unsigned short cells) {
    if (on == 0) {
        klog::debug("关闭温度补偿,返回25℃电压:%f", voltage);
        return voltage;
    }
    if (cells == 0) {
        // Dividing by no cells would make the set-point infinite; keep the template voltage.
        static std::atomic<bool> warned{false};
        // The flag is shared by all channels, so the warning appears once per process.
        if (!warned.exchange(true)) klog::warn("温度补偿电池节数为0, 使用未补偿电压:%f", voltage);
        return voltage;
    }
    // Volts per cell and degree. Type 2 with 24 cells, 48 V and 15 degrees gives (2 + 10 * 0.018)
    // * 24 = 52.32 V; at 35 degrees it gives 43.68 V.
    const float k = type == 1 ? 0.009f : type == 2 ? 0.018f : 0.003f;
    const float n = static_cast<float>(cells);
    const float result = (voltage / n + (25.0f - temperature) * k) * n;
    klog::debug("通道:%d 电压类型:%d输入电压:%f V 温度:%f 温度系数:%f 电池节数:%d 计算目标电压:%f", channel_, type,
                voltage, temperature, k, cells, result);
    return result;
}

// detail_format must take an integer and three floats, in the order channel, current, final
// voltage, add-on.
int IChargeStrategy::start_compensated(float temperature, const char* start_line, const char* detail_format) {
    klog::info("%s", start_line);
    logged_stage_.reset();
    const float v = LeadAcid_TempCompensate_Base(static_cast<unsigned char>(params_.temp_comp_switch), temperature,
                                                 params_.equ_chg_vol, static_cast<unsigned char>(params_.temp_bat_type),
                                                 static_cast<unsigned short>(params_.temp_bat_num));
    klog::debug(detail_format, channel_, params_.chg_cur, v + voltage_addon_, voltage_addon_);
    // The add-on is added after compensation, so it is not scaled by the cells.
    int code = driver_start_eq(params_.chg_cur, v + voltage_addon_);
    if (code == 0) {
        state_ = STRATEGY_EQUALIZE;
        return 0;
    }
    klog::error("charge_start failed in EQUALIZE state");
    return code;
}

// After a reset logged_stage_ equals no state, so the next call answers true.
bool IChargeStrategy::first_in_stage() {
    if (logged_stage_ == state_) return false;
    logged_stage_ = state_;
    return true;
}

bool IChargeStrategy::counted_out(uint32_t& count) {
    if (++count < kConsecutiveSamples) return false;
    // Cleared on success, so that the next count starts from zero.
    count = 0;
    return true;
}
