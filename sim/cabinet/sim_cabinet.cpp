/*
 * Simulates a charging cabinet: a relay, group boards and charger modules that feed one battery
 * per channel. Commands come in through the handler that attach installs and change switch states
 * and set values; advance_to integrates the physics from these, and due_frames encodes the outcome
 * as device frames. Frames carry the state at the moment of the call, so advance the simulation to
 * a time before asking for the frames due at it. Overrides change what is reported, not what the
 * batteries receive. After construction the entry points take mutex_, while helpers such as find,
 * connected and physics expect it held; it cannot be locked twice by one thread.
 */
#include "sim_cabinet.h"

#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "base/bytes.h"

namespace sim {
namespace {

constexpr double kMaxStep = 0.1;  // s of physics per integration step
constexpr int kRelayCode = 310;
constexpr int kFsbVoltage = 50, kFsbCurrent = 52, kFsbPower = 58, kFsbMode = 60;
constexpr int kYfyOutput = 51, kYfyPower = 53;
constexpr size_t kRelayFrame = 6, kGroupFrame = 12, kFsbFrame = 24, kYfyTable = 200;
constexpr int kYfyEntries = 16;
constexpr uint8_t kStatusOn = 0x01, kStatusConstantVoltage = 0x02;

// A device parameter the way the host writes them: decimal text or a number; else 0.
int param(const Json::Value& params, const char* name) {
    // A missing member reads as null and ends up as 0, as does text that does not start with a
    // number. The value passed in must be an object, which the constructor ensures.
    const Json::Value& v = params[name];
    if (v.isString()) return std::atoi(v.asCString());
    if (v.isNumeric()) return static_cast<int>(v.asDouble());
    return 0;
}

bool parse_object(const std::string& text, Json::Value& out) {
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    // Valid JSON that is not an object counts as a failure too, because the callers look members
    // up by name, which jsoncpp rejects on arrays and scalars.
    return reader->parse(text.data(), text.data() + text.size(), &out, &errors) && out.isObject();
}

// A non-negative integral JSON member up to max, or nothing.
std::optional<uint32_t> member_uint(const Json::Value& object, const char* name, uint32_t max) {
    return json_uint(object[name], max);
}

std::optional<uint16_t> payload_u16(const std::string& payload) {
    // Exactly two bytes are accepted, low byte first: 01 00 reads as 1.
    if (payload.size() != 2) return std::nullopt;
    return read_u16_le(reinterpret_cast<const unsigned char*>(payload.data()));
}

// Scales, rounds and saturates to what a 16-bit frame field can hold: 52.34 at scale 100 becomes
// 5234, and 700 at the same scale becomes 65535.
uint16_t raw_u16(double value, double scale) {
    const double raw = std::round(value * scale);
    // Written as a negated comparison so that NaN also yields 0, along with zero and negative
    // values; converting NaN to an integer would be undefined.
    if (!(raw > 0.0)) return 0;
    return raw >= 65535.0 ? uint16_t{65535} : static_cast<uint16_t>(raw);
}

bool model_is_yfy(const std::string& m) { return m == "wmbchargeryfy" || m == "yfy" || m == "YFY"; }
bool model_is_fsb(const std::string& m) { return m == "wmbcharger2" || m == "fsb" || m == "FSB"; }

// Each channel owns two neighbouring bits of the relay word: channel 0 has bits 2 and 3, channel 2
// has bits 6 and 7.
int pulse_bit(int channel) { return 2 + 2 * channel; }
int hold_bit(int channel) { return 3 + 2 * channel; }

}  // namespace

// Builds the device table from the configuration, skipping entries it cannot place. A frame period
// that is zero, negative or NaN becomes 1 s.
SimCabinet::SimCabinet(const CabinetConfig& config, double frame_period_s)
    : period_(frame_period_s > 0.0 ? frame_period_s : 1.0), ambient_(config.ambient_c), humidity_(config.humidity) {
    // The channels must exist before the device loop, which writes the group boards' ratios into
    // them.
    for (int c = 0; c < kChannels; ++c) channels_.emplace_back(config.batteries[static_cast<size_t>(c)], ambient_);

    for (const auto& dev : config.devices.devices()) {
        if (!dev) continue;
        Json::Value params;
        // Unreadable parameters become an empty object, so each one reads as 0; a group board or
        // module then fails the range checks below and is skipped.
        if (!parse_object(dev->extra_para, params)) params = Json::Value(Json::objectValue);
        Device d;
        d.id = dev->data_id;
        if (dev->model == "wmbkd") {
            d.kind = Kind::Relay;
        } else if (dev->model == "wmbvolcur") {
            const int addr = param(params, "addr");
            // Addresses 2, 3 and 4 stand for channels 0, 1 and 2.
            if (addr < 2 || addr > 4) continue;
            d.kind = Kind::Group;
            d.channel = addr - 2;
            // The ratios are kept with the channel, not the device, so a later board for the same
            // channel overwrites them as well.
            channels_[static_cast<size_t>(d.channel)].vol_ratio = param(params, "param1");
            channels_[static_cast<size_t>(d.channel)].cur_ratio = param(params, "param2");
        } else if (model_is_fsb(dev->model) || model_is_yfy(dev->model)) {
            const int p3 = param(params, "param3");
            // The tens digit of param3 is the channel from 1, the units digit the module from 0:
            // 23 means channel index 1, module index 3. Values outside 10 to 34, or with a units
            // digit above 4, are skipped.
            if (param(params, "param2") != 1 || p3 / 10 < 1 || p3 / 10 > kChannels || p3 % 10 > 4) continue;
            d.kind = model_is_fsb(dev->model) ? Kind::Fsb : Kind::Yfy;
            d.channel = p3 / 10 - 1;
            d.module = p3 % 10;
            d.rated_a = std::max(0, param(params, "param1"));
        } else {
            continue;  // not a device this cabinet simulates
        }
        // A later device in the same place replaces the earlier one, as in the plug-in's tables.
        auto same = std::find_if(devices_.begin(), devices_.end(), [&](const Device& o) {
            // Two modules clash when channel and module number agree, even if one is Fsb and the
            // other Yfy. Other devices clash only with their own kind.
            return is_module(o.kind) == is_module(d.kind) && (is_module(d.kind) || o.kind == d.kind) &&
                   o.channel == d.channel && o.module == d.module;
        });
        if (same != devices_.end())
            *same = d;
        else
            devices_.push_back(d);
    }
    // Indices are handed out only now that the table is final. relay_ and the channels' module
    // lists refer to devices_ by position, so nothing may be inserted or removed afterwards.
    for (size_t i = 0; i < devices_.size(); ++i) {
        Device& d = devices_[i];
        // Spreads the first frames evenly over one period: with four devices and a period of 1 s
        // they fall due at 0.125, 0.375, 0.625 and 0.875 s.
        d.next_due = period_ * (static_cast<double>(i) + 0.5) / static_cast<double>(devices_.size());
        if (d.kind == Kind::Relay) relay_ = i;
        if (is_module(d.kind)) channels_[static_cast<size_t>(d.channel)].modules.push_back(i);
    }
    for (auto& ch : channels_) {
        std::sort(ch.modules.begin(), ch.modules.end(),
                  [&](size_t a, size_t b) { return devices_[a].module < devices_[b].module; });
        // Frames sent before the first physics step thus already show the resting battery.
        ch.voltage = ch.battery.ocv();
    }
}

void SimCabinet::attach(JournalIo& io) {
    // The handler keeps a plain pointer to this cabinet, so the cabinet must outlive any call io
    // makes to it. Entries other than Send get no answer from here.
    io.set_handler([this](const JournalEntry& e) -> std::optional<int> {
        if (e.kind != JournalEntry::Send) return std::nullopt;
        return on_command(e.data_id, e.code, e.payload);
    });
}

SimCabinet::Device* SimCabinet::find(uint32_t data_id) {
    // The result points into devices_ and should be used only while mutex_ is held.
    for (auto& d : devices_)
        if (d.id == data_id) return &d;
    return nullptr;
}

const SimCabinet::Device* SimCabinet::find(uint32_t data_id) const {
    return const_cast<SimCabinet*>(this)->find(data_id);
}

// Returns 0 when the device takes the command, -1 for an unknown device or an unusable command,
// and the configured result when a refusal is set.
int SimCabinet::on_command(uint32_t data_id, int code, const std::string& payload) {
    std::lock_guard<std::mutex> lock(mutex_);
    Device* d = find(data_id);
    if (!d) return -1;
    // Checked before the dispatch, so a refused command leaves the device's state as it was.
    if (d->faults.refuse_all || d->faults.refused.count(code)) return d->faults.result;
    switch (d->kind) {
        case Kind::Relay:
            return relay_command(code, payload);
        case Kind::Fsb:
            return fsb_command(*d, code, payload);
        case Kind::Yfy:
            // The command goes to the channel: addressing one Yfy module sets all Yfy modules of
            // that channel.
            return yfy_command(channels_[static_cast<size_t>(d->channel)], code, payload);
        case Kind::Group:
            return -1;  // a group board takes no commands
    }
    return -1;
}

// Replaces the whole 16-bit word, so a sender must include the bits of channels it wants to leave
// alone. SetValue 8 sets bit 3 only, which connects channel 0 and disconnects the other two.
int SimCabinet::relay_command(int code, const std::string& payload) {
    Json::Value v;
    if (code != kRelayCode || !parse_object(payload, v)) return -1;
    const auto word = member_uint(v, "SetValue", 0xFFFF);
    if (!word) return -1;
    word_ = static_cast<uint16_t>(*word);
    return 0;
}

int SimCabinet::fsb_command(Device& d, int code, const std::string& payload) {
    const auto value = payload_u16(payload);
    if (!value) return -1;
    switch (code) {
        case kFsbVoltage:
            // The value is in tenths of a volt: bytes 10 02 are 0x0210, or 528, giving 52.8 V.
            d.v_set = *value / 10.0;
            return 0;
        // The value is in thousandths of the rated current: 500 on a 40 A module gives 20 A, and
        // anything above 1000 counts as 1000.
        case kFsbCurrent:
            // A module gives at most its rated current, whatever share it is asked for.
            d.i_limit = d.rated_a * std::min<double>(*value, 1000.0) / 1000.0;
            return 0;
        case kFsbPower:
            // Here 0 switches the output on and 1 switches it off, the reverse of kYfyPower.
            if (*value > 1) return -1;
            // Must come before d.on is updated, since it detects the change from off to on;
            // repeating the command during a charge keeps the count.
            if (*value == 0 && !d.on) d.capacity_ah = 0.0;  // a new charge counts from zero
            d.on = *value == 0;
            return 0;
        case kFsbMode:
            if (*value > 2) return -1;
            d.mode = *value;
            return 0;
        default:
            return -1;
    }
}

int SimCabinet::yfy_command(Channel& ch, int code, const std::string& payload) {
    if (code == kYfyOutput) {
        Json::Value v;
        if (!parse_object(payload, v)) return -1;
        const auto amps = member_uint(v, "current", 0xFFFFFFFFu);
        const auto volts = member_uint(v, "voltage", 0xFFFFFFFFu);
        // Both members are checked before either is stored, so an incomplete payload changes
        // nothing. Values are in tenths: current 600 and voltage 540 mean 60 A and 54 V for the
        // channel.
        if (!amps || !volts) return -1;
        ch.yfy_amps = *amps / 10.0;
        ch.yfy_volts = *volts / 10.0;
    } else if (code == kYfyPower) {
        const auto value = payload_u16(payload);
        if (!value || *value > 1) return -1;
        // Only the change from off to on clears the counters, and only those of Yfy modules; a
        // repeated switch-on leaves them running.
        if (*value == 1 && !ch.yfy_on)
            for (size_t i : ch.modules)
                if (devices_[i].kind == Kind::Yfy) devices_[i].capacity_ah = 0.0;
        ch.yfy_on = *value == 1;
    } else {
        return -1;
    }
    // Runs after either command: the channel keeps the settings, so output values sent while it is
    // off take effect when it is switched on.
    apply_yfy(ch);
    return 0;
}

// Copies the channel's Yfy settings to its modules and splits the current equally, each share
// capped by the module's rating. 100 A over three 30 A modules gives 30 A each, not 33.3; the
// excess is not passed on.
void SimCabinet::apply_yfy(Channel& ch) {
    int n = 0;
    // Fsb modules are not counted. The division below is reached only for a Yfy module, so n is at
    // least 1 there.
    for (size_t i : ch.modules) n += devices_[i].kind == Kind::Yfy;
    for (size_t i : ch.modules) {
        Device& d = devices_[i];
        if (d.kind != Kind::Yfy) continue;
        d.on = ch.yfy_on;
        d.v_set = ch.yfy_volts;
        d.i_limit = std::min(d.rated_a, ch.yfy_amps / n);
    }
}

bool SimCabinet::connected(int channel) const {
    // A cabinet without a relay has its channels permanently connected.
    if (!relay_) return true;
    // The hold bit must be set and the pulse bit clear: for channel 0, word 0x0008 connects, while
    // 0x000C does not because bit 2 is still set.
    return ((word_ >> hold_bit(channel)) & 1u) && !((word_ >> pulse_bit(channel)) & 1u);
}

// Time only moves forward; a t at or before the present simulated time does nothing.
void SimCabinet::advance_to(double t) {
    std::lock_guard<std::mutex> lock(mutex_);
    while (now_ < t) {
        const double dt = std::min(kMaxStep, t - now_);
        physics(dt);
        now_ += dt;
    }
}

// Advances each channel by dt: solve for the currents, count the charge, feed the battery, then
// derive the terminal voltage and the run times. Overrides play no part here.
void SimCabinet::physics(double dt) {
    for (size_t c = 0; c < channels_.size(); ++c) {
        Channel& ch = channels_[c];
        const bool linked = connected(static_cast<int>(c));
        std::vector<Source> sources;
        bool any_on = false;
        for (size_t i : ch.modules) {
            const Device& d = devices_[i];
            any_on = any_on || d.on;
            // A module that is off or disconnected still gets an entry, since op.currents is read
            // back below by position in ch.modules.
            sources.push_back(d.on && linked ? Source{d.v_set, d.i_limit} : Source{});
        }
        const OperatingPoint op = solve_operating_point(ch.battery.ocv(), ch.battery.resistance(), sources);
        for (size_t k = 0; k < ch.modules.size(); ++k) {
            Device& d = devices_[ch.modules[k]];
            d.current = op.currents[k];
            // Ampere-seconds to ampere-hours: 36 A over 0.1 s adds 0.001 Ah.
            d.capacity_ah += d.current * dt / 3600.0;
        }
        ch.battery.charge(op.current, dt, ambient_);
        ch.current = op.current;
        ch.limited = op.current > 0.0 && op.current_limited;
        // Taken after the battery has absorbed the step, so the voltage belongs to its new state
        // of charge.
        ch.voltage = ch.battery.terminal_voltage(op.current);

        // A run lasts while the channel is connected and at least one module is on, whether or not
        // current flows. now_ is still the start of the step here, as advance_to moves it
        // afterwards.
        const bool running = linked && any_on;
        if (running && !ch.running) ch.run_start = now_;
        if (!running && ch.running) ch.run_end = now_;
        ch.running = running;
    }
}

double SimCabinet::reported_voltage(const Device& m) const {
    const Channel& ch = channels_[static_cast<size_t>(m.channel)];
    // While connected, a module measures the battery, or the voltage held for the channel.
    // Disconnected, it sees only its own output: its set voltage when on, else 0.
    if (connected(m.channel)) return ch.v_override.value_or(ch.voltage);
    return m.on ? m.v_set : 0.0;
}

double SimCabinet::reported_current(const Device& m) const {
    const Channel& ch = channels_[static_cast<size_t>(m.channel)];
    // The held current is shared equally among the channel's modules, including those switched
    // off: 60 A over four modules reads 15 A each.
    if (ch.i_override) return *ch.i_override / static_cast<double>(ch.modules.size());
    return m.current;
}

float SimCabinet::frame_voltage(const Device& m) const {
    // A value set for the single module wins over the channel's override, which wins over the
    // simulated value. frame_current follows the same order.
    return m.report_v.value_or(static_cast<float>(reported_voltage(m)));
}

float SimCabinet::frame_current(const Device& m) const {
    return m.report_a.value_or(static_cast<float>(reported_current(m)));
}

float SimCabinet::frame_capacity(const Device& m) const {
    return m.report_ah.value_or(static_cast<float>(m.capacity_ah));
}

// Encodes the device's present state in its own layout, little-endian; bytes not written here stay
// zero.
std::vector<unsigned char> SimCabinet::frame_of(const Device& d) const {
    std::vector<unsigned char> f;
    // Status bits come from the real output, not from overridden readings. Constant voltage means
    // on and drawing less than the limit; the small tolerance keeps rounding from flagging a
    // module that sits at its limit.
    auto module_status = [&](const Device& m) {
        uint8_t s = 0;
        if (m.on) s |= kStatusOn;
        if (m.on && m.current < m.i_limit * (1.0 - 1e-6)) s |= kStatusConstantVoltage;
        return s;
    };
    switch (d.kind) {
        case Kind::Relay:
            f.assign(kRelayFrame, 0);
            write_u16_le(&f[4], word_);
            break;
        case Kind::Group: {
            const Channel& ch = channels_[static_cast<size_t>(d.channel)];
            const double v = ch.v_override.value_or(ch.voltage);
            const double i = ch.i_override.value_or(ch.current);
            f.assign(kGroupFrame, 0);
            // Undoes the ratio before scaling: 52.8 V with ratio 10 is sent as 528. A ratio of 0
            // or less sends 0 and avoids the division.
            write_u16_le(&f[4], ch.vol_ratio > 0 ? raw_u16(v / ch.vol_ratio, 100.0) : 0);
            write_u16_le(&f[6], ch.cur_ratio > 0 ? raw_u16(i / ch.cur_ratio, 1000.0) : 0);
            break;
        }
        case Kind::Fsb:
            f.assign(kFsbFrame, 0);
            write_f32_le(&f[4], frame_voltage(d));
            write_f32_le(&f[12], frame_current(d));
            write_f32_le(&f[16], frame_capacity(d));
            f[20] = module_status(d);
            break;
        // Each Yfy module sends the table of all Yfy modules in its channel. Three blocks of 16
        // floats start at 8, 72 and 136 and end at 200, where one status byte per module follows.
        case Kind::Yfy: {
            const Channel& ch = channels_[static_cast<size_t>(d.channel)];
            std::vector<const Device*> group;
            for (size_t i : ch.modules)
                if (devices_[i].kind == Kind::Yfy) group.push_back(&devices_[i]);
            f.assign(kYfyTable + group.size(), 0);
            for (const Device* m : group) {
                const int e = m->module;
                // Entries are placed by module number; one beyond 15 would spill into the next
                // block.
                if (e >= kYfyEntries) continue;
                write_f32_le(&f[static_cast<size_t>(8 + 4 * e)], frame_voltage(*m));
                write_f32_le(&f[static_cast<size_t>(72 + 4 * e)], frame_current(*m));
                write_f32_le(&f[static_cast<size_t>(136 + 4 * e)], frame_capacity(*m));
                // There are as many status bytes as Yfy modules, but they are indexed by module
                // number. With modules 0 and 3 the frame has 202 bytes, and the check keeps module
                // 3 from writing past its end.
                if (kYfyTable + static_cast<size_t>(e) < f.size())
                    f[kYfyTable + static_cast<size_t>(e)] = module_status(*m);
            }
            break;
        }
    }
    return f;
}

// Returns at most one frame per device and call, stamped with the time it was due and sorted by
// that time.
std::vector<Frame> SimCabinet::due_frames(double t) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Frame> out;
    for (auto& d : devices_) {
        if (d.next_due > t) continue;
        const double due = d.next_due;
        d.next_due += period_;
        // With a period of 1 s, a frame due at 2.0 and collected at 5.3 is sent once, and the next
        // falls due at 6.3.
        if (d.next_due <= t) d.next_due = t + period_;  // no bursts after a stall
        // Comes after the schedule is moved on, so a silenced device resumes at its next turn
        // without a backlog. Its frames are not counted in frames_sent_ either.
        if (d.faults.silent) continue;
        out.push_back(Frame{due, d.id, frame_of(d)});
    }
    std::sort(out.begin(), out.end(), [](const Frame& a, const Frame& b) { return a.time < b.time; });
    frames_sent_ += out.size();
    return out;
}

