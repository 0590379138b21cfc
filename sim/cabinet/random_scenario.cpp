#include "random_scenario.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <random>
#include <sstream>
#include <vector>

#include "cabinet_config.h"

namespace sim {
namespace {

// Numbers drawn from the seed. std::mt19937's output is fixed by the standard; the
// distributions of <random> are not, so the few needed here are made of it directly.
class Rng {
public:
    explicit Rng(uint32_t seed) : engine_(seed) {}
    uint32_t below(size_t n) { return static_cast<uint32_t>((static_cast<uint64_t>(engine_()) * n) >> 32); }
    bool chance(int percent) { return below(100) < static_cast<uint32_t>(percent); }
    // lo..hi in half seconds.
    double seconds(double lo, double hi) { return lo + 0.5 * below(static_cast<size_t>((hi - lo) * 2.0 + 0.5) + 1); }
    template <class T>
    const T& pick(const std::vector<T>& v) {
        return v[below(v.size())];
    }

private:
    std::mt19937 engine_;
};

// A moment of the scenario: the time its steps take at least to reach it (least), how much
// later a busy machine may bring it at most (slack), and a fixed time after that (offset: a
// hold's end). Along the steps least and slack only grow.
struct Moment {
    double least = 0.0;
    double slack = 0.0;
    double offset = 0.0;
};

// The shortest and the longest real time from a to b; negative when b comes first.
struct Span {
    double lo = 0.0, hi = 0.0;
};
Span between(const Moment& a, const Moment& b) {
    Span s;
    if (b.least > a.least || (b.least == a.least && b.slack >= a.slack))
        s = {b.least - a.least, b.least - a.least + b.slack - a.slack};
    else
        s = {-(a.least - b.least + a.slack - b.slack), -(a.least - b.least)};
    s.lo += b.offset - a.offset;
    s.hi += b.offset - a.offset;
    return s;
}

// What the steps cost: the least time and the slack a busy machine may add.
constexpr double kWaitSlack = 0.3;  // a poll of the scenario runner, and the machine's delay
constexpr double kStepSlack = 0.05;
constexpr double kStartLeast = 2.0, kStartSlack = 6.0;  // four touches with the pages between
constexpr double kStopLeast = 1.0, kStopSlack = 5.0;
constexpr double kPromptLeast = 0.5, kPromptSlack = 1.5;
constexpr double kAnswerSlack = 4.0;  // a popup or state a step waits for
// A run's start takes effect at most this long before its popup is seen.
constexpr double kStartBeforePopup = 2.0;

// The plug-in: limits are looked at from 20 s after the start, the data time-out is 60 s (a
// source is stale once it is more than 60 whole seconds old, looked at once a second), a
// one-minute template ends its run after 60 s. A device reports about once a second.
constexpr double kSettle = 20.0;
constexpr double kTimeoutLo = 59.9, kTimeoutHi = 62.2;
constexpr double kTimeLimitLo = 60.0 - kStartBeforePopup, kTimeLimitHi = 61.5;
constexpr double kFrame = 1.5;  // from a change of what a device reports until the plug-in has it
// A refusal that was taken back leaves retries for this long; a start after anything that
// refuses starts waits this long.
constexpr double kRetriesHold = 4.0;
constexpr double kStartClear = 3.0;

// Silences: a short one ends before the data time-out can act, a long one lasts beyond it.
constexpr double kShortSilenceMost = 40.0;
constexpr double kLongSilenceLeast = 66.0;
// A current reported while a channel does not charge is switched off after the data
// time-out, which would be a fault of its own on a channel the operator stopped.
constexpr double kCurrentMost = 30.0;

struct ChannelLayout {
    bool fsb = false;
    int modules = 1;
    int current_a = 10;
};

enum class Trip {
    None,
    Limit,    // a reading beyond a protection limit: trips a settled run
    AtOnce,   // a reading that is no number: a device fault of a charging run at once
    TimeOut,  // a silence: a device fault of a charging run after the data time-out
};

struct Hazard {
    std::string slot;                  // one hazard per slot at a time
    std::string begin_step, end_step;  // no end step: it ends by itself (a hold)
    std::string what;                  // for the comments
    Moment begin;
    std::optional<Moment> end;
    std::array<bool, kChannels> channels{};  // the channels it acts on
    Trip trip = Trip::None;
    int code = 0;                              // the stop reason of a run it ends
    double delay_lo = 0.0, delay_hi = kFrame;  // from its begin until it acts
    double linger = kFrame;                    // it still acts this long after its end
    bool blocks_start = false, blocks_switch_off = false;
    // Where a reading comes from: it acts only while those devices report.
    enum class Via { Nothing, ChannelDevices, Sensor } via = Via::Nothing;
    // A silence of a group board or module of these channels, or of the sensor.
    std::array<bool, kChannels> silences{};
    bool silences_sensor = false;
    bool long_silence = false;
    double least_length = 3.0;  // not taken back before
    double most_length = 0.0;   // taken back by then; 0: no limit
};

struct Run {
    int channel = 0;
    int number = 1;  // of its channel's runs
    int template_no = 2;
    bool one_minute = false;
    Moment start;                // its start's popup was seen
    std::optional<Moment> stop;  // the operator's stop (its step's end)
};

std::string text(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

std::string chn(int c) { return "ch" + std::to_string(c + 1); }

class Generator {
public:
    explicit Generator(uint32_t seed) : seed_(seed), rng_(seed) {}

    RandomScenario make() {
        lay_out();
        header();
        wait(3.0);  // the plug-in's start-up: its switch-off of every channel

        std::vector<int> order = {0, 1, 2};
        for (int i = kChannels - 1; i > 0; --i) std::swap(order[i], order[rng_.below(static_cast<size_t>(i) + 1)]);
        const size_t started = 1 + rng_.below(kChannels);
        for (size_t i = 0; i < started; ++i) start(order[i]);

        phase_start_ = now_.least;
        phase_end_ = phase_start_ + rng_.seconds(25.0, 60.0);
        while (now_.least < phase_end_) {
            end_due();
            act();
            wait(rng_.seconds(1.0, 6.0));
        }
        clean_up();
        check_runs();

        RandomScenario r;
        r.seed = seed_;
        r.cabinet = cabinet();
        r.steps = out_.str();
        r.least_s = now_.least;
        return r;
    }

private:
    void lay_out() {
        for (auto& ch : layout_) {
            ch.fsb = rng_.chance(50);
            ch.modules = 1 + static_cast<int>(rng_.below(3));
            ch.current_a = rng_.chance(70) ? 10 : 25;
        }
        save_interval_ = rng_.pick(std::vector<int>{1, 2, 5});
        for (int c = 0; c < kChannels; ++c) soc_[static_cast<size_t>(c)] = 0.3 + 0.05 * rng_.below(7);
    }

    std::string module(int c, int m) const { return chn(c) + ".m" + std::to_string(m + 1); }
    const ChannelLayout& of(int c) const { return layout_[static_cast<size_t>(c)]; }

    void header() {
        out_ << "# A random cabinet scenario, seed " << seed_ << " (korvane-sim --random " << seed_ << ").\n";
        for (int c = 0; c < kChannels; ++c)
            out_ << "# " << chn(c) << ": " << of(c).modules << (of(c).fsb ? " FSB" : " YFY") << " module"
                 << (of(c).modules > 1 ? "s" : "") << ", templates 2 (float, " << of(c).current_a
                 << " A, until stopped) and 3 (float for one minute)\n";
        out_ << "# Protection current 40 A, protection voltage 60 V, group voltage 42..58 V, protection "
                "temperature 60 C,\n# samples every "
             << save_interval_ << " s. Each step's comment gives the least time to reach it.\n";
    }

    // Steps, and the time they take.
    void step(const std::string& line, double least, double slack, const std::string& note = std::string()) {
        flush_wait();
        now_.least += least;
        now_.slack += slack;
        out_ << line;
        if (!note.empty()) out_ << std::string(line.size() < 40 ? 40 - line.size() : 1, ' ') << "# " << note;
        out_ << "\n";
    }
    // Waits one after the other are one wait.
    void wait(double s) {
        if (waiting_ == 0.0) now_.slack += kWaitSlack;
        waiting_ += s;
        now_.least += s;
    }
    void flush_wait() {
        if (waiting_ > 0.0) out_ << "wait " << text(waiting_) << "\n";
        waiting_ = 0.0;
    }
    void comment(const std::string& line) {
        flush_wait();
        out_ << line;
    }
    std::string at() const { return "~" + text(static_cast<double>(static_cast<long>(now_.least))) + " s"; }

    // Whether a hazard that is or was laid may still act now on what starts or switches off
    // the channel (after its end for its lingering and for margin more).
    bool may_act_now(const Hazard& h, double margin) const {
        const std::optional<Moment> end = acting_end(h);
        if (!end) return true;
        return between(*end, now_).lo < h.linger + margin;
    }

    // Whether a silence hides what a hazard's reading comes from: on any of its channels, or
    // on the one given.
    static bool hides(const Hazard& s, const Hazard& h, int channel = -1) {
        if (h.via == Hazard::Via::Sensor) return s.silences_sensor;
        if (h.via != Hazard::Via::ChannelDevices) return false;
        for (int c = 0; c < kChannels; ++c)
            if ((channel < 0 ? h.channels[static_cast<size_t>(c)] : c == channel) && s.silences[static_cast<size_t>(c)])
                return true;
        return false;
    }

    // The plug-in keeps a silent device's last report: a reading taken back while its source
    // may be silent still acts until that silence ends (none while a silence is still laid).
    std::optional<Moment> acting_end(const Hazard& h) const {
        if (!h.end) return std::nullopt;
        Moment end = *h.end;
        for (const Hazard& s : hazards_) {
            if (!hides(s, h)) continue;
            if (between(*h.end, s.begin).lo > kFrame) continue;       // it began after the end was reported
            if (s.end && between(*s.end, *h.end).lo > 0.0) continue;  // it ended before
            if (!s.end) return std::nullopt;
            end = Moment{std::max(end.least, s.end->least), std::max(end.slack, s.end->slack),
                         std::max(end.offset, s.end->offset)};
        }
        return end;
    }

    bool can_start(int c) const {
        if (engaged_[static_cast<size_t>(c)]) return false;
        for (const Hazard& h : hazards_)
            if (h.blocks_start && h.channels[static_cast<size_t>(c)] && may_act_now(h, kStartClear)) return false;
        return true;
    }

    // A stop's outcome: idle when nothing refuses the channel's switch-off; in fault while
    // something surely does, when the channel surely still charges or is in fault from an
    // earlier refused stop (a channel that a trip may have stopped goes idle without a
    // command); not certain otherwise.
    enum class StopOutcome { Idle, Fault, Unsure };
    StopOutcome stop_outcome(int c) const {
        bool blocked = false, unsure = false;
        for (const Hazard& h : hazards_) {
            if (!h.blocks_switch_off || !h.channels[static_cast<size_t>(c)]) continue;
            if (!h.end)
                blocked = true;
            else if (may_act_now(h, kRetriesHold))
                unsure = true;
        }
        if (unsure) return StopOutcome::Unsure;
        if (!blocked) return StopOutcome::Idle;
        return refused_stop_[static_cast<size_t>(c)] || surely_charging(c) ? StopOutcome::Fault : StopOutcome::Unsure;
    }

    // Whether the channel's run surely still charges now: nothing may have ended it.
    bool surely_charging(int c) const {
        const int open = open_[static_cast<size_t>(c)];
        if (open < 0) return false;
        Run r = runs_[static_cast<size_t>(open)];
        if (r.stop) return false;
        r.stop = now_;
        if (r.one_minute && between(r.start, now_).hi + 1.0 > kTimeLimitLo) return false;
        for (const Hazard& h : hazards_)
            if (bearing(r, h).may) return false;
        return true;
    }

    // A hazard's end; one still laid ends long after now.
    Moment end_of(const Hazard& h) const {
        const std::optional<Moment> end = acting_end(h);
        return end ? *end : Moment{now_.least, now_.slack, 1000.0};
    }

    void start(int c) {
        Run r;
        r.channel = c;
        r.number = ++runs_of_[static_cast<size_t>(c)];
        r.one_minute = rng_.chance(25);
        r.template_no = r.one_minute ? 3 : 2;
        step("start " + chn(c) + " template " + std::to_string(r.template_no), kStartLeast, kStartSlack,
             at() + (r.one_minute ? ": for one minute" : ""));
        step("expect popup 通道" + std::to_string(c + 1) + "使用模板:" + std::to_string(r.template_no) +
                 "启动充电成功 within 15",
             0.0, kAnswerSlack);
        r.start = now_;
        runs_.push_back(r);
        open_[static_cast<size_t>(c)] = static_cast<int>(runs_.size()) - 1;
        engaged_[static_cast<size_t>(c)] = true;
    }

    // The operator's stop of an engaged channel whose outcome is certain.
    void stop(int c, StopOutcome outcome) {
        const int n = c + 1;
        const bool idle = outcome == StopOutcome::Idle;
        step("stop " + chn(c), kStopLeast, kStopSlack,
             at() + (idle ? "" : ": its switch-off is refused, the channel stays in fault"));
        int& open = open_[static_cast<size_t>(c)];
        if (open >= 0 && !runs_[static_cast<size_t>(open)].stop) runs_[static_cast<size_t>(open)].stop = now_;
        if (idle) {
            step("expect popup 通道" + std::to_string(n) + "手动停止充电成功 within 15", 0.0, kAnswerSlack);
            engaged_[static_cast<size_t>(c)] = false;
            refused_stop_[static_cast<size_t>(c)] = false;
            open = -1;
        } else {
            refused_stop_[static_cast<size_t>(c)] = true;
            step("expect state " + chn(c) + " fault within 10", 0.0, kAnswerSlack);
            wait(4.0);  // the stop is carried out before its refusal may end
        }
    }

    // Hazards.
    bool slot_taken(const std::string& slot) const {
        for (const Hazard& h : hazards_)
            if (h.slot == slot && may_act_now(h, 0.0)) return true;
        return false;
    }
    size_t active(const char* prefix = "") const {
        size_t n = 0;
        for (const Hazard& h : hazards_)
            if (!h.end && h.slot.compare(0, std::string(prefix).size(), prefix) == 0) ++n;
        return n;
    }

    void lay(Hazard h, const std::string& note) {
        h.begin = now_;
        step(h.begin_step, 0.0, kStepSlack, at() + ": " + note);
        hazards_.push_back(h);
        if (h.long_silence) phase_end_ = std::max(phase_end_, now_.least + kLongSilenceLeast + 2.0);
    }

    void take_back(Hazard& h) {
        step(h.end_step, 0.0, kStepSlack, at() + ": the end of " + h.what);
        h.end = now_;
    }

    // Takes back what must not last longer.
    void end_due() {
        for (Hazard& h : hazards_)
            if (!h.end && !h.end_step.empty() && h.most_length > 0.0 &&
                now_.least - h.begin.least >= h.most_length - 6.5)
                take_back(h);
        for (Hazard& h : hazards_)
            if (!h.end && h.end_step.empty() && between(h.begin, now_).lo >= h.least_length)
                h.end = Moment{h.begin.least, h.begin.slack, h.least_length};
    }

    void act() {
        const uint32_t roll = rng_.below(100);
        if (roll < 50) {
            if (active() < 3) begin_hazard();
        } else if (roll < 68) {
            std::vector<size_t> ending;
            for (size_t i = 0; i < hazards_.size(); ++i) {
                const Hazard& h = hazards_[i];
                if (!h.end && !h.end_step.empty() && between(h.begin, now_).lo >= h.least_length) ending.push_back(i);
            }
            if (!ending.empty()) take_back(hazards_[rng_.pick(ending)]);
        } else if (roll < 78) {
            std::vector<int> stoppable;
            for (int c = 0; c < kChannels; ++c)
                if (engaged_[static_cast<size_t>(c)] && stop_outcome(c) != StopOutcome::Unsure) stoppable.push_back(c);
            if (!stoppable.empty()) {
                const int c = rng_.pick(stoppable);
                stop(c, stop_outcome(c));
            }
        } else if (roll < 88) {
            std::vector<int> startable;
            for (int c = 0; c < kChannels; ++c)
                if (can_start(c) && now_.least < phase_end_ - 10.0) startable.push_back(c);
            if (!startable.empty()) start(rng_.pick(startable));
        } else if (roll < 92) {
            step("press prompt", kPromptLeast, kPromptSlack, at() + ": the alerts acknowledged");
        }
    }

    void begin_hazard() {
        // Mostly a channel that charges, where a fault has something to end.
        std::vector<int> engaged;
        for (int c = 0; c < kChannels; ++c)
            if (engaged_[static_cast<size_t>(c)]) engaged.push_back(c);
        const int c =
            !engaged.empty() && rng_.chance(80) ? rng_.pick(engaged) : static_cast<int>(rng_.below(kChannels));
        const int m = static_cast<int>(rng_.below(static_cast<size_t>(of(c).modules)));
        const uint32_t kind = rng_.below(12);
        if (kind < 5)
            reading(c, m);
        else if (kind < 7)
            silence(c, m);
        else if (kind < 9)
            refusal(c, m);
        else if (kind < 10)
            host(c, m);
        else if (kind < 11)
            ambient();
        else
            hold();
    }

    void reading(int c, int m) {
        Hazard h;
        h.slot = "read " + chn(c);
        if (slot_taken(h.slot)) return;
        h.channels[static_cast<size_t>(c)] = true;
        h.end_step = "clear " + chn(c);
        h.blocks_start = true;
        h.via = Hazard::Via::ChannelDevices;
        h.trip = Trip::Limit;
        std::string note;
        h.least_length = 4.0;
        const uint32_t kind = rng_.below(7);
        switch (kind) {
            case 0:
            case 1: {
                const bool high = kind == 0;
                const double v =
                    rng_.pick(high ? std::vector<double>{60.0, 61.5, 64.0} : std::vector<double>{30.0, 38.0, 41.5});
                h.begin_step = "set " + chn(c) + " voltage " + text(v);
                h.code = 11;
                h.what = text(v) + " V on " + chn(c);
                note = high ? "at or above the protection voltage" : "below the group's least voltage";
                break;
            }
            case 2: {
                const double a = rng_.pick(std::vector<double>{45.0, 52.0});
                h.begin_step = "set " + chn(c) + " current " + text(a);
                h.code = 12;
                h.most_length = kCurrentMost;
                h.what = text(a) + " A on " + chn(c);
                note = "above the protection current";
                break;
            }
            case 3:
                h.begin_step = "set " + module(c, m) + " current 45";
                h.code = 12;
                h.most_length = kCurrentMost;
                h.what = "45 A from " + module(c, m);
                note = "above the protection current";
                break;
            case 4:
                h.begin_step = "set " + module(c, m) + " capacity 150";
                h.code = 3;
                h.what = "150 Ah from " + module(c, m);
                note = "beyond the template's capacity";
                break;
            default: {
                const std::string reading = rng_.pick(std::vector<std::string>{"voltage", "current", "capacity"});
                const std::string value = rng_.pick(std::vector<std::string>{"nan", "inf", "-inf"});
                h.begin_step = "set " + module(c, m) + " " + reading + " " + value;
                h.trip = Trip::AtOnce;
                h.code = 13;
                h.what = "a " + reading + " " + value + " from " + module(c, m);
                note = "no number: a device fault at once";
                break;
            }
        }
        lay(h, h.what + ", " + note);
    }

    void silence(int c, int m) {
        if (active("silent") >= 2) return;
        Hazard h;
        std::string device;
        const uint32_t which = rng_.below(10);
        if (which < 4) {
            device = module(c, m);
            h.channels[static_cast<size_t>(c)] = h.silences[static_cast<size_t>(c)] = true;
        } else if (which < 7) {
            device = "group" + std::to_string(c + 1);
            h.channels[static_cast<size_t>(c)] = h.silences[static_cast<size_t>(c)] = true;
        } else if (which < 9) {
            device = "relay";
            h.channels = {true, true, true};
        } else {
            device = "sensor";
            h.channels = {true, true, true};
            h.silences_sensor = true;
        }
        h.slot = "silent " + device;
        if (slot_taken(h.slot)) return;
        h.begin_step = "silent " + device;
        h.end_step = "resume " + device;
        h.trip = Trip::TimeOut;
        h.code = 13;
        h.linger = 0.0;
        h.long_silence = rng_.chance(50) && now_.least - phase_start_ <= 20.0 && active("silent") == 0;
        if (h.long_silence) {
            h.least_length = kLongSilenceLeast;
            h.blocks_start = true;  // its source is stale once the time-out has passed
        } else {
            h.most_length = kShortSilenceMost;
        }
        h.what = "the silence of " + device;
        lay(h, device + " falls silent" +
                   (h.long_silence ? " beyond the data time-out" : ", for less than the data time-out"));
    }

    // What refusing a device's commands (one code, or all when code is 0) refuses: a start,
    // a switch-off, of which channels.
    void refused(Hazard& h, int c, int m, int code) const {
        if (c < 0) {  // the relay board: every channel's start and switch-off
            h.channels = {true, true, true};
            h.blocks_start = h.blocks_switch_off = true;
            return;
        }
        h.channels[static_cast<size_t>(c)] = true;
        if (!of(c).fsb) {
            // A YFY channel's modules are commanded through its first module: output (51)
            // at a start, power (53) at a start and a switch-off.
            if (m != 0) return;
            h.blocks_start = true;
            h.blocks_switch_off = code == 0 || code == 53;
            return;
        }
        // An FSB channel: the first module is set (50, 52) and switched on, the others off
        // (58) at a start; every module is switched off at a switch-off.
        const bool power = code == 0 || code == 58;
        h.blocks_start = power || m == 0;
        h.blocks_switch_off = power;
    }

    void refusal(int c, int m) {
        if (active("refuse") >= 2) return;
        Hazard h;
        const bool relay = rng_.chance(40);
        const std::string device = relay ? "relay" : module(c, m);
        h.slot = "refuse " + device;
        if (slot_taken(h.slot)) return;
        int code = 0;
        if (relay) {
            code = rng_.chance(50) ? 0 : 310;
        } else if (!rng_.chance(40)) {
            code = of(c).fsb ? rng_.pick(std::vector<int>{50, 52, 58, 58}) : rng_.pick(std::vector<int>{51, 53, 53});
        }
        refused(h, relay ? -1 : c, m, code);
        const bool result = rng_.chance(30);
        h.begin_step = "refuse " + device + (code ? " " + std::to_string(code) : "") + (result ? " result -2" : "");
        h.end_step = "accept " + device;
        h.linger = 0.0;
        h.what = "the refusal of " + device;
        lay(h, device + " refuses " + (code ? std::to_string(code) : std::string("every command")) +
                   (h.blocks_switch_off ? ": switch-offs fail"
                    : h.blocks_start    ? ": starts fail"
                                        : ": nothing uses it"));
    }

    void host(int c, int m) {
        Hazard h;
        h.slot = "host";
        if (slot_taken(h.slot)) return;
        const std::string how = rng_.chance(50) ? "throw" : "fail";
        const std::string result = how == "fail" && rng_.chance(50) ? " result -5" : "";
        const uint32_t kind = rng_.below(10);
        std::string call;
        if (kind < 5) {  // SendCommand
            const bool relay = rng_.chance(30);
            const std::string device = relay ? "relay" : module(c, m);
            refused(h, relay ? -1 : c, m, 0);
            call = "send " + device;
        } else if (kind < 8) {  // LockDevice: an FSB module's every command, a YFY group's power-off
            h.channels[static_cast<size_t>(c)] = true;
            if (of(c).fsb || m == 0) h.blocks_start = h.blocks_switch_off = true;
            call = "lock " + module(c, m) + (rng_.chance(50) ? " 1" : "");
        } else {  // ReportEvent: an FSB start reports its event, and goes on without it
            call = "event any";
        }
        h.begin_step = "host " + how + " " + call + result;
        h.end_step = "host ok";
        h.linger = 0.0;
        h.what = "the host's failing " + call.substr(0, call.find(' '));
        lay(h, "the host's " + call.substr(0, call.find(' ')) + " calls " + (how == "throw" ? "throw" : "fail") +
                   (h.blocks_switch_off ? ": switch-offs fail" : ": nothing is refused"));
    }

    void ambient() {
        Hazard h;
        h.slot = "ambient";
        if (slot_taken(h.slot)) return;
        const double celsius = rng_.pick(std::vector<double>{65.0, 72.0});
        h.begin_step = "set ambient " + text(celsius);
        h.end_step = "set ambient 25";
        h.channels = {true, true, true};
        h.trip = Trip::Limit;
        h.code = 8;
        h.via = Hazard::Via::Sensor;
        // The board sensor is read once a second and averaged over five readings.
        h.delay_lo = 2.0;
        h.delay_hi = 9.0;
        h.linger = 4.0;
        h.blocks_start = true;
        h.what = "the board's " + text(celsius) + " C";
        lay(h, "the board at " + text(celsius) + " C, above the protection temperature");
    }

    void hold() {
        Hazard h;
        h.slot = "hold";
        if (slot_taken(h.slot)) return;
        const double seconds = rng_.pick(std::vector<double>{1.0, 2.0, 3.0, 5.0, 8.0, 12.0});
        h.begin_step = "hold history " + text(seconds);
        h.least_length = seconds;
        h.linger = 0.0;
        h.channels = {true, true, true};
        h.blocks_start = true;  // the templates are in the history database
        h.what = "the hold";
        lay(h, "another connection holds the history database for " + text(seconds) + " s");
    }

    void clean_up() {
        comment("\n# Every fault taken back, every channel stopped.\n");
        for (Hazard& h : hazards_)
            if (!h.end && !h.end_step.empty()) take_back(h);
        double hold_left = 0.0;
        for (Hazard& h : hazards_)
            if (h.end_step.empty()) {
                if (!h.end) h.end = Moment{h.begin.least, h.begin.slack, h.least_length};
                hold_left = std::max(hold_left, between(now_, *h.end).hi);
            }
        wait(std::max(5.0, hold_left + 1.0));  // retries hold, the sensor's average settles
        step("press prompt", kPromptLeast, kPromptSlack);
        for (int c = 0; c < kChannels; ++c)
            if (engaged_[static_cast<size_t>(c)]) stop(c, StopOutcome::Idle);
        for (int c = 0; c < kChannels; ++c) step("expect " + chn(c) + " idle within 10", 0.0, kAnswerSlack);
    }

    // Whether a silence of the devices a hazard's reading comes from may fall into the time
    // the hazard acts.
    bool may_go_unreported(const Hazard& h, int c) const {
        for (const Hazard& s : hazards_) {
            if (!hides(s, h, c)) continue;
            if (between(h.begin, end_of(s)).hi > -kFrame && between(s.begin, end_of(h)).hi + h.linger > -kFrame)
                return true;
        }
        return false;
    }

    // How a hazard bears on a run: whether it may end it, whether it surely does.
    struct Bearing {
        bool may = false, surely = false;
    };
    Bearing bearing(const Run& r, const Hazard& h) const {
        if (h.trip == Trip::None || !h.channels[static_cast<size_t>(r.channel)]) return {};
        const Span x = between(r.start, h.begin);    // when it begins, from the run's start
        const Span e = between(r.start, end_of(h));  // when it is taken back
        const Span length = between(h.begin, end_of(h));
        // The run's end without a fault at the latest (from its start), and whether it surely
        // comes only after the fault has acted (acting: from the fault's begin).
        double last = 1e9;
        std::optional<Span> stop_from_start, stop_from_begin;
        if (r.stop) {
            stop_from_start = between(r.start, *r.stop);
            stop_from_begin = between(h.begin, *r.stop);
            last = stop_from_start->hi + 0.5;
        }
        if (r.one_minute) last = std::min(last, kTimeLimitHi);
        auto ends_after = [&](double acting, double settled) {
            // The operator's key is pressed half a second before the stop's step ends.
            const bool stop_later = !stop_from_begin || (stop_from_begin->lo - 0.6 > acting + 0.5 &&
                                                         stop_from_start->lo - 0.6 > settled + 0.5);
            const bool limit_later =
                !r.one_minute || (x.hi + acting + 0.5 < kTimeLimitLo && settled + 0.5 < kTimeLimitLo);
            return stop_later && limit_later;
        };
        const bool reported = !may_go_unreported(h, r.channel);
        Bearing b;
        switch (h.trip) {
            case Trip::Limit:
                // It acts from its delay after its begin until its lingering after its end; the
                // run trips once settled.
                b.may = std::max(x.lo + h.delay_lo, kSettle - kStartBeforePopup) < std::min(e.hi + h.linger, last);
                b.surely = reported && x.lo >= 0.0 && length.lo > h.delay_hi + 0.6 && e.lo > kSettle + 0.6 &&
                           ends_after(h.delay_hi, kSettle);
                break;
            case Trip::AtOnce:
                b.may = std::max(x.lo + h.delay_lo, -kStartBeforePopup) < std::min(e.hi + h.linger, last);
                b.surely = reported && x.lo >= 0.0 && length.lo > h.delay_hi + 0.6 && ends_after(h.delay_hi, 0.0);
                break;
            case Trip::TimeOut:
                // A fault when the time-out passes while it is still silent and the run charges.
                b.may = length.hi > kTimeoutLo &&
                        std::max(x.lo + kTimeoutLo, -kStartBeforePopup) < std::min(x.hi + kTimeoutHi, last);
                b.surely = length.lo > kTimeoutHi + 0.3 && x.lo >= 0.0 && ends_after(kTimeoutHi + 0.3, 0.0);
                break;
            case Trip::None:
                break;
        }
        return b;
    }

    void check_runs() {
        comment(
            "\n# The stored runs: a run that a fault surely ended has its stop reason, one that a fault\n"
            "# may have ended has it or 0, one that only the operator or its time limit ended 0.\n");
        for (int c = 0; c < kChannels; ++c) {
            std::string stops;
            for (const Run& r : runs_) {
                if (r.channel != c) continue;
                std::vector<int> may;
                bool surely = false;
                std::string why;
                for (const Hazard& h : hazards_) {
                    const Bearing b = bearing(r, h);
                    if (!b.may) continue;
                    if (std::find(may.begin(), may.end(), h.code) == may.end()) may.push_back(h.code);
                    surely = surely || b.surely;
                    why += std::string(why.empty() ? "" : ", ") + h.what + (b.surely ? " surely " : " may ") +
                           std::to_string(h.code);
                }
                if (!surely) may.push_back(0);
                std::sort(may.begin(), may.end());
                std::string codes;
                for (int code : may) codes += (codes.empty() ? "" : "|") + std::to_string(code);
                stops += " " + codes;
                flush_wait();
                out_ << "# " << chn(c) << " run " << r.number << ", from ~" << text(std::floor(r.start.least))
                     << " s: " << (why.empty() ? "no fault acts on it" : why)
                     << (r.stop ? "; stopped ~" + text(std::floor(r.stop->least)) + " s" : "")
                     << (r.one_minute ? "; one minute" : "") << "\n";
            }
            step("expect stops " + chn(c) + stops + " within 30", 0.0, kAnswerSlack);
        }
    }

    std::string cabinet() const {
        std::ostringstream j;
        j << "{\n  \"devices\": [\n"
          << "    {\"data_id\": 1001, \"name\": \"relay board\", \"model\": \"wmbkd\", \"extra_para\": {}}";
        for (int c = 0; c < kChannels; ++c)
            j << ",\n    {\"data_id\": " << 1002 + c << ", \"name\": \"group " << c + 1
              << "\", \"model\": \"wmbvolcur\", \"extra_para\": {\"addr\": \"" << c + 2
              << "\", \"param1\": \"1\", \"param2\": \"1\", \"param3\": \"0\"}}";
        int addr = 1;
        for (int c = 0; c < kChannels; ++c)
            for (int m = 0; m < of(c).modules; ++m)
                j << ",\n    {\"data_id\": " << 1101 + 100 * c + m << ", \"name\": \"channel " << c + 1 << " module "
                  << m + 1 << "\", \"model\": \"" << (of(c).fsb ? "wmbcharger2" : "wmbchargeryfy")
                  << "\", \"extra_para\": {\"addr\": \"" << addr++ << "\", \"param1\": \"40\", \"param2\": \"1\", "
                  << "\"param3\": \"" << 10 * (c + 1) + m << "\"}}";
        j << "\n  ],\n  \"ambient\": {\"temperature\": 25.0, \"humidity\": 45.0},\n  \"batteries\": [";
        for (int c = 0; c < kChannels; ++c)
            j << (c ? "," : "") << "\n    {\"channel\": " << c + 1
              << ", \"capacity_ah\": 20.0, \"soc\": " << text(soc_[static_cast<size_t>(c)])
              << ", \"resistance_ohm\": 0.2}";
        j << "\n  ],\n  \"templates\": [";
        for (int c = 0; c < kChannels; ++c)
            for (int t : {2, 3})
                j << (c || t == 3 ? "," : "") << "\n    {\"channel\": " << c + 1 << ", \"template\": " << t
                  << ", \"bat_group_id\": \"CH" << c + 1 << (t == 2 ? "-FLOAT" : "-FLOAT-1MIN")
                  << "\", \"chg_mode\": 3, \"chg_cur\": " << of(c).current_a * 10
                  << ", \"float_chg_val\": 540, \"chg_time\": " << (t == 2 ? 600 : 1)
                  << ", \"chg_size\": 1000, \"bat_group_min_vol\": 42, \"bat_group_max_vol\": 58}";
        j << "\n  ],\n  \"settings\": {\"beep_state\": 0, \"chg1_cur_prot\": 40, \"chg2_cur_prot\": 40, "
             "\"chg3_cur_prot\": 40,\n               \"temp_comp_switch\": 0, \"temp_bat_num\": 24, \"temp_bat_type\": "
             "0, \"scroll_switch\": 0, \"scroll_time\": 5},\n  \"system\": {\"data_save_time\": "
          << save_interval_ << ", \"env_temp_protect\": 60, \"vol_protect\": 60}\n}\n";
        return j.str();
    }

    uint32_t seed_;
    Rng rng_;
    std::ostringstream out_;
    Moment now_;
    double waiting_ = 0.0;  // a wait not written yet
    double phase_start_ = 0.0, phase_end_ = 0.0;
    std::array<ChannelLayout, kChannels> layout_{};
    std::array<double, kChannels> soc_{};
    int save_interval_ = 5;
    std::vector<Hazard> hazards_;
    std::vector<Run> runs_;
    std::array<bool, kChannels> engaged_{};
    std::array<bool, kChannels> refused_stop_{};  // in fault after a stop whose switch-off was refused
    std::array<int, kChannels> open_{-1, -1, -1};
    std::array<int, kChannels> runs_of_{};
};

}  // namespace

RandomScenario random_scenario(uint32_t seed) { return Generator(seed).make(); }

}  // namespace sim
