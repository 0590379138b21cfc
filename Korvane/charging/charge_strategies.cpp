/*
 * Implements the charge strategies as small state machines over the shared base. start() commands
 * the driver and enters the first stage only when the driver answers 0; process() is then given
 * live samples and returns the state, and stop() ends the charge through stop_modules. Only the
 * three-stage and CC-CV strategies react to the readings: they count consecutive low-current
 * samples and then command the driver again. A refused command at that point puts them in
 * STRATEGY_FAULT.
 */
#include "charging/charge_strategies.h"

#include <algorithm>

#include "base/log.h"

std::shared_ptr<IChargeStrategy> make_strategy(int channel, const TemplateParameters& p, ChargerBase* driver) {
    std::shared_ptr<IChargeStrategy> s;
    switch (p.chg_mode) {
        case 1:
            s = std::make_shared<CCCVStrategy>(channel, p, driver);
            break;
        case 2:
            s = std::make_shared<InitialStrategy>(channel, p, driver);
            break;
        case 3:
            s = std::make_shared<FloatStrategy>(channel, p, driver);
            break;
        case 0:
        default:
            s = std::make_shared<ThreeStageStrategy>(channel, p, driver);
            break;
    }
    return s;
}

// ---- three-stage ----

ThreeStageStrategy::ThreeStageStrategy(int channel, TemplateParameters p, ChargerBase* driver)
    : IChargeStrategy(channel, p, driver) {}

// The ratio is a percentage, capped at 95 so that the switch current stays below a positive set
// current. With 100 A, a ratio of 20 gives 20 A and a ratio of 98 gives 95 A.
float ThreeStageStrategy::calcEqFloatCurrent(float current, float ratio) const {
    return current * std::min(ratio / 100.0f, 0.95f);
}

int ThreeStageStrategy::start(float temperature) {
    return start_compensated(
        temperature, "=== ThreeStageStrategy start ===", "ThreeStageStrategy 通道:%d 电流:%f 电压:%f V (已加%fV)");
}

int ThreeStageStrategy::stop() {
    return stop_modules("=== ThreeStageStrategy stop ===", "charge_finish failed in EQUALIZE state");
}

// Only the equalize stage evaluates the sample; in the other states the call logs at most and
// returns the state unchanged.
StrategyState ThreeStageStrategy::process(const RealTimeData& data) {
    switch (state_) {
        case STRATEGY_IDLE:
            klog::warn("ThreeStageStrategy process in IDLE state");
            break;
        case STRATEGY_EQUALIZE: {
            const float switch_current = calcEqFloatCurrent(params_.chg_cur, static_cast<float>(params_.eqf_chg_ratio));
            if (!(data.current <= switch_current)) {  // a current that is not a number never counts as low
                // One sample above the switch current starts the count anew, so only an unbroken
                // row of low samples leads to float.
                count_ = 0;
                break;
            }
            // Logged before counted_out raises the count, so the first low sample shows 0.
            klog::debug("第%d次，均浮充转化电流:%f，高于当前电流:%f", count_, switch_current, data.current);
            if (counted_out(count_)) {
                klog::debug("进入浮充模式,通道:%d，电流:%f，电压:%f......", channel_, params_.chg_cur,
                            params_.float_chg_vol);
                // The float stage keeps the full set current and takes the template's float
                // voltage as it is, without temperature compensation or voltage_addon_.
                if (driver_start_fl(params_.chg_cur, params_.float_chg_vol) == 0) {
                    state_ = STRATEGY_FLOAT;
                } else {
                    klog::error("charge_start_fl failed in EQUALIZE state");
                    // The command is not repeated: later samples find STRATEGY_FAULT, take the
                    // default branch and get the fault back.
                    state_ = STRATEGY_FAULT;
                }
            }
            break;
        }
        case STRATEGY_FLOAT:
            // Samples keep arriving in this stage, so the line is logged for the first one only.
            if (first_in_stage()) klog::debug("ThreeStageStrategy process in FLOAT state");
            break;
        default:
            klog::error("ThreeStageStrategy process in unknown state");
            break;
    }
    return state_;
}

// ---- CC-CV ----

CCCVStrategy::CCCVStrategy(int channel, TemplateParameters p, ChargerBase* driver)
    : IChargeStrategy(channel, p, driver) {}

// The rate is a percentage of the capacity, capped at 10. A capacity of 200 with rate 5 ends the
// charge at 10 A; rate 20 is cut to 10 and ends it at 20 A.
float CCCVStrategy::calcTerminationCurrent(float capacity, float rate) const {
    return capacity * std::min(rate / 100.0f, 0.1f);
}

// The temperature matters only here: the compensated voltage is sent once and not adjusted by
// later samples.
int CCCVStrategy::start(float temperature) {
    return start_compensated(temperature, "=== CCCVStrategy start ===", "CCCV 通道:%d 电流:%f 电压:%f V (已加%fV)");
}

int CCCVStrategy::stop() { return stop_modules("=== CCCVStrategy stop ===", "charge_finish failed in CCCV state"); }

