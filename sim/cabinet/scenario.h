// Scenario files: one step per line, run one after the other against the simulated cabinet
// and the journal of device commands. '#' starts a comment; blank lines are skipped.
//
//   wait <seconds>
//   print <text>
//   silent <device> | resume <device>          the device stops / starts reporting again
//   refuse <device> [<code>] [result <r>]      refuses a command code (or every command)
//   accept <device>                            ends the device's refusals
//   set ambient <celsius>                      the temperature the board sensor reads
//   set ch<N> voltage <volts>                  the channel's devices report this voltage
//   set ch<N> current <amperes>                ... this total current
//   set ch<N> soc <0..1.2>                     the battery's state of charge
//   clear ch<N>                                the channel reports its battery again
//   mark                                       later expectations look only at newer commands
//   expect command <device|any> <code> [within <s>] [payload <text or hex bytes>]
//   expect none <device|any> [<code>] for <s>
//   expect ch<N> <charging|idle|cc|cv> [within <s>]
//
// A device is "relay", "group<N>", "ch<N>.m<M>" (module M of channel N, both from 1),
// "sensor" (silent and resume only) or a data id. An expected command must come after the
// one the previous expectation matched (or after the last mark); "within" defaults to 10 s.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "journal_io.h"
#include "sim_cabinet.h"

namespace sim {

// A scenario that cannot be used: "<file>:<line>: <why>".
class ScenarioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct DeviceRef {
    enum class Kind { Any, Relay, Group, Module, Sensor, Id };
    Kind kind = Kind::Any;
    int channel = -1;  // 0..2
    int module = -1;   // 0..4
    uint32_t id = 0;
    std::string text;  // as written
};

struct Step {
    enum class Op {
        Wait,
        Print,
        Silent,
        Resume,
        Refuse,
        Accept,
        Ambient,
        Voltage,
        Current,
        Soc,
        Clear,
        Mark,
        ExpectCommand,
        ExpectNone,
        ExpectChannel,
    };
    int line = 0;
    std::string source;  // the line as written, without its comment
    Op op = Op::Wait;
    DeviceRef device;
    int channel = -1;
    std::optional<int> code;
    int result = -1;
    double value = 0.0;  // seconds, degrees, volts, amperes or state of charge
    double timeout = 10.0;
    std::string text;  // print text, payload or channel state
};

struct Scenario {
    std::string name;
    std::vector<Step> steps;

    static Scenario parse(std::istream& in, const std::string& name);
    static Scenario from_file(const std::string& path);
};

class ScenarioRunner {
public:
    enum class Status { Running, Passed, Failed };
    using Journal = std::function<std::vector<JournalEntry>()>;
    using Say = std::function<void(double t, const std::string& line)>;

    // Throws ScenarioError when a step names a device the cabinet does not have.
    ScenarioRunner(Scenario scenario, SimCabinet& cabinet, Journal journal, Say say);

    // Runs the steps that can run at time t (s since the start); once Passed or Failed it
    // stays so.
    Status poll(double t);
    Status status() const { return status_; }
    const std::string& failure() const { return failure_; }

private:
    bool run(const Step& s, double t);  // true when the step is done
    bool fail(const Step& s, const std::string& why);
    std::optional<uint32_t> resolve(const DeviceRef& d) const;
    bool matches(const Step& s, const JournalEntry& e) const;

    Scenario scenario_;
    SimCabinet& cabinet_;
    Journal journal_;
    Say say_;
    std::vector<std::optional<uint32_t>> ids_;  // resolved device of each step
    size_t next_ = 0;
    bool started_ = false;
    double started_at_ = 0.0;
    size_t cursor_ = 0;  // journal entries before this are behind the scenario
    Status status_ = Status::Running;
    std::string failure_;
};

// Whether a command payload is the expected text (a trailing line feed aside) or the
// expected bytes written in hex ("01 00").
bool payload_matches(const std::string& payload, const std::string& expected);

}  // namespace sim
