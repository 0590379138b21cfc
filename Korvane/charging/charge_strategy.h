// Charge strategies: what a channel's charger modules are told to do during a run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "charging/charger_base.h"
#include "charging/charging_records.h"

enum StrategyState {
    STRATEGY_IDLE = 0,
    STRATEGY_EQUALIZE = 1,
    STRATEGY_FLOAT = 2,
    STRATEGY_INITIAL = 3,
    STRATEGY_COMPLETE = 4,
    STRATEGY_FAULT = 5,
};

// Consecutive samples at or below a threshold before a strategy acts.
constexpr uint32_t kConsecutiveSamples = 10;

class IChargeStrategy {
public:
    // driver: the channel's charger-module driver (none: every command fails).
    IChargeStrategy(int channel, TemplateParameters parameters, ChargerBase* driver);
    virtual ~IChargeStrategy() = default;

    virtual int start(float temperature) = 0;
    virtual int pause() = 0;
    virtual int resume() = 0;
    virtual int stop() = 0;
    // One step of the charge for a sample: the strategy's state machine; its state after.
    virtual StrategyState process(const RealTimeData& data) = 0;
    virtual std::string getName() = 0;

    // The lead-acid charge voltage at the given temperature: (V / n + (25 - T) x k) x n with
    // k per cell and degree by voltage type; the voltage unchanged when switched off (or
    // when there are no cells to divide by).
    float LeadAcid_TempCompensate_Base(unsigned char on, float temperature, float voltage, unsigned char type,
                                       unsigned short cells);

    StrategyState state() const { return state_; }

protected:
    // The channel's driver; nullptr when the channel has none.
    ChargerBase* driver() const { return driver_; }
    int driver_start_eq(float current, float voltage);
    int driver_start_fl(float current, float voltage);
    int driver_finish();
    // The shared stop: finish the modules; idle on success, else log the failure line.
    int stop_modules(const char* stop_line, const char* failure_line);
    // The three-stage and CC-CV start: set current at the compensated equalize voltage plus
    // the add-on; equalizing on success.
    int start_compensated(float temperature, const char* start_line, const char* detail_format);
    // Counts one more sample at or below a threshold; true (and the count restarted) on the
    // tenth in a row.
    static bool counted_out(uint32_t& count);
    // True at the first sample of a stage since the start: a debug line whose content stays
    // the same through a stage is logged once there instead of with every packet.
    bool first_in_stage();

    std::optional<StrategyState> logged_stage_;  // the stage whose constant debug line was logged
    int channel_;
    TemplateParameters params_;
    StrategyState state_ = STRATEGY_IDLE;
    float voltage_addon_ = 1.2f;
    ChargerBase* driver_ = nullptr;
};