StrategyState CCCVStrategy::process(const RealTimeData& data) {
    switch (state_) {
        case STRATEGY_IDLE:
            klog::warn("CCCVStrategy process in IDLE state");
            break;
        case STRATEGY_EQUALIZE: {
            const float end_current =
                calcTerminationCurrent(static_cast<float>(params_.bat_size), static_cast<float>(params_.chg_cut_rate));
            // start() clears the logged stage, so a new run logs its termination current again.
            if (first_in_stage())
                klog::debug("电池组容量:%d,充电截止率:%d,充电终止电流:%f", params_.bat_size, params_.chg_cut_rate,
                            end_current);
            if (!(data.current <= end_current)) {  // a current that is not a number never counts as low
                // As in the three-stage charge, a single higher sample discards the low ones
                // counted so far.
                count_ = 0;
                break;
            }
            klog::debug("当前电流:%f，低于充电终止电流:%f ,%d次", data.current, end_current, count_);
            if (counted_out(count_)) {
                klog::debug("充电终止，通道:%d，电流:%f，电压:%f......", channel_, params_.chg_cur,
                            params_.equ_chg_vol);
                // The driver is told to finish before the state changes, so STRATEGY_COMPLETE
                // means that it accepted the command.
                if (driver_finish() == 0) {
                    state_ = STRATEGY_COMPLETE;
                } else {
                    klog::error("charge_finish failed in EQUALIZE state");
                    state_ = STRATEGY_FAULT;
                }
            }
            break;
        }
        default:
            klog::error("CCCVStrategy process in unknown state");
            break;
    }
    return state_;
}

// ---- initial ----

InitialStrategy::InitialStrategy(int channel, TemplateParameters p, ChargerBase* driver)
    : IChargeStrategy(channel, p, driver) {}

// Same cap of 10 percent as the termination current: a capacity of 300 with rate 15 gives 30 A,
// not 45 A.
float InitialStrategy::calcPrechargeCurrent(float capacity, float rate) const {
    return capacity * std::min(rate / 100.0f, 0.1f);
}

// The temperature is ignored: the target is the template's equalize voltage plus voltage_addon_,
// uncompensated. Unlike the three-stage and CC-CV charges, the current comes from the capacity and
// not from chg_cur.
int InitialStrategy::start(float) {
    const float current =
        calcPrechargeCurrent(static_cast<float>(params_.bat_size), static_cast<float>(params_.first_chg_rate));
    klog::info("=== InitialStrategy start ===");
    logged_stage_.reset();
    klog::debug("通道:%d 电流:%f 电压:%f + %fV 初始充电率:%d", channel_, current, params_.equ_chg_vol, voltage_addon_,
                params_.first_chg_rate);
    int code = driver_start_eq(current, params_.equ_chg_vol + voltage_addon_);
    if (code == 0) {
        state_ = STRATEGY_INITIAL;
        return 0;
    }
    klog::error("charge_start failed in INITIAL state");
    // A refused start leaves state_ as it was and hands the driver's code to the caller.
    return code;
}

int InitialStrategy::stop() {
    return stop_modules("=== InitialStrategy stop ===", "charge_finish failed in INITIAL state");
}

// No reading moves this strategy on; here the initial stage ends only through a stop() that the
// driver accepts.
StrategyState InitialStrategy::process(const RealTimeData&) {
    if (state_ == STRATEGY_IDLE) klog::warn("InitialStrategy process in IDLE state");
    return state_;
}

// ---- float ----

FloatStrategy::FloatStrategy(int channel, TemplateParameters p, ChargerBase* driver)
    : IChargeStrategy(channel, p, driver) {}

// Goes straight to the float stage with the template's current and voltage; neither the
// temperature nor voltage_addon_ changes the set-point.
int FloatStrategy::start(float) {
    klog::info("=== FloatStrategy start ===");
    // Forgets the stage logged by an earlier run, so that process() logs the float stage once
    // more.
    logged_stage_.reset();
    klog::debug("通道:%d 电流:%f 电压:%f", channel_, params_.chg_cur, params_.float_chg_vol);
    int code = driver_start_fl(params_.chg_cur, params_.float_chg_vol);
    if (code == 0) {
        state_ = STRATEGY_FLOAT;
        return 0;
    }
    klog::error("charge_start_fl failed in EQUALIZE state");
    return code;
}

// On success the state returns to STRATEGY_IDLE; on failure it stays, and the driver's code is
// returned.
int FloatStrategy::stop() { return stop_modules("=== FloatStrategy stop ===", "charge_finish failed in FLOAT state"); }

// Watches nothing in the sample: the float charge has no end condition of its own.
StrategyState FloatStrategy::process(const RealTimeData&) {
    switch (state_) {
        case STRATEGY_IDLE:
            klog::warn("FloatStrategy process in IDLE state");
            break;
        case STRATEGY_FLOAT:
            if (first_in_stage()) klog::debug("FloatStrategy process in FLOAT state");
            break;
        default:
            klog::error("FloatStrategy process in unhandled state %d", static_cast<int>(state_));
            break;
    }
    return state_;
}
