// One charge channel: its working parameters, live values and strategy; start and stop
// with their checks, the relay and the run record; packets, protections and data
// time-outs; and the display record.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "base/clock.h"
#include "charging/channel_protections.h"
#include "charging/charge_strategy.h"
#include "charging/charging_ports.h"
#include "charging/charging_records.h"
#include "charging/dvns_data.h"

// The state the panel, the display record and the pages see.
enum ChannelState {
    CHANNEL_IDLE = 0,
    CHANNEL_CHARGING = 1,
    CHANNEL_PAUSED = 2,
    CHANNEL_STOPPED = 3,
    CHANNEL_FAULT = 4,
};

// Where a channel is in its life. Every change goes through ChargingChannel::enter; the
// ChannelState shown is derived from it (shown_state).
enum class ChannelPhase : uint8_t {
    idle,      // no run, and nothing left on as far as the channel knows
    charging,  // a run under way
    paused,    // a run held by pause
    stopped,   // a run ended by a protection or the strategy's completion; switched off
    // A run ended by the strategy's or the data's fault, or by a protection whose strategy
    // stop failed; or a switch-off that held only on a retry. A start is refused until the
    // operator's stop.
    fault,
    switching_off,  // a switch-off the modules or the relay have not confirmed: retried every second
    stopping,       // the operator's stop whose switch-off has not held: retried, its run closed once it holds
};

// The state shown in a phase: a switch-off still retried is a fault.
ChannelState shown_state(ChannelPhase phase);

// Stop code of a run ended by a device fault: a data time-out, a reading that is not a
// number, or a step of the strategy that a device refused.
constexpr uint8_t kStopCodeDeviceFault = 13;
// Work id of a channel without an open run.
constexpr uint32_t kNoWorkId = 0x1FFFFFFF;
// Seconds a run settles before its limits are checked.
constexpr uint32_t kSettleSeconds = 20;
// Above this current (A) a channel that is not charging has a module that is on.
constexpr float kZeroCurrentAmps = 1.0f;

// Panel variables of the display record and the history notice (their internal addresses
// are the display link's).
constexpr uint16_t MULTI_CHARGER_MAIN_TARGET = 0x9300;
constexpr uint16_t MULTI_CHG_CURVE_TARGET = 0x7612;
constexpr int32_t PAGE_67_MULTI_CHARGER = 67;

// The 42-byte display record: 21 words in host order, 32-bit values high word first.
#pragma pack(push, 1)
struct multi_charger_main_data {
    uint16_t current[2];   // A x 100
    uint16_t temperature;  // degrees Celsius x 10
    uint16_t uptime_hour;
    uint16_t uptime_min;
    uint16_t voltage[2];   // V x 100
    uint16_t capacity[2];  // Ah x 100
    uint16_t run_hour;
    uint16_t run_min;
    uint16_t run_sec;
    uint16_t power;    // W / 10
    uint16_t channel;  // 1..3
    uint16_t template_no;
    uint16_t toggle;
    uint16_t mode;
    uint16_t state;
    uint16_t over_code;
    uint16_t alert;
    uint16_t dev_status;
};
// The history notice: a sample of the run was saved.
struct multi_chg_curve_data {
    uint16_t toggle;
    uint16_t reserved;
    uint16_t work_id[2];  // low word first
};
#pragma pack(pop)
static_assert(sizeof(multi_charger_main_data) == 42, "display record is 42 bytes");
static_assert(sizeof(multi_chg_curve_data) == 8, "history notice is 8 bytes");

// Fills the display record (without the toggle) from a channel's values.
multi_charger_main_data build_display_record(const DisplayCacheData& cache, int channel, const TemplateParameters& p,
                                             int state, int over_code, uint8_t alert, uint8_t dev_status,
                                             int uptime_hour, int uptime_min);

// Why a channel went into fault without an over code: the alert popup names it.
enum class FaultCause : uint8_t {
    None = 0,
    InvalidReading = 1,    // a reading that is not a number, of the source named
    DataTimeout = 2,       // the source named stopped reporting
    StrategyFault = 3,     // the strategy failed a step of its charge
    CurrentWhileIdle = 4,  // the modules gave current while the channel did not charge
};

// What the pages show of a channel's fault and of its switch-off.
struct ChannelFault {
    FaultCause cause = FaultCause::None;
    uint8_t source = 0;            // E_DEVICE_STATUS of an invalid reading or a time-out
    bool modules_pending = false;  // a switch-off that did not hold, retried every second
    bool relay_pending = false;
};

// Every public operation that acts on the devices or the run (start, pause, resume, stop,
// handleHardwareUpdate, checkTimeout, setTemplateConfig) holds the channel's operation lock
// for its whole length, so one channel's events keep their order; the slow steps (driver
// commands, the relay sequence, run-record writes) run under that lock only. In the
// plug-in, once the charger manager runs, the channel's worker is the only thread that
// calls them (the operator's commands are posted to it). The data lock guards the values and is held for
// moments, so the display poster and the pages never wait for a relay sequence. Lock
// order: operation lock, then data lock; a channel never takes another channel's locks.
class ChargingChannel {
public:
    ChargingChannel(int channel, ChargingPorts ports);

    // The channel's maximum current it was handed (the pages' template conversion reads it).
    int32_t groupMaxCurrent() const { return ports_.group_max_current; }

    void setTemplateConfig(TemplateParameters p);
    void updateTemplateConfig(TemplateParameters p);
    void setDisplayConfig(DisplayParameter d);
    int checkParam();
    int start();
    int pause();
    int resume();
    int stop();
    ChannelStatus getStatus() const;
    int getState() const;  // the ChannelState shown in the phase
    ChannelPhase phase() const;
    void clearAlert();