std::optional<uint32_t> SimCabinet::relay_id() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!relay_) return std::nullopt;
    return devices_[*relay_].id;
}

// Channels count from 0 here, as do modules in module_id; the names that name_of gives count from
// 1.
std::optional<uint32_t> SimCabinet::group_id(int channel) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& d : devices_)
        if (d.kind == Kind::Group && d.channel == channel) return d.id;
    return std::nullopt;
}

std::optional<uint32_t> SimCabinet::module_id(int channel, int module) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& d : devices_)
        if (is_module(d.kind) && d.channel == channel && d.module == module) return d.id;
    return std::nullopt;
}

bool SimCabinet::has_device(uint32_t data_id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return find(data_id) != nullptr;
}

std::string SimCabinet::name_of(const Device& d) const {
    switch (d.kind) {
        case Kind::Relay:
            return "relay";
        case Kind::Group:
            return "group" + std::to_string(d.channel + 1);
        case Kind::Fsb:
        case Kind::Yfy:
            return "ch" + std::to_string(d.channel + 1) + ".m" + std::to_string(d.module + 1);
    }
    return std::to_string(d.id);
}

std::string SimCabinet::device_name(uint32_t data_id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Device* d = find(data_id);
    return d ? name_of(*d) : std::to_string(data_id);
}

