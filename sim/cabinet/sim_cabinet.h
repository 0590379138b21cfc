// The simulated cabinet: the relay board, the group voltage/current boards and the charger
// modules of a cabinet file, each channel with its battery.
//
// Commands reach the devices through the test host's journal (attach): the relay board
// takes code 310 {"SetValue":word}; an FSB module takes 50 (volts x 10), 52 (per-mille of
// its rated current), 58 (1 off, 0 on) and 60 (mode 0..2), each a two-byte little-endian
// payload; the YFY modules of a channel act as one group and take 51
// {"current":A x 10,"voltage":V x 10} (the channel's total) and 53 (1 on, 0 off). A
// command the device does not know, or whose payload it cannot use, is answered -1.
//
// A channel's modules feed its battery while the relay board connects the channel (the
// channel's hold bit set and its pulse bit clear; a cabinet without a relay board is
// always connected). Each device reports one frame per period, the devices spread over the
// period: the relay board its output word, a group board the battery's voltage and current
// (raw x 100 / x 1000 over the board's ratios), an FSB module its 24-byte frame, a YFY
// module the 200 + n byte table of its group. A module's capacity counts the Ah it gave
// since it was last switched on. The status byte of a module frame has bit 0 set while the
// output is on and bit 1 while it holds its voltage (constant voltage).
//
// Time is the caller's: advance_to moves the physics on, due_frames hands out the frames
// that fell due. Every operation is thread-safe; the command handler may run on the
// plug-in's threads while another thread steps the cabinet.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "battery_model.h"
#include "cabinet_config.h"
#include "journal_io.h"

namespace Json {
class Value;
}

namespace sim {

struct Frame {
    double time = 0.0;  // when it fell due, s
    uint32_t data_id = 0;
    std::vector<unsigned char> bytes;
};

// A channel as its devices see it.
struct ChannelView {
    int channel = 0;           // index 0..2
    int modules = 0;           // simulated charger modules
    bool connected = false;    // the relay board connects the channel
    bool output_on = false;    // at least one module is switched on
    double voltage = 0.0;      // as the group board reports it, V
    double current = 0.0;      // as the modules report it in sum, A
    double capacity_ah = 0.0;  // as the modules report it in sum, Ah
    double soc = 0.0;
    double temperature = 0.0;  // battery, degrees Celsius
    double v_set = 0.0;        // highest set voltage of the modules that are on, V
    double i_set = 0.0;        // sum of their current limits, A
    bool current_limited = false;
    double run_elapsed = -1.0;       // s of the present or last run (connected and on); -1 before the first
    std::vector<std::string> notes;  // faults scripted on the channel's devices

    bool charging() const { return connected && output_on; }
};

class SimCabinet {
public:
    explicit SimCabinet(const CabinetConfig& config, double frame_period_s = 1.0);
    SimCabinet(const SimCabinet&) = delete;
    SimCabinet& operator=(const SimCabinet&) = delete;

    // Carries out one device command; the result the host hands back (0 done, -1 refused).
    int on_command(uint32_t data_id, int code, const std::string& payload);
    // Lets the journal's commands reach the devices.
    void attach(JournalIo& io);

    // Moves the batteries and modules on to time t (s); earlier times change nothing.
    void advance_to(double t);
    // Frames that fell due up to time t, in time order; a device never catches up on
    // periods it missed, and a silent device sends nothing.
    std::vector<Frame> due_frames(double t);
    std::vector<Frame> step(double t) {
        advance_to(t);
        return due_frames(t);
    }

    // Data ids of the devices, when the cabinet has them; channel 0..2, module index 0..4.
    std::optional<uint32_t> relay_id() const;
    std::optional<uint32_t> group_id(int channel) const;
    std::optional<uint32_t> module_id(int channel, int module) const;
    bool has_device(uint32_t data_id) const;
    // "relay", "group1", "ch1.m1", or the data id for a device the cabinet does not have.
    std::string device_name(uint32_t data_id) const;

