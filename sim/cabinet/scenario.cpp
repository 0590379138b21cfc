#include "scenario.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace sim {
namespace {

struct Token {
    std::string text;
    size_t offset;  // in the line
};

std::vector<Token> tokens(const std::string& line) {
    std::vector<Token> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        if (i >= line.size()) break;
        const size_t b = i;
        while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        out.push_back({line.substr(b, i - b), b});
    }
    return out;
}

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

class LineParser {
public:
    LineParser(const std::string& name, int line, std::string text)
        : name_(name), line_(line), text_(std::move(text)), t_(tokens(text_)) {}

    [[noreturn]] void error(const std::string& why) const {
        throw ScenarioError(name_ + ":" + std::to_string(line_) + ": " + why);
    }
    size_t size() const { return t_.size(); }
    const std::string& at(size_t i) const {
        if (i >= t_.size()) error("\"" + text_ + "\" is missing a value");
        return t_[i].text;
    }
    bool has(size_t i) const { return i < t_.size(); }
    // Everything from token i to the end of the line.
    std::string rest(size_t i) const { return i < t_.size() ? trim(text_.substr(t_[i].offset)) : std::string(); }
    void end(size_t i) const {
        if (i < t_.size()) error("unexpected \"" + t_[i].text + "\"");
    }

    double number(size_t i, const char* what) const {
        const std::string& s = at(i);
        char* end = nullptr;
        const double v = std::strtod(s.c_str(), &end);
        if (end == s.c_str() || *end || !std::isfinite(v)) error(std::string(what) + " \"" + s + "\" is not a number");
        return v;
    }
    double seconds(size_t i) const {
        const double v = number(i, "time");
        if (v < 0.0) error("a time cannot be negative");
        return v;
    }
    int integer(size_t i, const char* what) const {
        const std::string& s = at(i);
        char* end = nullptr;
        const long v = std::strtol(s.c_str(), &end, 10);
        if (end == s.c_str() || *end || v < -1000000 || v > 1000000)
            error(std::string(what) + " \"" + s + "\" is not a whole number");
        return static_cast<int>(v);
    }
    int channel(size_t i) const {
        const std::string& s = at(i);
        if (s.size() == 3 && s.compare(0, 2, "ch") == 0 && s[2] >= '1' && s[2] <= '3') return s[2] - '1';
        error("\"" + s + "\" is no channel (ch1, ch2 or ch3)");
    }
    DeviceRef device(size_t i, bool sensor_allowed, bool any_allowed) const {
        const std::string& s = at(i);
        DeviceRef d;
        d.text = s;
        if (s == "any" && any_allowed) {
            d.kind = DeviceRef::Kind::Any;
        } else if (s == "relay") {
            d.kind = DeviceRef::Kind::Relay;
        } else if (s == "sensor" && sensor_allowed) {
            d.kind = DeviceRef::Kind::Sensor;
        } else if (s.size() == 6 && s.compare(0, 5, "group") == 0 && s[5] >= '1' && s[5] <= '3') {
            d.kind = DeviceRef::Kind::Group;
            d.channel = s[5] - '1';
        } else if (s.size() == 6 && s.compare(0, 2, "ch") == 0 && s[2] >= '1' && s[2] <= '3' && s[3] == '.' &&
                   s[4] == 'm' && s[5] >= '1' && s[5] <= '5') {
            d.kind = DeviceRef::Kind::Module;
            d.channel = s[2] - '1';
            d.module = s[5] - '1';
        } else if (!s.empty() && s.find_first_not_of("0123456789") == std::string::npos && s.size() <= 9) {
            d.kind = DeviceRef::Kind::Id;
            d.id = static_cast<uint32_t>(std::stoul(s));
        } else {
            error("\"" + s + "\" is no device (relay, group<N>, ch<N>.m<M>" + (sensor_allowed ? ", sensor" : "") +
                  (any_allowed ? ", any" : "") + " or a data id)");
        }
        return d;
    }

private:
    const std::string& name_;
    int line_;
    std::string text_;
    std::vector<Token> t_;
};

