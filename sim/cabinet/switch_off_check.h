// The check every scenario gets, whatever its steps: a channel that is not charging has its
// relay open and its modules off, or it shows its alert and its switch-off is being retried.
//
// The plug-in's view of a channel comes from the display records the panel receives (the
// channel's latest record: its state word and alert); the devices' view from the simulated
// cabinet; the retries from the journal of device commands. While the latest record says a
// channel is not charging (idle, stopped or fault), its relay closed or a module on is
// allowed for kSwitchOffTime: the off sequence takes about a second (the relay's pulse
// second), and a start switches the devices on before its record says charging; the rest
// is for the display period, the simulator's tick and a busy machine. Longer than that only
// while the records show the alert (a record within the last kAlertGap: the operator's
// acknowledgement takes it down until the next failed attempt raises it again, and a relay
// board that refuses holds an attempt for 4 s: three tries a second apart, then the pulse
// second; each other channel whose relay waits for the board adds an attempt to that) and a
// switch-off command (a module's power-off, a
// relay word with the channel's pulse bit up, which only its off sequence raises) went to
// the channel within the last kRetryWindow; a lock of one of its modules that the host
// refused counts as such a command (the command it locks for is never sent: another lock of
// the module follows it with no command between). Records come every half second while the
// channel is shown or alerting; when they have stopped for kRecordsStale the check does not
// judge the channel (its latest record may be older than its present state).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "journal_io.h"
#include "sim_cabinet.h"

namespace sim {

class SwitchOffCheck {
public:
    static constexpr double kSwitchOffTime = 5.0;  // s
    static constexpr double kRetryWindow = 5.0;    // s
    static constexpr double kRecordsStale = 3.0;   // s
    static constexpr double kAlertGap = 6.0;       // s
    static constexpr double kRelayAttempt = 4.0;   // s: one refused opening of a relay

    explicit SwitchOffCheck(const SimCabinet& cabinet);

    // A display record of the channel (index 0..2) the panel received at time t.
    void record(double t, int channel, uint16_t state, uint16_t alert);
    // The journal as it stands at time t; entries already seen are skipped.
    void journal(double t, const std::vector<JournalEntry>& entries);
    // The rule at time t: what is wrong, or nothing. Called at every step of the run.
    std::optional<std::string> check(double t);
    // Whether a channel is still within its switch-off time with devices on (a scenario
    // whose steps are done waits for that before it passes).
    bool settling(double t) const;

private:
    struct Channel {
        std::optional<double> recorded;  // when the latest record came
        uint16_t state = 0;
        std::optional<double> alerted;                // the latest record with the alert came
        std::optional<double> on_while_not_charging;  // since when the devices are on meanwhile
        std::optional<double> last_switch_off;        // a switch-off command went out
    };
    // The channels (a bit each) whose switch-off a journal entry commands.
    unsigned switches_off(const JournalEntry& e) const;
    bool devices_on(int channel) const;

    // How long the channel may show no alert while its switch-off is retried: longer while
    // other channels' relays wait for the relay board too.
    double alert_gap(int channel) const;

    // The channel of a module, or -1.
    int channel_of_module(uint32_t data_id) const;

    const SimCabinet& cabinet_;
    std::array<Channel, kChannels> channels_;
    size_t seen_ = 0;
    std::set<uint32_t> locked_;  // modules whose latest lock no command has followed yet
};

}  // namespace sim