    // Scripted faults.
    void set_silent(uint32_t data_id, bool silent);
    // Refuses the command code (every code when empty) with result; accept ends all refusals.
    void refuse(uint32_t data_id, std::optional<int> code, int result = -1);
    void accept(uint32_t data_id);
    void set_sensor_silent(bool silent);
    bool sensor_silent() const;
    void set_ambient(double celsius);
    double ambient() const;
    double humidity() const;
    // The channel's devices report this voltage / total current instead of the battery's.
    void override_voltage(int channel, double volts);
    void override_current(int channel, double amperes);
    // One module reports this value (not a number and infinities included) in its frames
    // instead of its own; its output and the battery are not changed by it.
    enum class Reading { Voltage, Current, Capacity };
    void override_module(uint32_t data_id, Reading reading, float value);
    // Ends the channel's overrides and those of its modules.
    void clear_overrides(int channel);
    void set_soc(int channel, double soc);

    // What the devices hold when the plug-in stops: the relay word, each module's output
    // (on, set-points, counted capacity) and each battery's state of charge, as JSON text.
    // A cabinet made from the same file takes it back with restore, as real devices go on
    // as they were while the plug-in restarts; devices the text does not name keep theirs.
    std::string state() const;
    // Throws std::runtime_error when the text is not such a state.
    void restore(const std::string& state);

    ChannelView channel(int channel) const;
    uint16_t relay_word() const;
    uint64_t frames_sent() const;

private:
    enum class Kind { Relay, Group, Fsb, Yfy };
    static bool is_module(Kind k) { return k == Kind::Fsb || k == Kind::Yfy; }

    struct Faults {
        bool silent = false;
        bool refuse_all = false;
        std::set<int> refused;
        int result = -1;
    };
    struct Device {
        uint32_t id = 0;
        Kind kind = Kind::Relay;
        int channel = -1;  // group and module
        int module = -1;   // module index in the channel
        double rated_a = 0.0;
        double next_due = 0.0;
        Faults faults;
        // Module outputs.
        bool on = false;
        double v_set = 0.0;
        double i_limit = 0.0;
        double current = 0.0;
        double capacity_ah = 0.0;
        int mode = 0;
        std::optional<float> report_v, report_a, report_ah;  // what the module reports instead
    };
    struct Channel {
        explicit Channel(const BatteryParams& p, double ambient) : battery(p, ambient) {}
        Battery battery;
        std::vector<size_t> modules;  // device positions, by module index
        int vol_ratio = 1, cur_ratio = 1;
        // The YFY group's channel set-points.
        bool yfy_on = false;
        double yfy_volts = 0.0, yfy_amps = 0.0;
        double voltage = 0.0, current = 0.0;
        bool limited = false;
        std::optional<double> v_override, i_override;
        bool running = false;
        double run_start = -1.0, run_end = -1.0;
    };

    void restore_locked(const Json::Value& root);
    int fsb_command(Device& d, int code, const std::string& payload);
    int yfy_command(Channel& ch, int code, const std::string& payload);
    int relay_command(int code, const std::string& payload);
    void apply_yfy(Channel& ch);
    bool connected(int channel) const;
    Device* find(uint32_t data_id);
    const Device* find(uint32_t data_id) const;
    std::string name_of(const Device& d) const;
    void physics(double dt);
    std::vector<unsigned char> frame_of(const Device& d) const;
    double reported_voltage(const Device& module) const;
    double reported_current(const Device& module) const;
    // The three readings of a module's frame.
    float frame_voltage(const Device& module) const;
    float frame_current(const Device& module) const;
    float frame_capacity(const Device& module) const;

    mutable std::mutex mutex_;  // guards everything below
    double period_;
    double now_ = 0.0;
    std::vector<Device> devices_;
    std::vector<Channel> channels_;
    std::optional<size_t> relay_;
    uint16_t word_ = 0;
    double ambient_;
    double humidity_;
    bool sensor_silent_ = false;
    uint64_t frames_sent_ = 0;
};

}  // namespace sim