Step parse_step(const std::string& name, int number, const std::string& text) {
    LineParser p(name, number, text);
    Step s;
    s.line = number;
    s.source = text;
    const std::string& word = p.at(0);
    using Op = Step::Op;
    if (word == "wait") {
        s.op = Op::Wait;
        s.value = p.seconds(1);
        p.end(2);
    } else if (word == "print") {
        s.op = Op::Print;
        s.text = p.rest(1);
    } else if (word == "silent" || word == "resume") {
        s.op = word == "silent" ? Op::Silent : Op::Resume;
        s.device = p.device(1, true, false);
        p.end(2);
    } else if (word == "refuse") {
        s.op = Op::Refuse;
        s.device = p.device(1, false, false);
        size_t i = 2;
        if (p.has(i) && p.at(i) != "result") s.code = p.integer(i++, "command code");
        if (p.has(i)) {
            if (p.at(i) != "result") p.error("unexpected \"" + p.at(i) + "\"");
            s.result = p.integer(i + 1, "result");
            if (s.result >= 0) p.error("a refusal answers a negative result");
            i += 2;
        }
        p.end(i);
    } else if (word == "accept") {
        s.op = Op::Accept;
        s.device = p.device(1, false, false);
        p.end(2);
    } else if (word == "set") {
        if (p.at(1) == "ambient") {
            s.op = Op::Ambient;
            s.value = p.number(2, "temperature");
            p.end(3);
        } else {
            s.channel = p.channel(1);
            const std::string& what = p.at(2);
            if (what == "voltage")
                s.op = Op::Voltage;
            else if (what == "current")
                s.op = Op::Current;
            else if (what == "soc")
                s.op = Op::Soc;
            else
                p.error("\"" + what + "\" cannot be set (voltage, current or soc)");
            s.value = p.number(3, what.c_str());
            if (s.op == Op::Soc && (s.value < 0.0 || s.value > 1.2)) p.error("soc lies in 0..1.2");
            p.end(4);
        }
    } else if (word == "clear") {
        s.op = Op::Clear;
        s.channel = p.channel(1);
        p.end(2);
    } else if (word == "mark") {
        s.op = Op::Mark;
        p.end(1);
    } else if (word == "expect") {
        const std::string& what = p.at(1);
        if (what == "command") {
            s.op = Op::ExpectCommand;
            s.device = p.device(2, false, true);
            s.code = p.integer(3, "command code");
            size_t i = 4;
            if (p.has(i) && p.at(i) == "within") {
                s.timeout = p.seconds(i + 1);
                i += 2;
            }
            if (p.has(i)) {
                if (p.at(i) != "payload") p.error("unexpected \"" + p.at(i) + "\"");
                s.text = p.rest(i + 1);
                if (s.text.empty()) p.error("payload needs the expected text or bytes");
                i = p.size();
            }
            p.end(i);
        } else if (what == "none") {
            s.op = Op::ExpectNone;
            s.device = p.device(2, false, true);
            size_t i = 3;
            if (p.has(i) && p.at(i) != "for") s.code = p.integer(i++, "command code");
            if (!p.has(i) || p.at(i) != "for") p.error("expect none needs \"for <seconds>\"");
            s.timeout = p.seconds(i + 1);
            p.end(i + 2);
        } else if (what.compare(0, 2, "ch") == 0) {
            s.op = Op::ExpectChannel;
            s.channel = p.channel(1);
            s.text = p.at(2);
            if (s.text != "charging" && s.text != "idle" && s.text != "cc" && s.text != "cv")
                p.error("\"" + s.text + "\" is no channel state (charging, idle, cc or cv)");
            size_t i = 3;
            if (p.has(i)) {
                if (p.at(i) != "within") p.error("unexpected \"" + p.at(i) + "\"");
                s.timeout = p.seconds(i + 1);
                i += 2;
            }
            p.end(i);
        } else {
            p.error("expect what? (command, none or ch<N>)");
        }
    } else {
        p.error("unknown step \"" + word + "\"");
    }
    return s;
}

std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string secs(double s) {
    std::ostringstream out;
    out << s << " s";
    return out.str();
}

const char* state_of(const ChannelView& v) {
    if (v.charging()) return v.current_limited ? "charging (cc)" : "charging (cv)";
    if (v.connected) return "connected, output off";
    if (v.output_on) return "output on, not connected";
    return "idle";
}

bool in_state(const ChannelView& v, const std::string& state) {
    if (state == "charging") return v.charging();
    if (state == "idle") return !v.connected && !v.output_on;
    if (state == "cc") return v.charging() && v.current_limited;
    return v.charging() && !v.current_limited;  // cv
}

}  // namespace

bool payload_matches(const std::string& payload, const std::string& expected) {
    std::string text = payload;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text == expected) return true;
    std::string want;
    for (char c : expected) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        want += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return !want.empty() && want == hex(payload);
}

Scenario Scenario::parse(std::istream& in, const std::string& name) {
    Scenario sc;
    sc.name = name;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const size_t hash = line.find('#');
        const std::string text = trim(hash == std::string::npos ? line : line.substr(0, hash));
        if (text.empty()) continue;
        sc.steps.push_back(parse_step(name, number, text));
    }
    return sc;
}

Scenario Scenario::from_file(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw ScenarioError(path + ": cannot be opened");
    return parse(in, path);
}

