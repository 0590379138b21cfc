/*
 * Checks that a channel which is neither charging nor paused gets switched off, or else that the
 * alert is raised and the switch-off retried. record keeps each channel's latest state and alert,
 * journal the time of its last switch-off attempt, and check weighs both against what the
 * cabinet's devices do. check also runs the timer that settling reads, so feed record and journal
 * first, then call check, then settling.
 */
#include "switch_off_check.h"

#include <json/json.h>

#include <cstdio>
#include <memory>

namespace sim {
namespace {

constexpr uint16_t kCharging = 1, kPaused = 2;
constexpr int kRelayCode = 310, kYfyPower = 53, kFsbPower = 58;
constexpr int kModulesPerChannel = 5;
const char* const kStateWords[] = {"idle", "charging", "paused", "stopped", "fault"};

std::string state_word(uint16_t state) {
    return state < sizeof kStateWords / sizeof kStateWords[0] ? kStateWords[state]
                                                              : "in state " + std::to_string(state);
}

std::string seconds_text(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f s", s);
    return buf;
}

}  // namespace

SwitchOffCheck::SwitchOffCheck(const SimCabinet& cabinet) : cabinet_(cabinet) {}

// An alert other than 1 leaves the last alert's time in place, because check asks how long ago it
// came.
void SwitchOffCheck::record(double t, int channel, uint16_t state, uint16_t alert) {
    if (channel < 0 || channel >= kChannels) return;
    Channel& c = channels_[static_cast<size_t>(channel)];
    c.recorded = t;
    c.state = state;
    if (alert == 1) c.alerted = t;
}

// Returns a mask with bit c set for channel index c, or 0 for an entry that switches nothing off.
unsigned SwitchOffCheck::switches_off(const JournalEntry& e) const {
    if (e.kind != JournalEntry::Send) return 0;
    if (e.code == kRelayCode && cabinet_.relay_id() && e.data_id == *cabinet_.relay_id()) {
        Json::Value v;
        Json::CharReaderBuilder builder;
        std::string errors;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        // isObject must come before v["SetValue"], which fails on an array or a number. A missing
        // SetValue reads as null and is not a UInt.
        if (!reader->parse(e.payload.data(), e.payload.data() + e.payload.size(), &v, &errors) || !v.isObject() ||
            !v["SetValue"].isUInt())
            return 0;
        // The pulse bits: the first step of an off sequence. One word carries the off sequences
        // of every channel whose relay is being opened at the time.
        const unsigned word = v["SetValue"].asUInt();
        unsigned channels = 0;
        // Channel c has its pulse bit at 2 + 2c: word 0x14 has bits 2 and 4 set and gives mask 3,
        // channels 0 and 1.
        for (int c = 0; c < kChannels; ++c)
            if ((word >> (2 + 2 * c)) & 1u) channels |= 1u << c;
        return channels;
    }
    // The explicit length 2 keeps the zero byte, at which a plain literal would end. Off is 0 for
    // one kind of module and 1 for the other.
    const bool yfy_off = e.code == kYfyPower && e.payload == std::string("\x00\x00", 2);
    const bool fsb_off = e.code == kFsbPower && e.payload == std::string("\x01\x00", 2);
    if (!yfy_off && !fsb_off) return 0;
    const int c = channel_of_module(e.data_id);
    return c < 0 ? 0 : 1u << c;
}

int SwitchOffCheck::channel_of_module(uint32_t data_id) const {
    for (int c = 0; c < kChannels; ++c)
        for (int m = 0; m < kModulesPerChannel; ++m)
            if (cabinet_.module_id(c, m) == data_id) return c;
    return -1;
}

// Expects the whole journal at each call, grown only at its end: seen_ marks how far it was read,
// so an entry counts once. A switch-off gets the time t of the call.
void SwitchOffCheck::journal(double t, const std::vector<JournalEntry>& entries) {
    for (; seen_ < entries.size(); ++seen_) {
        const JournalEntry& e = entries[seen_];
        unsigned channels = switches_off(e);
        if (e.kind == JournalEntry::Lock && e.flag == 1) {
            // A lock again with no command since: the host refused the one before.
            const int c = channel_of_module(e.data_id);
            // insert reports false when the id is already there: in Lock, Lock the second counts
            // as an attempt, while in Lock, Send, Lock it does not, because the Send took the id
            // out.
            if (!locked_.insert(e.data_id).second && c >= 0) channels |= 1u << c;
        } else if (e.kind != JournalEntry::Event) {
            locked_.erase(e.data_id);
        }
        for (int c = 0; c < kChannels; ++c)
            if (channels & (1u << c)) channels_[static_cast<size_t>(c)].last_switch_off = t;
    }
}

bool SwitchOffCheck::devices_on(int channel) const {
    const ChannelView v = cabinet_.channel(channel);
    return v.connected || v.output_on;
}

// Returns at the first channel that fails and leaves the timers of later channels as they were.
// Past kSwitchOffTime a channel is excused only while both its alert and its last switch-off
// attempt are recent.
std::optional<std::string> SwitchOffCheck::check(double t) {
    for (int i = 0; i < kChannels; ++i) {
        Channel& c = channels_[static_cast<size_t>(i)];
        const bool judged = c.recorded && t - *c.recorded <= kRecordsStale;
        if (!judged || c.state == kCharging || c.state == kPaused || !devices_on(i)) {
            c.on_while_not_charging.reset();
            continue;
        }
        // The time runs from the first check that finds the channel on, not from the moment it
        // should have gone off.
        if (!c.on_while_not_charging) c.on_while_not_charging = t;
        if (t - *c.on_while_not_charging <= kSwitchOffTime) continue;
        const bool retried = c.last_switch_off && t - *c.last_switch_off <= kRetryWindow;
        const bool alerting = c.alerted && t - *c.alerted <= alert_gap(i);
        if (alerting && retried) continue;
        const ChannelView v = cabinet_.channel(i);
        std::string devices = v.connected && v.output_on ? "its relay is closed and its modules are on"
                              : v.connected              ? "its relay is closed"
                                                         : "its modules are on";
        std::string why = !alerting ? "without the alert"
                          : c.last_switch_off
                              ? "and no switch-off command went to it for " + seconds_text(t - *c.last_switch_off)
                              : "and no switch-off command went to it";
        return "ch" + std::to_string(i + 1) + " is " + state_word(c.state) + " but " + devices + " for " +
               seconds_text(t - *c.on_while_not_charging) + ", " + why;
    }
    return std::nullopt;
}

// With two other channels waiting, the gap is kAlertGap plus twice kRelayAttempt.
double SwitchOffCheck::alert_gap(int channel) const {
    // The relay board takes one channel's opening at a time: while others wait their turn
    // too, this channel's next failed attempt, and the alert it raises, come later.
    if (!cabinet_.channel(channel).connected) return kAlertGap;
    int waiting = 0;
    for (int i = 0; i < kChannels; ++i) {
        const Channel& c = channels_[static_cast<size_t>(i)];
        if (i != channel && c.recorded && c.state != kCharging && c.state != kPaused && cabinet_.channel(i).connected)
            ++waiting;
    }
    return kAlertGap + kRelayAttempt * waiting;
}

// True while a channel is still within its time to switch off. The devices are asked again, as
// they may have gone off since check set the timer.
bool SwitchOffCheck::settling(double t) const {
    for (int i = 0; i < kChannels; ++i) {
        const Channel& c = channels_[static_cast<size_t>(i)];
        if (c.on_while_not_charging && t - *c.on_while_not_charging <= kSwitchOffTime && devices_on(i)) return true;
    }
    return false;
}

}  // namespace sim