// Silence stops the frames only: the device still carries out commands and delivers current. An
// unknown id is ignored.
void SimCabinet::set_silent(uint32_t data_id, bool silent) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (Device* d = find(data_id)) d->faults.silent = silent;
}

// Refusals add up until accept clears them, but a device has one result for all of them: the
// latest call sets the answer for codes refused earlier too.
void SimCabinet::refuse(uint32_t data_id, std::optional<int> code, int result) {
    std::lock_guard<std::mutex> lock(mutex_);
    Device* d = find(data_id);
    if (!d) return;
    if (code)
        d->faults.refused.insert(*code);
    else
        d->faults.refuse_all = true;
    d->faults.result = result;
}

// Ends refusals but not silence, which set_silent controls.
void SimCabinet::accept(uint32_t data_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    Device* d = find(data_id);
    if (!d) return;
    d->faults.refuse_all = false;
    d->faults.refused.clear();
}

void SimCabinet::set_sensor_silent(bool silent) {
    std::lock_guard<std::mutex> lock(mutex_);
    sensor_silent_ = silent;
}

bool SimCabinet::sensor_silent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sensor_silent_;
}

// Takes effect in the battery from the next physics step.
void SimCabinet::set_ambient(double celsius) {
    std::lock_guard<std::mutex> lock(mutex_);
    ambient_ = celsius;
}

