// The limits that end a channel's run by themselves: one table of protections, walked in
// order once the run has settled; the first that holds decides. With it why a run ended
// (RunOverCode) and the stop code its run record takes.
#pragma once

#include <spdlog/common.h>

#include <array>
#include <cstdint>
#include <variant>

#include "charging/charging_records.h"

// Why a running channel stopped by itself.
enum RunOverCode {
    RUN_OVER_NONE = 0,
    RUN_OVER_LOW_VOLTAGE = 1,
    RUN_OVER_HIGH_VOLTAGE = 2,
    RUN_OVER_HIGH_CURRENT = 3,
    RUN_OVER_HIGH_TEMPERATURE = 4,
    RUN_OVER_CAPACITY_REACHED = 5,
    RUN_OVER_TIME_REACHED = 6,
    RUN_OVER_CHARGE_COMPLETE = 7,
};

// Stop code of a run the strategy completed.
constexpr uint8_t kStopCodeComplete = 1;

enum class Comparison : uint8_t {
    below,        // trips while the quantity is below the limit
    at_or_above,  // trips from one sample at the limit on
};

// One protection: the live quantity, the template's limit, how they compare when it trips,
// the over code and the run record's stop code of the run it ends, and the line it logs
// (channel, quantity, limit; each in its own type, as the line's format expects).
struct Protection {
    std::variant<float RealTimeData::*, uint32_t RealTimeData::*> quantity;
    std::variant<float TemplateParameters::*, uint32_t TemplateParameters::*> limit;
    Comparison comparison;
    RunOverCode over_code;
    uint8_t stop_code;
    spdlog::level::level_enum level;
    const char* text;
};

// In the order they are checked.
inline constexpr std::array<Protection, 6> kProtections{{
    {&RealTimeData::voltage, &TemplateParameters::bat_group_min_vol, Comparison::below, RUN_OVER_LOW_VOLTAGE, 11,
     spdlog::level::warn, "通道%d 电压:%.2fV低于组最小电压:%dV"},
    {&RealTimeData::current, &TemplateParameters::protect_cur, Comparison::at_or_above, RUN_OVER_HIGH_CURRENT, 12,
     spdlog::level::info, "通道%d 电流 %f A 超过保护电流 %f A"},
    {&RealTimeData::voltage, &TemplateParameters::protect_vol, Comparison::at_or_above, RUN_OVER_HIGH_VOLTAGE, 11,
     spdlog::level::info, "通道%d 电压 %f V 超过保护电压 %f V"},
    {&RealTimeData::capacity, &TemplateParameters::chg_cap, Comparison::at_or_above, RUN_OVER_CAPACITY_REACHED, 3,
     spdlog::level::info, "通道%d 充电完成，已充电 %f Ah,阈值 %f Ah"},
    {&RealTimeData::temperature, &TemplateParameters::protect_temp, Comparison::at_or_above, RUN_OVER_HIGH_TEMPERATURE,
     8, spdlog::level::info, "通道%d 温度 %f ℃ 超过保护温度 %f ℃"},
    {&RealTimeData::elapsed, &TemplateParameters::chg_time, Comparison::at_or_above, RUN_OVER_TIME_REACHED, 0,
     spdlog::level::info, "通道%d 充电时间 %d s 超过预设时间 %d s"},
}};

// Whether the live values trip the protection. The quantity and the limit compare in their
// own types (a reading against a whole-volt limit as float, seconds as whole numbers).
bool trips(const Protection& protection, const RealTimeData& data, const TemplateParameters& limits);
// The first protection in the table that the live values trip, its line logged for the
// channel; nullptr when none does.
const Protection* first_tripped(int channel, const RealTimeData& data, const TemplateParameters& limits);

// The run record's stop code of an over code: the protection's, 1 for the strategy's
// completion, 0 for anything else.
int ConvertOverCode(RunOverCode code);