    void handleHardwareUpdate(const HardwareDataPacket& packet);
    // The data-source ages, each charger module's among them, and the device status; ends a
    // run whose data stopped coming, switches off modules that give current while the
    // channel does not charge, and retries a switch-off that has not held yet. Called once a
    // second.
    void checkTimeout();
    // Commands the modules off and the relay open, whatever was left on before the plug-in
    // started; a refusal leaves the channel in fault and is retried as any switch-off. held
    // runs once the channel's operations wait for it: a start asked for meanwhile comes after.
    void switchOffAtStart(const std::function<void()>& held = nullptr);
    void sendDisplayData();
    void updateDisplayData();

    // For the pages and tests: the channel's alert flag, device status, over code and run.
    uint8_t alert() const;
    uint8_t deviceStatus() const;
    int overCode() const;
    uint32_t workId() const;
    // Whether the modules or the relay have yet to confirm a switch-off (it is being retried):
    // the phase switching_off or stopping.
    bool switchOffPending() const;
    // The fault's cause and the switch-off's progress, for the pages.
    ChannelFault fault() const;

private:
    // How a run ends, for the steps done outside the data lock.
    enum class Ending { None, Limit, Complete, StrategyFault, DataFault };
    // The parts of a switch-off that have not confirmed it (SwitchOff{}: none).
    struct SwitchOff {
        bool modules;
        bool relay;
    };

    // The one change of the phase, under the data lock; what a phase brings with it is set
    // here: entering idle or charging clears the last run's over code and fault cause, a
    // run's end and every switch-off that has not held raise the alert (again at each
    // attempt, should the operator have cleared it meanwhile). unconfirmed: what a
    // switching_off or stopping phase still retries; other phases have nothing to retry.
    void enter(ChannelPhase next, SwitchOff unconfirmed = SwitchOff{});

    // Switches the modules off; true when they confirmed it (a channel without a driver has
    // no module that could be on). code receives the driver's result.
    bool modules_off(const std::shared_ptr<IChargeStrategy>& strategy, int* code = nullptr);
    bool relay_open();
    // A switch-off just commanded: a part that did not confirm it is retried from now on, in
    // retried_as (switching_off, or stopping for the operator's stop of an open run). Under
    // the data lock.
    void note_switch_off(bool modules_ok, bool relay_ok, ChannelPhase retried_as = ChannelPhase::switching_off);
    // The run's last sample and its close with the stop code; the work id is released.
    void close_run(uint32_t work_id, const RealTimeData& data, uint8_t template_no, uint8_t stop_code);
    // Carries out the end of a run decided under the data lock.
    void finish_run(Ending ending, int source);
    // One more attempt at a switch-off that has not held.
    void retry_switch_off();
    // Stores the packet's finite values; the first source whose value is not finite, or -1.
    int merge(const HardwareDataPacket& packet, kclock::time_point now);
    // A charger module's own readings; as merge.
    int merge_module(const HardwareDataPacket& packet, kclock::time_point now);
    // The modules a channel watches: its driver's module count.
    int watched_modules() const;
    // The channel's current and capacity from the modules that are fresh, and the module
    // sources' times from the oldest module. Under the data lock.
    void sum_modules(kclock::time_point now);
    bool module_fresh(int module, kclock::time_point now) const;
    // Whether the modules give current while the channel does not charge for longer than
    // the data time-out (logged then). Under the data lock.
    bool current_while_idle(kclock::time_point now);
    // Switches off the modules and the relay of a channel that does not charge.
    void switch_off_idle();
    // Logs an invalid reading of a source at most once a minute.
    void note_invalid(int source, float value, kclock::time_point now);

    int channel_;
    ChargingPorts ports_;
    std::mutex operation_mutex_;  // one operation at a time: the channel's order of events
    mutable std::mutex mutex_;    // the members below
    ChannelPhase phase_ = ChannelPhase::idle;
    RealTimeData data_;
    TemplateParameters params_;
    DisplayParameter display_;
    DisplayCacheData cache_;
    kclock::time_point start_time_{};
    kclock::time_point last_packet_;
    kclock::time_point source_time_[kDataSourceCount]{};
    bool invalid_[kDataSourceCount]{};  // the source's latest reading was not finite
    kclock::time_point invalid_logged_[kDataSourceCount]{};
    std::shared_ptr<IChargeStrategy> strategy_;
    StrategyState last_result_ = STRATEGY_IDLE;
    int64_t last_save_ = 0;
    uint32_t work_id_ = kNoWorkId;
    RunOverCode over_code_ = RUN_OVER_NONE;
    uint8_t alert_ = 0;
    uint8_t dev_status_ = DEV_STATUS_WAIT_DATA;
    // A switch-off that has not held: what is still to be confirmed, and the attempts since.
    SwitchOff unconfirmed_{};
    uint32_t retries_ = 0;
    // Why the alert without an over code was raised, for the popup.
    FaultCause fault_cause_ = FaultCause::None;
    uint8_t fault_source_ = 0;
    // Each charger module, by its index in the channel: its latest finite readings, when it
    // sent them, and whether its latest frame held one that is not finite. A module's
    // readings are summed until its data time-out.
    struct ModuleReading {
        float current = 0.0f;
        float capacity = 0.0f;
        kclock::time_point time{};
        int invalid = -1;  // the source of the value that was not finite
    };
    ModuleReading modules_[kModulesPerChannel];
    bool module_packets_ = false;  // the current comes from the modules' own packets
    // Since when the modules give current while the channel does not charge; zero while not.
    kclock::time_point idle_current_since_{};
};