double SimCabinet::ambient() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ambient_;
}

double SimCabinet::humidity() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return humidity_;
}

// Changes the reported voltage while the battery goes on charging as simulated. A channel out of
// range throws std::out_of_range.
void SimCabinet::override_voltage(int channel, double volts) {
    std::lock_guard<std::mutex> lock(mutex_);
    channels_.at(static_cast<size_t>(channel)).v_override = volts;
}

void SimCabinet::override_current(int channel, double amperes) {
    std::lock_guard<std::mutex> lock(mutex_);
    channels_.at(static_cast<size_t>(channel)).i_override = amperes;
}

void SimCabinet::override_module(uint32_t data_id, Reading reading, float value) {
    std::lock_guard<std::mutex> lock(mutex_);
    Device* d = find(data_id);
    if (!d || !is_module(d->kind)) return;
    std::optional<float>& field = reading == Reading::Voltage   ? d->report_v
                                  : reading == Reading::Current ? d->report_a
                                                                : d->report_ah;
    field = value;
}

// Drops the channel's held values and its modules' individual readings; silence and refusals stay.
void SimCabinet::clear_overrides(int channel) {
    std::lock_guard<std::mutex> lock(mutex_);
    Channel& ch = channels_.at(static_cast<size_t>(channel));
    ch.v_override.reset();
    ch.i_override.reset();
    for (size_t i : ch.modules) {
        Device& d = devices_[i];
        d.report_v.reset();
        d.report_a.reset();
        d.report_ah.reset();
    }
}

