// The four charge strategies.
#pragma once

#include <memory>

#include "charging/charge_strategy.h"

// Set current up to the compensated equalize voltage, then float after ten samples at or
// below the switch current. Never completes by itself.
class ThreeStageStrategy : public IChargeStrategy {
public:
    ThreeStageStrategy(int channel, TemplateParameters parameters, ChargerBase* driver);
    int start(float temperature) override;
    int pause() override { return 0; }
    int resume() override { return 0; }
    int stop() override;
    StrategyState process(const RealTimeData& data) override;
    std::string getName() override { return "三阶段充电"; }
    float calcEqFloatCurrent(float current, float ratio) const;

private:
    uint32_t count_ = 0;
};

// Constant current up to the compensated voltage, then constant voltage; complete after
// ten samples at or below the termination current.
class CCCVStrategy : public IChargeStrategy {
public:
    CCCVStrategy(int channel, TemplateParameters parameters, ChargerBase* driver);
    int start(float temperature) override;
    int pause() override { return 0; }
    int resume() override { return 0; }
    int stop() override;
    StrategyState process(const RealTimeData& data) override;
    std::string getName() override { return "恒流恒压充电"; }
    float calcTerminationCurrent(float capacity, float rate) const;

private:
    uint32_t count_ = 0;
};

// A new battery's first charge with a current from its capacity.
class InitialStrategy : public IChargeStrategy {
public:
    InitialStrategy(int channel, TemplateParameters parameters, ChargerBase* driver);
    int start(float temperature) override;
    int pause() override { return 0; }
    int resume() override { return 0; }
    int stop() override;
    StrategyState process(const RealTimeData& data) override;
    std::string getName() override { return "初充电"; }
    float calcPrechargeCurrent(float capacity, float rate) const;

private:
    [[maybe_unused]] uint32_t count_ = 0;  // kept for the common layout; the initial charge counts nothing
};

// Holds the battery at the float voltage with the set current.
class FloatStrategy : public IChargeStrategy {
public:
    FloatStrategy(int channel, TemplateParameters parameters, ChargerBase* driver);
    int start(float temperature) override;
    int pause() override { return 0; }
    int resume() override { return 0; }
    int stop() override;
    StrategyState process(const RealTimeData& data) override;
    std::string getName() override { return "浮充电"; }

private:
    [[maybe_unused]] uint32_t count_ = 0;  // kept for the common layout; the float charge counts nothing
};

// The strategy for a template's strategy number: 0 three-stage, 1 CC-CV, 2 initial,
// 3 float, anything else three-stage, commanding the channel's driver (none: every command fails).
std::shared_ptr<IChargeStrategy> make_strategy(int channel, const TemplateParameters& parameters, ChargerBase* driver);
