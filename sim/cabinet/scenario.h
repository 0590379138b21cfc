// Scenario files: one step per line, run one after the other against the simulated cabinet,
// the journal of device commands, the emulated panel and the stored rows. '#' starts a
// comment; blank lines are skipped.
//
// Devices and batteries:
//   wait <seconds>
//   print <text>
//   silent <device> | resume <device>          the device stops / starts reporting again
//   refuse <device> [<code>] [result <r>]      refuses a command code (or every command)
//   accept <device>                            ends the device's refusals
//   set ambient <celsius>                      the temperature the board sensor reads
//   set ch<N> voltage <volts>                  the channel's devices report this voltage
//   set ch<N> current <amperes>                ... this total current
//   set ch<N> soc <0..1.2>                     the battery's state of charge
//   set ch<N>.m<M> <voltage|current|capacity> <value>
//                                              the module reports this value in its frames
//                                              (nan, inf and -inf too); its output is as it was
//   clear ch<N>                                the channel and its modules report the battery
//                                              again
// The host:
//   host <throw|fail> <send|lock|event> <device|any> [<code>] [result <r>] [times <n>]
//                                              the host's SendCommand, LockDevice (code: the
//                                              flag) or ReportEvent for the device throws, or
//                                              answers r (-1 when left out), the next n times
//                                              or until "host ok"; such a call never reaches
//                                              the device
//   host ok                                    the host's calls work again
//   mark                                       later expectations look only at newer commands
//                                              and popup texts
//   expect command <device|any> <code> [within <s>] [payload <text or hex bytes>]
//   expect none <device|any> [<code>] for <s>
//   expect ch<N> <charging|idle|cc|cv> [within <s>]   what the channel's devices do
//   expect ch<N> setpoint <volts> [within <s>]        the voltage its modules are set to
//
// The operator at the panel. Each action waits until the panel shows the page it belongs
// to, then touches it and gives the plug-in half a second, as a person would:
//   select ch<N>                   the channel's key on the channel page (walking there
//                                  from the main menu or another charger page)
//   choose template <1..8>         a template on the template page
//   enter <field> <value>          a field of the template editing page: battery (Ah),
//                                  mode (three-stage, cccv, initial, float or 0..3),
//                                  equalize and float (V), current (A), capacity (Ah),
//                                  rate, cutoff, ratio, initial (whole numbers), name
//                                  (text) or time (hours;minutes)
//   press <key>                    a key of the page shown: home, channels, ch1..ch3, edit,
//                                  apply, save, back, start, stop, main, curve, template,
//                                  or a key value; "press prompt" is the popup's key
//   start ch<N> [template <T>]     select the idle channel, choose T, main page, start key
//   stop ch<N>                     select the running channel, start/stop key
// What the panel shows:
//   expect page <id> [within <s>]
//   expect popup <text> [within <s>]   written since the last touch or mark; '*' stands for
//                                      any text
//   expect popup closed [within <s>]
//   expect no popup for <s>            no popup opens meanwhile
//   expect state ch<N> <idle|charging|stopped|fault> [within <s>]   the channel page's text
//   expect text <vp|mode|sources> <text> [within <s>]   a GBK text: at a VP (hex), the main
//                                  page's charge mode or its data-source state
//   expect record ch<N> <field> [<op>] <value> [within <s>]   the channel's latest record
//                                  the main page received (0x9300): voltage, current, capacity,
//                                  temperature, elapsed (s), template, mode, state (a
//                                  number or a state word), over, alert, status
//   expect word <vp> <value> [within <s>]
// What is stored:
//   expect run ch<N> stop <code> [within <s>]         the channel's newest run record
//   expect runs ch<N> [<op>] <count> [within <s>]     its run records
//   expect stops ch<N> [<codes> ...] [within <s>]     its run records, oldest first: one per
//                                                     <codes>, each with a stop reason among
//                                                     them ("11|13" allows either); none at all
//                                                     when no codes follow
//   expect samples ch<N> [<op>] <count> [within <s>]  history samples of its newest run
//   list runs                                         prints every run record
//   hold <history|main> <seconds>                     another connection holds the database's
//                                                     write lock for that long, as another
//                                                     process writing it would; the steps go
//                                                     on meanwhile (a scenario's end ends it)
//
// "wait for ..." is the same as "expect ...". <op> is one of = != < <= > >= (= when left
// out). A device is "relay", "group<N>", "ch<N>.m<M>" (module M of channel N, both from 1),
// "sensor" (silent and resume only) or a data id. An expected command must come after the
// one the previous expectation matched (or after the last mark); "within" defaults to 10 s.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "journal_io.h"
#include "sim_cabinet.h"
#include "stored_rows.h"
#include "switch_off_check.h"