// The channel's stored terminal voltage follows at the next physics step.
void SimCabinet::set_soc(int channel, double soc) {
    std::lock_guard<std::mutex> lock(mutex_);
    channels_.at(static_cast<size_t>(channel)).battery.set_soc(soc);
}

// Saves what restore reads back: relay word, module settings and counters, state of charge and the
// channels' Yfy settings. Overrides, faults, temperatures and run times are left out.
std::string SimCabinet::state() const {
    std::lock_guard<std::mutex> lock(mutex_);
    Json::Value root(Json::objectValue);
    root["relay"] = Json::UInt(word_);
    Json::Value modules(Json::arrayValue);
    for (const auto& d : devices_) {
        if (!is_module(d.kind)) continue;
        Json::Value m(Json::objectValue);
        m["data_id"] = Json::UInt(d.id);
        m["on"] = d.on;
        m["v_set"] = d.v_set;
        m["i_limit"] = d.i_limit;
        m["capacity_ah"] = d.capacity_ah;
        m["mode"] = d.mode;
        modules.append(m);
    }
    root["modules"] = modules;
    Json::Value channels(Json::arrayValue);
    for (const auto& ch : channels_) {
        Json::Value c(Json::objectValue);
        c["soc"] = ch.battery.soc();
        c["yfy_on"] = ch.yfy_on;
        c["yfy_volts"] = ch.yfy_volts;
        c["yfy_amps"] = ch.yfy_amps;
        channels.append(c);
    }
    root["channels"] = channels;
    Json::StreamWriterBuilder w;
    // An empty indentation keeps the whole state on one line.
    w["indentation"] = "";
    return Json::writeString(w, root) + "\n";
}

