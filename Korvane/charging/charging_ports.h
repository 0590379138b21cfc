// What a charge channel reaches outside itself: the run records, the channel relay, the
// display and its charger-module driver with the channel's maximum current. The charging
// domain owns these interfaces; the controller hands each channel its own set when it makes
// the channel (Korvane::charging_ports), tests hand small fakes.
#pragma once

#include <cstdint>

#include "charging/charging_records.h"

class ChargerBase;
struct multi_charger_main_data;
struct multi_chg_curve_data;

// The run record of a channel's charge.
class RunRecords {
public:
    virtual ~RunRecords() = default;
    // Opens a run; its work id.
    virtual uint32_t open(uint8_t channel, uint8_t template_no, uint16_t current) = 0;
    // Refreshes the run and appends one history sample.
    virtual void save(uint32_t work_id, const RealTimeData& data) = 0;
    // Closes the run with its stop code and the charged capacity (Ah).
    virtual void close(uint32_t work_id, uint8_t channel, uint8_t template_no, uint8_t stop_code, float capacity) = 0;
};

// The channel's two relay bits on the relay board.
class ChannelRelay {
public:
    virtual ~ChannelRelay() = default;
    // Runs the on or off sequence; true when every step was accepted.
    virtual bool switch_channel(int channel, bool on) = 0;
};

// The display thread's internal messages.
class ChannelDisplay {
public:
    virtual ~ChannelDisplay() = default;
    virtual void post_record(const multi_charger_main_data& record) = 0;
    virtual void post_notice(const multi_chg_curve_data& notice) = 0;
};

struct ChargingPorts {
    RunRecords* records = nullptr;
    ChannelRelay* relay = nullptr;
    ChannelDisplay* display = nullptr;
    // The channel's charger-module driver; nullptr when the channel has none (its strategy's
    // module commands then fail).
    ChargerBase* driver = nullptr;
    // Module count x module maximum current (A); 0 without modules.
    int32_t group_max_current = 0;
};