class PanelEmulator;
namespace SQLite {
class Database;
}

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
        ModuleReading,
        Clear,
        HostFault,
        HostOk,
        Mark,
        ExpectCommand,
        ExpectNone,
        ExpectChannel,
        ExpectSetpoint,
        // The operator.
        Select,
        Choose,
        Enter,
        Press,
        Start,
        Stop,
        // The panel.
        ExpectPage,
        ExpectPopup,
        ExpectPopupClosed,
        ExpectNoPopup,
        ExpectState,
        ExpectText,
        ExpectRecord,
        ExpectWord,
        // The databases.
        ExpectRun,
        ExpectRuns,
        ExpectStops,
        ExpectSamples,
        ListRuns,
        Hold,
    };
    int line = 0;
    std::string source;  // the line as written, without its comment
    Op op = Op::Wait;
    DeviceRef device;
    int channel = -1;
    std::optional<int> code;  // command code; key value; template; stop reason
    int result = -1;
    double value = 0.0;  // seconds, degrees, volts, amperes, state of charge, compared value
    double timeout = 10.0;
    std::string text;  // print text, payload, channel state, expected text, field or record name
    std::string cmp = "=";
    uint16_t addr = 0;  // panel variable
    size_t bytes = 16;  // of a text field
    uint32_t raw = 0;   // entered number
    bool entry_is_text = false;
    std::string entry;                    // entered text, GBK
    bool throws = false;                  // a host fault throws, else it answers result
    int times = -1;                       // calls a host fault lasts; -1 until "host ok"
    std::vector<std::vector<int>> stops;  // each run's allowed stop reasons, oldest run first

    bool uses_panel() const;
    bool uses_store() const;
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

    // The panel, the folder of the databases and the host may be left out when no step
    // needs them. Throws ScenarioError when a step names a device the cabinet does not have
    // or needs what was left out.
    ScenarioRunner(Scenario scenario, SimCabinet& cabinet, Journal journal, Say say, PanelEmulator* panel = nullptr,
                   std::string databases = std::string(), JournalIo* host = nullptr);
    ~ScenarioRunner();
    ScenarioRunner(const ScenarioRunner&) = delete;
    ScenarioRunner& operator=(const ScenarioRunner&) = delete;

    // Runs the steps that can run at time t (s since the start); once Passed or Failed it
    // stays so. With a panel, every poll also applies the switch-off check (switch_off_check.h):
    // a breach fails the scenario, and a scenario whose steps are done passes once no channel
    // is still within its switch-off time.
    Status poll(double t);
    Status status() const { return status_; }
    const std::string& failure() const { return failure_; }

private:
    // One stage of a step that acts on the panel: done, not yet, or failed (with why).
    struct Progress {
        enum Kind { Wait, Done, Fail } kind = Wait;
        std::string why;
    };
    using Stage = std::function<Progress(double t)>;

    bool run(const Step& s, double t);  // true when the step is done
    bool fail(const Step& s, const std::string& why);
    std::optional<uint32_t> resolve(const DeviceRef& d) const;
    bool matches(const Step& s, const JournalEntry& e) const;

    // A check that holds, or what was seen instead.
    struct Seen {
        bool holds = false;
        std::string what;
    };
    Seen check(const Step& s, double t);
    bool await(const Step& s, double t, double waited);  // a check with its time-out

    std::vector<Stage> stages_of(const Step& s);
    Stage on_page(std::vector<uint16_t> pages, std::string what);
    Stage touch(std::function<void()> act);
    Stage key(uint16_t value);
    Stage until(std::function<bool()> holds, std::string what);
    Stage to_channel_page();
    void scan_panel(double t);
    const std::vector<RunRow>& runs(double t);

    Scenario scenario_;
    SimCabinet& cabinet_;
    Journal journal_;
    Say say_;
    PanelEmulator* panel_;
    std::string databases_;
    JournalIo* host_;
    std::vector<std::optional<uint32_t>> ids_;  // resolved device of each step
    size_t next_ = 0;
    bool started_ = false;
    double started_at_ = 0.0;
    size_t cursor_ = 0;  // journal entries before this are behind the scenario
    Status status_ = Status::Running;
    std::string failure_;

    // The stages of the present operator step.
    std::vector<Stage> stages_;
    size_t stage_ = 0;
    double stage_started_ = 0.0;

    // What the panel received: frames looked at, each channel's latest record (the channels
    // that post share the main page's variables), popup texts written since the last touch,
    // popups opened so far.
    size_t frames_seen_ = 0;
    std::array<std::vector<uint16_t>, kChannels> records_;
    std::vector<std::string> popup_texts_;
    uint64_t popups_opened_ = 0;
    uint64_t popups_at_step_ = 0;

    SwitchOffCheck switch_off_;

    // The run records, read at most twice a second, and not while the history database is
    // held by a hold step.
    std::vector<RunRow> runs_;
    double runs_read_at_ = -1.0;

    // The write locks that hold steps took, each until its time is up.
    struct Hold {
        std::string database;  // "history" or "main"
        double until = 0.0;
        std::unique_ptr<SQLite::Database> connection;
    };
    std::vector<Hold> holds_;
    void end_holds(double t);
};

// Whether a command payload is the expected text (a trailing line feed aside) or the
// expected bytes written in hex ("01 00").
bool payload_matches(const std::string& payload, const std::string& expected);
// Whether text matches pattern, where '*' in the pattern stands for any run of characters.
bool text_matches(const std::string& text, const std::string& pattern);

}  // namespace sim