void SimCabinet::restore(const std::string& state) {
    Json::Value root;
    if (!parse_object(state, root) || !root["modules"].isArray() || !root["channels"].isArray())
        throw std::runtime_error("not a state of the cabinet's devices");
    std::lock_guard<std::mutex> lock(mutex_);
    try {
        restore_locked(root);
    } catch (const Json::Exception& e) {
        // Wrongly typed values inside well-formed JSON surface as jsoncpp exceptions; callers thus
        // see one exception type for a bad state.
        throw std::runtime_error(std::string("not a state of the cabinet's devices: ") + e.what());
    }
}

void SimCabinet::restore_locked(const Json::Value& root) {
    if (const auto word = member_uint(root, "relay", 0xFFFF)) word_ = static_cast<uint16_t>(*word);
    for (const auto& m : root["modules"]) {
        const auto id = member_uint(m, "data_id", 0xFFFFFFFFu);
        // Modules are matched by data id, so entries for devices no longer configured are skipped
        // and modules without an entry keep their present settings.
        Device* d = id ? find(*id) : nullptr;
        if (!d || !is_module(d->kind)) continue;
        d->on = m["on"].asBool();
        d->v_set = m["v_set"].asDouble();
        d->i_limit = m["i_limit"].asDouble();
        d->capacity_ah = m["capacity_ah"].asDouble();
        d->mode = m["mode"].asInt();
    }
    const Json::Value& list = root["channels"];
    // Channels are matched by position; surplus entries on either side are ignored.
    for (Json::ArrayIndex c = 0; c < list.size() && c < channels_.size(); ++c) {
        Channel& ch = channels_[c];
        ch.battery.set_soc(list[c]["soc"].asDouble());
        // The channel's copy is needed besides the modules' values: the next Yfy command runs
        // apply_yfy, which overwrites the modules from it.
        ch.yfy_on = list[c]["yfy_on"].asBool();
        ch.yfy_volts = list[c]["yfy_volts"].asDouble();
        ch.yfy_amps = list[c]["yfy_amps"].asDouble();
        ch.voltage = ch.battery.ocv();
    }
}