ScenarioRunner::ScenarioRunner(Scenario scenario, SimCabinet& cabinet, Journal journal, Say say)
    : scenario_(std::move(scenario)), cabinet_(cabinet), journal_(std::move(journal)), say_(std::move(say)) {
    for (const Step& s : scenario_.steps) {
        const DeviceRef& d = s.device;
        const bool names_device = s.op == Step::Op::Silent || s.op == Step::Op::Resume || s.op == Step::Op::Refuse ||
                                  s.op == Step::Op::Accept || s.op == Step::Op::ExpectCommand ||
                                  s.op == Step::Op::ExpectNone;
        std::optional<uint32_t> id;
        if (names_device && d.kind != DeviceRef::Kind::Any && d.kind != DeviceRef::Kind::Sensor) {
            id = resolve(d);
            if (!id)
                throw ScenarioError(scenario_.name + ":" + std::to_string(s.line) + ": the cabinet has no device \"" +
                                    d.text + "\"");
        }
        ids_.push_back(id);
    }
}

std::optional<uint32_t> ScenarioRunner::resolve(const DeviceRef& d) const {
    switch (d.kind) {
        case DeviceRef::Kind::Relay:
            return cabinet_.relay_id();
        case DeviceRef::Kind::Group:
            return cabinet_.group_id(d.channel);
        case DeviceRef::Kind::Module:
            return cabinet_.module_id(d.channel, d.module);
        case DeviceRef::Kind::Id:
            if (cabinet_.has_device(d.id)) return d.id;
            return std::nullopt;
        case DeviceRef::Kind::Any:
        case DeviceRef::Kind::Sensor:
            break;
    }
    return std::nullopt;
}

bool ScenarioRunner::matches(const Step& s, const JournalEntry& e) const {
    if (e.kind != JournalEntry::Send) return false;
    const auto& id = ids_[next_];
    if (id && e.data_id != *id) return false;
    if (s.code && e.code != *s.code) return false;
    return s.text.empty() || s.op != Step::Op::ExpectCommand || payload_matches(e.payload, s.text);
}

bool ScenarioRunner::fail(const Step& s, const std::string& why) {
    status_ = Status::Failed;
    failure_ = scenario_.name + ":" + std::to_string(s.line) + ": " + why;
    return false;
}

ScenarioRunner::Status ScenarioRunner::poll(double t) {
    while (status_ == Status::Running) {
        if (next_ >= scenario_.steps.size()) {
            status_ = Status::Passed;
            break;
        }
        const Step& s = scenario_.steps[next_];
        if (!started_) {
            started_ = true;
            started_at_ = t;
        }
        if (!run(s, t)) break;
        ++next_;
        started_ = false;
    }
    return status_;
}

bool ScenarioRunner::run(const Step& s, double t) {
    using Op = Step::Op;
    const double waited = t - started_at_;
    const auto& id = ids_[next_];
    switch (s.op) {
        case Op::Wait:
            return waited >= s.value;
        case Op::Print:
            say_(t, s.text);
            return true;
        case Op::Silent:
        case Op::Resume:
            if (s.device.kind == DeviceRef::Kind::Sensor)
                cabinet_.set_sensor_silent(s.op == Op::Silent);
            else
                cabinet_.set_silent(*id, s.op == Op::Silent);
            break;
        case Op::Refuse:
            cabinet_.refuse(*id, s.code, s.result);
            break;
        case Op::Accept:
            cabinet_.accept(*id);
            break;
        case Op::Ambient:
            cabinet_.set_ambient(s.value);
            break;
        case Op::Voltage:
            cabinet_.override_voltage(s.channel, s.value);
            break;
        case Op::Current:
            cabinet_.override_current(s.channel, s.value);
            break;
        case Op::Soc:
            cabinet_.set_soc(s.channel, s.value);
            break;
        case Op::Clear:
            cabinet_.clear_overrides(s.channel);
            break;
        case Op::Mark:
            cursor_ = journal_().size();
            break;
        case Op::ExpectCommand: {
            const auto entries = journal_();
            for (size_t i = cursor_; i < entries.size(); ++i)
                if (matches(s, entries[i])) {
                    cursor_ = i + 1;
                    say_(t, "line " + std::to_string(s.line) + ": seen " + entries[i].str());
                    return true;
                }
            if (waited >= s.timeout) return fail(s, "no such command within " + secs(s.timeout));
            return false;
        }
        case Op::ExpectNone: {
            const auto entries = journal_();
            for (size_t i = cursor_; i < entries.size(); ++i)
                if (matches(s, entries[i])) return fail(s, "unexpected command: " + entries[i].str());
            return waited >= s.timeout;
        }
        case Op::ExpectChannel: {
            const ChannelView v = cabinet_.channel(s.channel);
            if (in_state(v, s.text)) {
                say_(t, "line " + std::to_string(s.line) + ": ch" + std::to_string(s.channel + 1) + " " + s.text);
                return true;
            }
            if (waited >= s.timeout)
                return fail(s, "ch" + std::to_string(s.channel + 1) + " is " + state_of(v) + ", not " + s.text +
                                   " after " + secs(s.timeout));
            return false;
        }
    }
    say_(t, "line " + std::to_string(s.line) + ": " + s.source);
    return true;
}

}  // namespace sim