// Gathers a consistent snapshot under one lock. Voltage and current include overrides, whereas the
// capacity is the charge really counted, not a module's overridden reading.
ChannelView SimCabinet::channel(int channel) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Channel& ch = channels_.at(static_cast<size_t>(channel));
    ChannelView v;
    v.channel = channel;
    v.modules = static_cast<int>(ch.modules.size());
    v.connected = connected(channel);
    v.voltage = ch.v_override.value_or(ch.voltage);
    v.soc = ch.battery.soc();
    v.temperature = ch.battery.temperature();
    v.current_limited = ch.limited;
    for (size_t i : ch.modules) {
        const Device& d = devices_[i];
        v.current += frame_current(d);
        v.capacity_ah += d.capacity_ah;
        if (d.on) {
            v.output_on = true;
            // Of the modules that are on, the highest set voltage is shown, but their current
            // limits are summed.
            v.v_set = std::max(v.v_set, d.v_set);
            v.i_set += d.i_limit;
        }
    }
    // Grows while the channel runs and then stays at the last run's length: a run from 10 s to 70
    // s keeps showing 60. A negative run_start means there has been no run.
    if (ch.run_start >= 0.0) v.run_elapsed = (ch.running ? now_ : ch.run_end) - ch.run_start;

    auto note_faults = [&](const Device& d) {
        if (d.faults.silent) v.notes.push_back(name_of(d) + " silent");
        if (d.faults.refuse_all) v.notes.push_back(name_of(d) + " refuses");
        for (int code : d.faults.refused) v.notes.push_back(name_of(d) + " refuses " + std::to_string(code));
        const std::pair<const char*, const std::optional<float>*> reports[] = {
            {"voltage", &d.report_v}, {"current", &d.report_a}, {"capacity", &d.report_ah}};
        for (const auto& r : reports) {
            if (!*r.second) continue;
            char value[32];
            // This format also prints nan and inf, which an override may hold.
            std::snprintf(value, sizeof value, "%g", static_cast<double>(**r.second));
            v.notes.push_back(name_of(d) + " reports " + r.first + " " + value);
        }
    };
    // The channels share the relay, so its faults are noted in each channel's view.
    if (relay_) note_faults(devices_[*relay_]);
    for (const auto& d : devices_)
        if (d.kind != Kind::Relay && d.channel == channel) note_faults(d);
    char buf[48];
    if (ch.v_override) {
        std::snprintf(buf, sizeof buf, "voltage held at %.1f V", *ch.v_override);
        v.notes.emplace_back(buf);
    }
    if (ch.i_override) {
        std::snprintf(buf, sizeof buf, "current held at %.1f A", *ch.i_override);
        v.notes.emplace_back(buf);
    }
    return v;
}

uint16_t SimCabinet::relay_word() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return word_;
}

uint64_t SimCabinet::frames_sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_sent_;
}

}  // namespace sim
