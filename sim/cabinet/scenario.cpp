/*
 * Turns the lines of a scenario into steps and plays them, one after another, against the
 * simulated cabinet, its panel, the host's calls and the databases. Parsing comes first and throws
 * ScenarioError with the name and line number at a word that does not fit, so a bad line is found
 * before anything runs. The runner is then polled with the current time: a poll ends expired
 * holds, takes in the panel's new frames, and runs steps until one has to wait, which the next
 * poll calls again. The journal cursor, the popup texts and the last records outlive a step, so
 * what a check sees depends on the steps before it.
 */
#include "scenario.h"

#include <SQLiteCpp/Database.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

#include "panel_emulator.h"
#include "panel_text.h"

namespace sim {
namespace {

// The offset lets rest() and text_within() cut a text out of the original line with its inner
// spacing kept, which joining the words again would lose.
struct Token {
    std::string text;
    size_t offset;  // in the line
};

// Splits at white space, for example "set ch1 voltage 54" into four tokens at offsets 0, 4, 8 and
// 16. There is no quoting: a text of several words is several tokens and is put together again by
// offset.
std::vector<Token> tokens(const std::string& line) {
    std::vector<Token> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        // Only white space was left. Without this test a line with trailing blanks would end in an
        // empty token.
        if (i >= line.size()) break;
        const size_t b = i;
        while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        out.push_back({line.substr(b, i - b), b});
    }
    return out;
}

// Gives an empty string for a line of blanks, which the parser takes as a line to skip. The
// carriage return of a line ended with CR LF goes too.
std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Checked access to the words of one line. The methods take a token index and throw through
// error() when the word does not fit, so callers use the results untested; those for optional
// parts return the index after what they took, ready for the next call.
class LineParser {
public:
    LineParser(const std::string& name, int line, std::string text)
        : name_(name), line_(line), text_(std::move(text)), t_(tokens(text_)) {}

    // Does not return, which is why channel() and others can end with this call and have no return
    // value after it.
    [[noreturn]] void error(const std::string& why) const {
        throw ScenarioError(name_ + ":" + std::to_string(line_) + ": " + why);
    }
    size_t size() const { return t_.size(); }
    const std::string& at(size_t i) const {
        // A required word can be asked for without has(); its absence is reported here. An
        // optional one needs has() first, or its absence becomes an error.
        if (i >= t_.size()) error("\"" + text_ + "\" is missing a value");
        return t_[i].text;
    }
    bool has(size_t i) const { return i < t_.size(); }
    // Everything from token i to the end of the line.
    std::string rest(size_t i) const { return i < t_.size() ? trim(text_.substr(t_[i].offset)) : std::string(); }
    // Called with the index after the last word a step takes, so that a surplus or misspelt word
    // is an error and is not passed over in silence.
    void end(size_t i) const {
        if (i < t_.size()) error("unexpected \"" + t_[i].text + "\"");
    }

    double number(size_t i, const char* what) const {
        const std::string& s = at(i);
        char* end = nullptr;
        const double v = std::strtod(s.c_str(), &end);
        // The whole word has to be used up, so "12V" is refused at the V. strtod also reads "nan"
        // and "inf", which isfinite() keeps out.
        if (end == s.c_str() || *end || !std::isfinite(v)) error(std::string(what) + " \"" + s + "\" is not a number");
        return v;
    }
    // A number as a device may report it: not a number and the infinities too.
    double reading(size_t i, const char* what) const {
        const std::string& s = at(i);
        // These words have to be caught before number(), which refuses every value that is not
        // finite.
        if (s == "nan") return std::numeric_limits<double>::quiet_NaN();
        if (s == "inf") return std::numeric_limits<double>::infinity();
        if (s == "-inf") return -std::numeric_limits<double>::infinity();
        return number(i, what);
    }
    // Zero is allowed: as the limit of a check it means that the check is judged once, at the poll
    // that starts it.
    double seconds(size_t i) const {
        const double v = number(i, "time");
        if (v < 0.0) error("a time cannot be negative");
        return v;
    }
    int integer(size_t i, const char* what) const {
        const std::string& s = at(i);
        char* end = nullptr;
        const long v = std::strtol(s.c_str(), &end, 10);
        // The range keeps the cast to int exact. It also catches a number too long for strtol,
        // which then answers its largest or smallest value.
        if (end == s.c_str() || *end || v < -1000000 || v > 1000000)
            error(std::string(what) + " \"" + s + "\" is not a whole number");
        return static_cast<int>(v);
    }
    // The number stays as written, from 1; the stages that mark a template subtract one for the
    // panel address.
    int template_no(size_t i) const {
        const int v = integer(i, "template");
        if (v < 1 || v > kTemplatesPerChannel) error("templates are 1.." + std::to_string(kTemplatesPerChannel));
        return v;
    }
    int channel(size_t i) const {
        const std::string& s = at(i);
        // Channels are written from 1 and kept from 0, so "ch2" gives 1. chn() turns the number
        // back for messages.
        if (s.size() == 3 && s.compare(0, 2, "ch") == 0 && s[2] >= '1' && s[2] <= '3') return s[2] - '1';
        error("\"" + s + "\" is no channel (ch1, ch2 or ch3)");
    }
    // The text from token i to the end of the line, less a trailing "within <seconds>",
    // which sets timeout.
    std::string text_within(size_t i, double& timeout) const {
        size_t end = t_.size();
        // With i = 2, "expect popup done within 5" has five tokens: the last two set the time and
        // "done" is left as the text. At least one word must stand before "within", so in "expect
        // popup within 5" the words "within 5" are themselves the text.
        if (end >= i + 3 && t_[end - 2].text == "within") {
            timeout = seconds(end - 1);
            end -= 2;
        }
        if (end <= i) error("\"" + text_ + "\" is missing the text");
        return trim(text_.substr(t_[i].offset, t_[end - 1].offset + t_[end - 1].text.size() - t_[i].offset));
    }
    // An optional "within <seconds>" at token i; the position after it.
    size_t within(size_t i, double& timeout) const {
        // Without the word the index comes back unchanged and the timeout keeps the value it had,
        // so callers can pass the result straight to end().
        if (has(i) && at(i) == "within") {
            timeout = seconds(i + 1);
            return i + 2;
        }
        return i;
    }
    // A panel variable address in hex, "0x9330" or "9330".
    uint16_t vp(size_t i) const {
        std::string s = at(i);
        if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s = s.substr(2);
        // At most four hex digits are let through, so the value fits 16 bits and stoul cannot
        // throw. A bare "0x" keeps its prefix above and is refused for the x.
        if (s.empty() || s.size() > 4 || s.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            error("\"" + at(i) + "\" is no panel address (four hex digits)");
        return static_cast<uint16_t>(std::stoul(s, nullptr, 16));
    }
    bool is_cmp(size_t i) const {
        if (!has(i)) return false;
        const std::string& s = at(i);
        return s == "=" || s == "==" || s == "!=" || s == "<" || s == "<=" || s == ">" || s == ">=";
    }
    // Reads only the form of the name. Whether the cabinet has such a device is settled by
    // resolve() when the runner is built, so "ch3.m5" parses for a cabinet with fewer modules. The
    // two flags name the words that the calling step can make use of.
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
            // Nine digits at most: 999999999 still fits an unsigned 32-bit number, so the
            // conversion neither throws nor wraps.
            d.kind = DeviceRef::Kind::Id;
            d.id = static_cast<uint32_t>(std::stoul(s));
        } else {
            error("\"" + s + "\" is no device (relay, group<N>, ch<N>.m<M>" + (sensor_allowed ? ", sensor" : "") +
                  (any_allowed ? ", any" : "") + " or a data id)");
        }
        return d;
    }

private:
    // A reference: the string handed in must outlive the parser.
    const std::string& name_;
    int line_;
    // Must stay declared before t_, which the constructor fills from it; members are initialised
    // in the order of declaration.
    std::string text_;
    std::vector<Token> t_;
};

// Pages and panel addresses the operator steps use.
constexpr uint16_t kPageMain = 1;
constexpr uint16_t kPageCurve = 38;
constexpr uint16_t kPageChannels = 64;
constexpr uint16_t kPageTemplates = 65;
constexpr uint16_t kPageTemplateEdit = 66;
constexpr uint16_t kPageChannel = 67;
constexpr uint16_t kMainMenuKey = 0x51FF;
constexpr uint16_t kCurveKey = 0x76FF;
constexpr uint16_t kChargerKey = 0x90FF;  // + 0x100 per page from 64
constexpr uint16_t kPromptKey = 0x7DFF;
constexpr uint16_t kPopupPage = 0x00E8;
constexpr uint16_t kPopupText = 0x7DA0;
constexpr size_t kPopupBytes = 64;
// The text of the third channel therefore starts at 0x9020.
constexpr uint16_t kStateText = 0x9000;  // + 0x10 per channel
constexpr uint16_t kTemplateMark = 0x9100;
constexpr uint16_t kTemplateChoice = 0x9130;
constexpr uint16_t kFieldInput = 0x9210;
constexpr uint16_t kNameInput = 0x9230;
constexpr uint16_t kTimeInput = 0x9250;
constexpr uint16_t kRecord = 0x9300;
// Words 0 to 20, so the status field at word 20 is the last one. Shorter record frames are not
// taken.
constexpr size_t kRecordWords = 21;
constexpr uint16_t kModeText = 0x9320;
constexpr uint16_t kSourcesText = 0x9330;
constexpr int kKeyOpensChannels = 16;
constexpr int kKeyMain = 50;
constexpr int kKeyStartStop = 49;

constexpr double kTouchPause = 0.5;     // s a person takes between two touches
// Counted for one stage of an operator step, not for the whole step; a start with several page
// changes may take longer in all.
constexpr double kPanelTimeout = 15.0;  // s a page may take to appear
// Seconds between two readings of the run records, so that a check polled many times does not open
// the databases at each poll.
constexpr double kStoreRereadAfter = 0.5;
constexpr int kHoldBusyMs = 200;  // a hold waits this long for a write of the plug-in's to end

// The charger page keys by name, with the pages that carry them; a key of value -1 is the
// back key, whose value depends on the page.
struct KeyName {
    const char* name;
    int value;
    std::vector<uint16_t> pages;
};
// "start" and "stop" are the same key with the same value. Pressing it by name does not look at
// what the channel is doing; the steps "start" and "stop" do, by the page that opens.
const std::vector<KeyName>& key_names() {
    static const std::vector<KeyName> keys = {
        {"home", 0, {64, 65, 66, 67}},
        {"channels", 16, {65, 66, 67}},
        {"ch1", 1, {64}},
        {"ch2", 2, {64}},
        {"ch3", 3, {64}},
        {"edit", 17, {65}},
        {"apply", 18, {65, 66}},
        {"save", 33, {66}},
        {"type", 34, {66}},
        {"start", 49, {67}},
        {"stop", 49, {67}},
        {"main", 50, {65, 66}},
        {"curve", 51, {67}},
        {"template", 52, {67}},
        {"back", -1, {65, 66, 67}},
    };
    return keys;
}
// The pages on which a key given by its bare number may be pressed. Each of them must have an
// address in key_vp().
const std::vector<uint16_t> kPagesWithKeys = {kPageMain, kPageCurve, 64, 65, 66, 67};

// Each charger page has an address of its own for its keys: page 66 gives 0x90FF + 0x200 = 0x92FF.
// A page without keys gives no value.
std::optional<uint16_t> key_vp(uint16_t page) {
    if (page == kPageMain) return kMainMenuKey;
    if (page == kPageCurve) return kCurveKey;
    if (page >= kPageChannels && page <= kPageChannel) return static_cast<uint16_t>(kChargerKey + 0x100 * (page - 64));
    return std::nullopt;
}

// Fields of the template editing page: input cell index, entered in tenths.
struct FieldName {
    const char* name;
    // Added to kFieldInput for the address: "float" with index 5 is entered at 0x9215.
    int index;
    // The panel takes whole numbers, so 54.6 in such a field is entered as 546.
    bool tenths;
};
const std::vector<FieldName>& field_names() {
    static const std::vector<FieldName> fields = {
        {"battery", 2, false}, {"mode", 3, false}, {"equalize", 4, true}, {"float", 5, true},   {"current", 6, true},
        {"capacity", 7, true}, {"rate", 8, false}, {"cutoff", 9, false},  {"ratio", 10, false}, {"initial", 11, false},
    };
    return fields;
}

struct StateName {
    const char* word;
    int value;
    const char* text;  // on the channel page
};
// "charging" and "paused" show the same text on the channel page, so only the record's state
// number tells them apart. For that reason "expect state" does not accept "paused", while "expect
// record ch1 state paused" works.
const std::vector<StateName>& state_names() {
    static const std::vector<StateName> states = {
        {"idle", 0, "待机状态"},    {"charging", 1, "充电状态"}, {"paused", 2, "充电状态"},
        {"stopped", 3, "停止状态"}, {"fault", 4, "故障状态"},
    };
    return states;
}

// Record fields: first word, word count (32-bit values high word first), divisor.
struct RecordField {
    const char* name;
    size_t word;
    size_t words;
    double divisor;
};
const std::vector<RecordField>& record_fields() {
    static const std::vector<RecordField> fields = {
        {"current", 0, 2, 100.0}, {"temperature", 2, 1, 10.0}, {"voltage", 5, 2, 100.0}, {"capacity", 7, 2, 100.0},
        {"elapsed", 9, 3, 1.0},   {"channel", 13, 1, 1.0},     {"template", 14, 1, 1.0}, {"mode", 16, 1, 1.0},
        {"state", 17, 1, 1.0},    {"over", 18, 1, 1.0},        {"alert", 19, 1, 1.0},    {"status", 20, 1, 1.0},
    };
    return fields;
}
// Points into a table that lives as long as the program. Null means an unknown name; the parser
// refuses those, so the check later uses the pointer untested.
const RecordField* record_field(const std::string& name) {
    for (const auto& f : record_fields())
        if (name == f.name) return &f;
    return nullptr;
}

// Needs a full record of kRecordWords words, as scan_panel() stores it; the indices are not tested
// here.
double record_value(const RecordField& f, const std::vector<uint16_t>& w) {
    // Hours, minutes and seconds in three words, which the general rule for one or two words
    // cannot join: 1, 2 and 5 give 3725 seconds.
    if (std::string(f.name) == "elapsed") return w[9] * 3600.0 + w[10] * 60.0 + w[11];
    // The first word is the upper half: the words 1 and 0 make 65536, which with divisor 100 reads
    // as 655.36.
    const double raw = f.words == 2 ? static_cast<double>(static_cast<uint32_t>(w[f.word]) << 16 | w[f.word + 1])
                                    : static_cast<double>(w[f.word]);
    return raw / f.divisor;
}

bool compare(double seen, const std::string& op, double want) {
    // Divided record values such as 5460 / 100 need not equal the written 54.6 bit for bit. The
    // margin grows with the wanted value and is at least 1e-9. It is applied so that "=" and "<"
    // cannot both hold for the same pair.
    const double eps = 1e-9 * std::max(1.0, std::fabs(want));
    if (op == "=" || op == "==") return std::fabs(seen - want) <= eps;
    if (op == "!=") return std::fabs(seen - want) > eps;
    if (op == "<") return seen < want - eps;
    if (op == "<=") return seen <= want + eps;
    if (op == ">") return seen > want + eps;
    // Reached with any operator not tested above; is_cmp() lets only ">=" come this far from a
    // scenario.
    return seen >= want - eps;  // >=
}

// Streams give six significant digits without trailing zeros, so a message says 54.6 where
// std::to_string would say 54.600000.
std::string number_text(double v) {
    std::ostringstream out;
    out << v;
    return out.str();
}

// "[<op>] <value>" from token i; the position after it.
size_t comparison(const LineParser& p, size_t i, Step& s) {
    // The operator may be left out; the step then keeps the comparison it was created with.
    if (p.is_cmp(i)) s.cmp = p.at(i++);
    s.value = p.number(i, "value");
    return i + 1;
}

// k is the index of the word that says what is expected: 1 after "expect", 2 after "wait for".
// Both forms therefore build the same step. The runner relies on the names checked here and does
// not look for unknown ones again.
void parse_expect(const LineParser& p, Step& s, size_t k) {
    using Op = Step::Op;
    const std::string& what = p.at(k);
    if (what == "command") {
        s.op = Op::ExpectCommand;
        s.device = p.device(k + 1, false, true);
        s.code = p.integer(k + 2, "command code");
        // "within" has to come before "payload", because the payload takes the rest of the line; a
        // "within" after it would be part of the expected text.
        size_t i = p.within(k + 3, s.timeout);
        if (p.has(i)) {
            if (p.at(i) != "payload") p.error("unexpected \"" + p.at(i) + "\"");
            s.text = p.rest(i + 1);
            if (s.text.empty()) p.error("payload needs the expected text or bytes");
            // The payload used up the line, so the end() below has nothing left to refuse.
            i = p.size();
        }
        p.end(i);
    } else if (what == "none") {
        s.op = Op::ExpectNone;
        s.device = p.device(k + 1, false, true);
        size_t i = k + 2;
        // A word other than "for" must be a command code: "expect none relay 3 for 5" watches code
        // 3 only, "expect none relay for 5" every code.
        if (p.has(i) && p.at(i) != "for") s.code = p.integer(i++, "command code");
        if (!p.has(i) || p.at(i) != "for") p.error("expect none needs \"for <seconds>\"");
        // The timeout has the opposite sense here: it is the time the silence must last, not the
        // time in which something must happen. It is therefore required.
        s.timeout = p.seconds(i + 1);
        p.end(i + 2);
    } else if (what.compare(0, 2, "ch") == 0) {
        s.channel = p.channel(k);
        s.text = p.at(k + 1);
        size_t i = k + 2;
        if (s.text == "setpoint") {
            s.op = Op::ExpectSetpoint;
            s.value = p.number(i++, "voltage");
        } else {
            s.op = Op::ExpectChannel;
            if (s.text != "charging" && s.text != "idle" && s.text != "cc" && s.text != "cv")
                p.error("\"" + s.text + "\" is no channel state (charging, idle, cc, cv or setpoint <volts>)");
        }
        p.end(p.within(i, s.timeout));
    } else if (what == "page") {
        s.op = Op::ExpectPage;
        const int id = p.integer(k + 1, "page");
        if (id < 0 || id > 254) p.error("pages are 0..254");
        s.code = id;
        p.end(p.within(k + 2, s.timeout));
    } else if (what == "popup") {
        // "closed" alone as the first word selects the other check and is never taken as a popup
        // text.
        if (p.at(k + 1) == "closed") {
            s.op = Op::ExpectPopupClosed;
            p.end(p.within(k + 2, s.timeout));
        } else {
            s.op = Op::ExpectPopup;
            s.text = p.text_within(k + 1, s.timeout);
        }
    } else if (what == "no") {
        if (p.at(k + 1) != "popup" || p.at(k + 2) != "for") p.error("expect no popup for <seconds>");
        s.op = Op::ExpectNoPopup;
        s.timeout = p.seconds(k + 3);
        p.end(k + 4);
    } else if (what == "state") {
        s.op = Op::ExpectState;
        s.channel = p.channel(k + 1);
        s.text = p.at(k + 2);
        if (s.text != "idle" && s.text != "charging" && s.text != "stopped" && s.text != "fault")
            p.error("\"" + s.text + "\" is no state the channel page shows (idle, charging, stopped or fault)");
        p.end(p.within(k + 3, s.timeout));
    } else if (what == "text") {
        s.op = Op::ExpectText;
        const std::string& where = p.at(k + 1);
        if (where == "mode")
            s.addr = kModeText;
        else if (where == "sources")
            s.addr = kSourcesText;
        else
            s.addr = p.vp(k + 1);
        // The popup text is the longer one. For the other addresses 16 bytes are read, so a longer
        // text would be compared by its first 16 bytes.
        s.bytes = s.addr == kPopupText ? kPopupBytes : 16;
        s.text = p.text_within(k + 2, s.timeout);
    } else if (what == "record") {
        s.op = Op::ExpectRecord;
        s.channel = p.channel(k + 1);
        s.text = p.at(k + 2);
        // check() dereferences the result of record_field() for this name, so an unknown name must
        // not get past this point.
        if (!record_field(s.text)) {
            std::string names;
            for (const auto& f : record_fields()) names += std::string(names.empty() ? "" : ", ") + f.name;
            p.error("the record has no field \"" + s.text + "\" (" + names + ")");
        }
        size_t i = k + 3;
        if (p.is_cmp(i)) s.cmp = p.at(i++);
        const auto state = std::find_if(state_names().begin(), state_names().end(),
                                        [&](const StateName& n) { return p.has(i) && p.at(i) == n.word; });
        // State words count only for the field "state": "expect record ch1 state = fault" compares
        // with 4. For another field the same word goes to number() and is refused.
        if (s.text == "state" && state != state_names().end()) {
            s.value = state->value;
            ++i;
        } else {
            s.value = p.number(i++, "value");
        }
        p.end(p.within(i, s.timeout));
    } else if (what == "word") {
        s.op = Op::ExpectWord;
        s.addr = p.vp(k + 1);
        const int v = p.integer(k + 2, "value");
        if (v < 0 || v > 0xFFFF) p.error("a panel word holds 0..65535");
        s.value = v;
        p.end(p.within(k + 3, s.timeout));
    } else if (what == "run") {
        s.op = Op::ExpectRun;
        s.channel = p.channel(k + 1);
        if (p.at(k + 2) != "stop") p.error("expect run ch<N> stop <code>");
        s.code = p.integer(k + 3, "stop reason");
        p.end(p.within(k + 4, s.timeout));
    } else if (what == "stops") {
        s.op = Op::ExpectStops;
        s.channel = p.channel(k + 1);
        // One word for each run, in order, with "|" between the reasons it may have: "expect stops
        // ch1 0 11|13" wants two runs, the first with 0, the second with 11 or 13. With no word at
        // all the channel must have no run.
        size_t i = k + 2;
        for (; p.has(i) && p.at(i) != "within"; ++i) {
            std::vector<int> codes;
            std::istringstream alternatives(p.at(i));
            for (std::string code; std::getline(alternatives, code, '|');) {
                char* end = nullptr;
                const long v = std::strtol(code.c_str(), &end, 10);
                // strtol leaves an empty piece as 0, which would pass for a valid reason, so
                // "11||13" has to be caught by code.empty().
                if (code.empty() || *end || v < 0 || v > 255)
                    p.error("\"" + p.at(i) + "\" is no stop reason or list of them (0..255, as in 11|13)");
                codes.push_back(static_cast<int>(v));
            }
            if (codes.empty()) p.error("\"" + p.at(i) + "\" names no stop reason");
            s.stops.push_back(codes);
        }
        p.end(p.within(i, s.timeout));
    } else if (what == "runs" || what == "samples") {
        s.op = what == "runs" ? Op::ExpectRuns : Op::ExpectSamples;
        s.channel = p.channel(k + 1);
        // Read from the inside out: the comparison, then an optional "within", then the end of the
        // line.
        p.end(p.within(comparison(p, k + 2, s), s.timeout));
    } else {
        p.error(
            "expect what? (command, none, ch<N>, page, popup, no popup, state, text, record, word, run, runs, "
            "stops or samples)");
    }
}

// The first word picks the step. Either a complete step comes back or ScenarioError is thrown. The
// text is kept in source, since the runner quotes it in its messages.
Step parse_step(const std::string& name, int number, const std::string& text) {
    LineParser p(name, number, text);
    Step s;
    s.line = number;
    s.source = text;
    const std::string& word = p.at(0);
    using Op = Step::Op;
    // Has to be tested before the plain wait, which would try to read "for" as a number of
    // seconds.
    if (word == "wait" && p.has(1) && p.at(1) == "for") {
        parse_expect(p, s, 2);
    } else if (word == "wait") {
        s.op = Op::Wait;
        s.value = p.seconds(1);
        p.end(2);
    } else if (word == "print") {
        s.op = Op::Print;
        s.text = p.rest(1);
    } else if (word == "silent" || word == "resume") {
        s.op = word == "silent" ? Op::Silent : Op::Resume;
        // Silence is the one place where the sensor is accepted as a device; it has no id and the
        // runner treats it apart.
        s.device = p.device(1, true, false);
        p.end(2);
    } else if (word == "refuse") {
        s.op = Op::Refuse;
        s.device = p.device(1, false, false);
        size_t i = 2;
        // The code and the result may each be left out: "refuse relay", "refuse relay 3", "refuse
        // relay result -2" and "refuse relay 3 result -2" are all valid. Without a code the step
        // carries none to the cabinet.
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
        } else if (p.at(1).size() > 3 && p.at(1)[3] == '.') {
            s.op = Op::ModuleReading;
            s.device = p.device(1, false, false);
            if (s.device.kind != DeviceRef::Kind::Module) p.error("\"" + p.at(1) + "\" is no module (ch<N>.m<M>)");
            s.text = p.at(2);
            if (s.text != "voltage" && s.text != "current" && s.text != "capacity")
                p.error("a module reports voltage, current or capacity, not \"" + s.text + "\"");
            // A module may be made to report nan or an infinity. The channel values further down
            // go through number() and must be finite.
            s.value = p.reading(3, s.text.c_str());
            p.end(4);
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
    } else if (word == "host") {
        if (p.at(1) == "ok") {
            s.op = Op::HostOk;
            p.end(2);
        } else {
            if (p.at(1) != "throw" && p.at(1) != "fail") p.error("host throw|fail <send|lock|event> ... or host ok");
            s.op = Op::HostFault;
            s.throws = p.at(1) == "throw";
            s.text = p.at(2);
            if (s.text != "send" && s.text != "lock" && s.text != "event")
                p.error("the host's calls are send, lock and event, not \"" + s.text + "\"");
            s.device = p.device(3, false, true);
            // The optional parts have a fixed order, code, result, times, as in "host fail send
            // relay 3 result -1 times 2". A part out of order is left over and refused by end().
            size_t i = 4;
            if (p.has(i) && p.at(i) != "result" && p.at(i) != "times") s.code = p.integer(i++, "code");
            if (p.has(i) && p.at(i) == "result") {
                // A thrown call never comes back with a value, so a result beside "throw" would
                // have no effect and is refused.
                if (s.throws) p.error("a call that throws answers no result");
                s.result = p.integer(i + 1, "result");
                if (s.result >= 0) p.error("a failed call answers a negative result");
                i += 2;
            }
            if (p.has(i) && p.at(i) == "times") {
                s.times = p.integer(i + 1, "times");
                if (s.times < 1) p.error("times counts from 1");
                i += 2;
            }
            p.end(i);
        }
    } else if (word == "mark") {
        s.op = Op::Mark;
        p.end(1);
    } else if (word == "expect") {
        parse_expect(p, s, 1);
    } else if (word == "select") {
        s.op = Op::Select;
        s.channel = p.channel(1);
        p.end(2);
    } else if (word == "choose") {
        if (p.at(1) != "template") p.error("choose template <1..8>");
        s.op = Op::Choose;
        s.code = p.template_no(2);
        p.end(3);
    } else if (word == "enter") {
        s.op = Op::Enter;
        s.text = p.at(1);
        if (s.text == "name" || s.text == "time") {
            s.entry_is_text = true;
            s.addr = s.text == "name" ? kNameInput : kTimeInput;
            // The text is converted once, while the line number is at hand, so a character that
            // the conversion refuses is reported like any other mistake in the line.
            try {
                s.entry = gbk_from_utf8(p.rest(2));
            } catch (const std::invalid_argument& e) {
                p.error(e.what());
            }
            if (s.entry.empty()) p.error("enter " + s.text + " needs a text");
        } else {
            const auto f = std::find_if(field_names().begin(), field_names().end(),
                                        [&](const FieldName& n) { return s.text == n.name; });
            if (f == field_names().end())
                p.error("the template page has no field \"" + s.text +
                        "\" (battery, mode, equalize, float, current, capacity, rate, cutoff, ratio, initial, name, "
                        "time)");
            s.addr = static_cast<uint16_t>(kFieldInput + f->index);
            static const char* const modes[] = {"three-stage", "cccv", "initial", "float"};
            // The mode can be given by word or by number; the position in the list is the value,
            // so "cccv" enters 1.
            const auto mode = std::find(std::begin(modes), std::end(modes), p.at(2));
            const double v = s.text == "mode" && mode != std::end(modes) ? static_cast<double>(mode - std::begin(modes))
                                                                         : p.number(2, s.text.c_str());
            // The product with ten may lie a hair beside a whole number, hence the rounding; 54.6
            // gives 546, and 54.64 does too. In a field without tenths, a value that rounding
            // changes, such as 7.5, is refused below.
            const double raw = std::round(f->tenths ? v * 10.0 : v);
            if (raw < 0.0 || raw > 65535.0 || (!f->tenths && raw != v))
                p.error("\"" + p.at(2) + "\" does not fit the field (" +
                        (f->tenths ? "0..6553.5, one decimal" : "a whole number 0..65535") + ")");
            s.raw = static_cast<uint32_t>(raw);
            p.end(3);
        }
    } else if (word == "press") {
        s.op = Op::Press;
        s.text = p.at(1);
        const auto k =
            std::find_if(key_names().begin(), key_names().end(), [&](const KeyName& n) { return s.text == n.name; });
        if (s.text == "prompt") {
            s.code = 1;
        } else if (k != key_names().end()) {
            // May be the -1 of the back key, whose value is only found when the key is pressed,
            // from the page shown then.
            s.code = k->value;
        } else {
            s.code = p.integer(1, "key");
            if (*s.code < 0 || *s.code > 0xFFFF) p.error("a key value is 0..65535");
            // An empty name tells stages_of() that the key belongs to no particular page, so each
            // page with keys will do.
            s.text.clear();
        }
        p.end(2);
    } else if (word == "start" || word == "stop") {
        s.op = word == "start" ? Op::Start : Op::Stop;
        s.channel = p.channel(1);
        size_t i = 2;
        // Only "start" takes a template. After "stop ch1" a further word is left for end() to
        // refuse.
        if (s.op == Op::Start && p.has(i)) {
            if (p.at(i) != "template") p.error("unexpected \"" + p.at(i) + "\"");
            s.code = p.template_no(i + 1);
            i += 2;
        }
        p.end(i);
    } else if (word == "hold") {
        s.op = Op::Hold;
        s.text = p.at(1);
        if (s.text != "history" && s.text != "main") p.error("hold history|main <seconds>");
        s.value = p.seconds(2);
        p.end(3);
    } else if (word == "list") {
        if (p.at(1) != "runs") p.error("list runs");
        s.op = Op::ListRuns;
        p.end(2);
    } else {
        p.error("unknown step \"" + word + "\"");
    }
    return s;
}

// Two upper-case digits for a byte: 0x01 0xAF gives 01AF. payload_matches() brings the expected
// text to the same form before it compares.
std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    // Must be unsigned: a plain char from 0x80 on may be negative, and so would be the index into
    // the digits.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string secs(double s) { return number_text(s) + " s"; }

const char* state_of(const ChannelView& v) {
    if (v.charging()) return v.current_limited ? "charging (cc)" : "charging (cv)";
    if (v.connected) return "connected, output off";
    if (v.output_on) return "output on, not connected";
    return "idle";
}

bool in_state(const ChannelView& v, const std::string& state) {
    if (state == "charging") return v.charging();
    // Both halves have to be off. A channel that is connected with its output off, or the reverse,
    // is not idle, and state_of() names which half remains.
    if (state == "idle") return !v.connected && !v.output_on;
    if (state == "cc") return v.charging() && v.current_limited;
    return v.charging() && !v.current_limited;  // cv
}

std::string chn(int channel) { return "ch" + std::to_string(channel + 1); }

// Searches from the back, so it relies on the runs being listed oldest first. The pointer goes
// into the caller's list and is stale once that list is read anew.
const RunRow* newest_run(const std::vector<RunRow>& runs, int channel) {
    for (auto r = runs.rbegin(); r != runs.rend(); ++r)
        if (r->channel == channel) return &*r;
    return nullptr;
}

}  // namespace

// Goes by the order of the values in Step::Op: an operation placed between Select and ExpectWord
// counts as a panel step and makes the runner demand a panel. Keep this in mind when adding one.
bool Step::uses_panel() const { return op >= Op::Select && op <= Op::ExpectWord; }
// Goes by the order of the enum as well; the operations from ExpectRun to Hold demand the
// databases.
bool Step::uses_store() const { return op >= Op::ExpectRun && op <= Op::Hold; }

// Accepts the expected value in two forms: as text, with line ends at the end of the payload
// ignored, or as hex bytes in either case with any spacing, so "01 0a" matches the two bytes 0x01
// 0x0A.
bool payload_matches(const std::string& payload, const std::string& expected) {
    std::string text = payload;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text == expected) return true;
    std::string want;
    for (char c : expected) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        // A character that is no hex digit shows that the text was not meant as bytes, and the
        // text comparison has already failed.
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        want += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // Here the payload counts in full, with its line ends. An expected text of blanks alone leaves
    // nothing to compare and does not match by this form, not even an empty payload.
    return !want.empty() && want == hex(payload);
}

// The whole text has to match, not a part of it; "*" stands for any run of bytes, also an empty
// one.
bool text_matches(const std::string& text, const std::string& pattern) {
    // Greedy matching with backtracking to the last '*'.
    size_t t = 0, p = 0, star = std::string::npos, resume = 0;
    while (t < text.size()) {
        // Tested before the plain comparison, so that a "*" in the pattern is a wildcard even
        // where the text has a "*" too.
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string::npos) {
            // Lets the last "*" take one byte more and tries the rest of the pattern again. For
            // "*ab" against "aab" the first try fails at the second a; the star then takes the
            // first a and "ab" fits.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // The text is used up; the match holds only if nothing but stars was left of the pattern.
    return p == pattern.size();
}

Scenario Scenario::parse(std::istream& in, const std::string& name) {
    Scenario sc;
    sc.name = name;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Counted before blank and comment lines are skipped, so the number in messages is that of
        // the line in the file.
        ++number;
        // A "#" starts a comment wherever it stands, so neither a printed text nor a pattern can
        // contain one.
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

// Tests every step before the first one runs, so that a scenario does not break off midway for
// want of a panel, a database directory, a host or a device. The panel and the host may be null if
// no step needs them; they are not owned and must outlive the runner.
ScenarioRunner::ScenarioRunner(Scenario scenario, SimCabinet& cabinet, Journal journal, Say say, PanelEmulator* panel,
                               std::string databases, JournalIo* host)
    : scenario_(std::move(scenario)),
      cabinet_(cabinet),
      journal_(std::move(journal)),
      say_(std::move(say)),
      panel_(panel),
      databases_(std::move(databases)),
      host_(host),
      switch_off_(cabinet) {
    for (const Step& s : scenario_.steps) {
        const std::string where = scenario_.name + ":" + std::to_string(s.line) + ": ";
        if (s.uses_panel() && !panel_) throw ScenarioError(where + "\"" + s.source + "\" needs the panel");
        if (s.uses_store() && databases_.empty())
            throw ScenarioError(where + "\"" + s.source + "\" needs the databases");
        if ((s.op == Step::Op::HostFault || s.op == Step::Op::HostOk) && !host_)
            throw ScenarioError(where + "\"" + s.source + "\" needs the host");
        const DeviceRef& d = s.device;
        const bool names_device = s.op == Step::Op::Silent || s.op == Step::Op::Resume || s.op == Step::Op::Refuse ||
                                  s.op == Step::Op::Accept || s.op == Step::Op::ExpectCommand ||
                                  s.op == Step::Op::ExpectNone || s.op == Step::Op::ModuleReading ||
                                  s.op == Step::Op::HostFault;
        std::optional<uint32_t> id;
        // "any" and the sensor have no id. Their empty entry is no error: matches() and the host
        // faults read it as every device, and run() handles the sensor before it looks at the id.
        if (names_device && d.kind != DeviceRef::Kind::Any && d.kind != DeviceRef::Kind::Sensor) {
            id = resolve(d);
            if (!id) throw ScenarioError(where + "the cabinet has no device \"" + d.text + "\"");
        }
        // One entry for each step, also for those without a device, so that ids_[next_] belongs to
        // scenario_.steps[next_].
        ids_.push_back(id);
    }
}

// Destroying the holds needs the full type SQLite::Database, which is included here. A hold still
// open at this point is closed with it.
ScenarioRunner::~ScenarioRunner() = default;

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
    // Taken from the current step, so s has to be scenario_.steps[next_].
    const auto& id = ids_[next_];
    if (id && e.data_id != *id) return false;
    if (s.code && e.code != *s.code) return false;
    // The text is compared only for an expected command with a payload; without one, any payload
    // will do. An empty id or code likewise leaves that part open.
    return s.text.empty() || s.op != Step::Op::ExpectCommand || payload_matches(e.payload, s.text);
}

// Returns false so that run() and await() can end with "return fail(...)". poll() leaves its loop
// on false and, finding the status changed, does not start another step. The failure text begins
// with the scenario's name and the line.
bool ScenarioRunner::fail(const Step& s, const std::string& why) {
    status_ = Status::Failed;
    failure_ = scenario_.name + ":" + std::to_string(s.line) + ": " + why;
    return false;
}

void ScenarioRunner::end_holds(double t) {
    for (auto h = holds_.begin(); h != holds_.end();) {
        if (t < h->until) {
            ++h;
            continue;
        }
        say_(t, "the hold of the " + h->database + " database ends");
        h = holds_.erase(h);  // the connection closes, its transaction and lock with it
    }
}

ScenarioRunner::Status ScenarioRunner::poll(double t) {
    // Done whatever the status is, so that a lock is given back by later polls even when the
    // scenario has already failed.
    end_holds(t);
    if (panel_ && status_ == Status::Running) {
        // Before any step runs, so that the checks of this poll see the records and popups that
        // came in up to now.
        scan_panel(t);
        // The records from scan_panel() and the journal are both handed over before check() judges
        // them at the same time t. This check runs beside the steps and can fail a scenario whose
        // own steps all hold.
        switch_off_.journal(t, journal_());
        if (const auto why = switch_off_.check(t)) {
            status_ = Status::Failed;
            failure_ = scenario_.name + ": the switch-off check: " + *why;
        }
    }
    while (status_ == Status::Running) {
        if (next_ >= scenario_.steps.size()) {
            // The last step being done is not enough: while the switch-off check still waits for
            // something to settle, the status stays Running and later polls come back to this
            // point.
            if (!panel_ || !switch_off_.settling(t)) status_ = Status::Passed;
            break;
        }
        const Step& s = scenario_.steps[next_];
        // Runs once for each step, at the first poll that reaches it. Times are counted from here,
        // and the stages of the step before must be gone, or run() would take them for its own.
        if (!started_) {
            started_ = true;
            started_at_ = t;
            popups_at_step_ = popups_opened_;
            stages_.clear();
            stage_ = 0;
        }
        // False means either that the step has to wait or that it failed; the status tells which.
        if (!run(s, t)) break;
        // The loop goes on with the next step at the same t, so steps that need no time all take
        // effect in one poll.
        ++next_;
        started_ = false;
    }
    return status_;
}

void ScenarioRunner::scan_panel(double t) {
    const auto frames = panel_->frames_from(frames_seen_);
    // Moves on by what was fetched, so each frame is counted once; a second look at the same frame
    // would count its popup twice.
    frames_seen_ += frames.size();
    for (const auto& f : frames) {
        // Seven bytes are needed to read the address in f[4] and f[5] and the first data byte
        // f[6], which is used below without another test.
        if (f.size() < 7 || f[3] != 0x82) continue;
        const uint16_t addr = static_cast<uint16_t>(f[4] << 8 | f[5]);
        if (addr == kPopupPage && f.size() >= 8 && f[6] == 0x5A && f[7] == 0x01) ++popups_opened_;
        // Six bytes come before the data, so a full record needs 6 + 2 * 21 = 48 bytes. Anything
        // shorter would be read past its end.
        if (addr == kRecord && f.size() >= 6 + 2 * kRecordWords) {
            std::vector<uint16_t> w(kRecordWords);
            for (size_t i = 0; i < kRecordWords; ++i) w[i] = static_cast<uint16_t>(f[6 + 2 * i] << 8 | f[7 + 2 * i]);
            // Word 13 names the channel from 1. Zero or a number above kChannels belongs to no
            // entry of records_ and is dropped. Only the latest record of a channel is kept for
            // the checks, while the switch-off check is given each one.
            if (w[13] >= 1 && w[13] <= kChannels) {
                records_[w[13] - 1u] = w;
                switch_off_.record(t, w[13] - 1, w[17], w[19]);
            }
        }
        // A text that starts with a zero byte is empty: the popup is being cleared, and nothing is
        // noted.
        if (addr == kPopupText && f[6] != 0) {
            std::string gbk;
            // The text ends at the first zero byte or, if there is none, with the frame.
            for (size_t i = 6; i < f.size() && f[i] != 0; ++i) gbk += static_cast<char>(f[i]);
            popup_texts_.push_back(utf8_from_gbk(gbk));
        }
    }
}

const std::vector<RunRow>& ScenarioRunner::runs(double t) {
    // The scenario's own hold would only keep the reading waiting.
    const bool held = std::any_of(holds_.begin(), holds_.end(), [](const Hold& h) { return h.database == "history"; });
    // A negative time stands for no reading yet, or for one that was asked for anew. While the
    // scenario holds the history database itself, the list stays as last read, however old it is.
    if (!held && (runs_read_at_ < 0.0 || t - runs_read_at_ >= kStoreRereadAfter)) {
        try {
            runs_ = read_runs(databases_);
            // Set only after a reading that worked. After a failed one the old time stands, so the
            // next call tries again at once and does not wait out the interval.
            runs_read_at_ = t;
        } catch (const std::runtime_error&) {
            // Busy or not there yet: the last reading stands until the next try.
        }
    }
    return runs_;
}

// Operator stages.

ScenarioRunner::Stage ScenarioRunner::until(std::function<bool()> holds, std::string what) {
    // Nothing is tested while the stage is built; the condition is asked at each poll once the
    // stage's turn has come. It is asked before the time limit, so a page that appears just at the
    // limit still counts.
    return [this, holds = std::move(holds), what = std::move(what)](double t) {
        if (holds()) return Progress{Progress::Done, {}};
        if (t - stage_started_ >= kPanelTimeout)
            return Progress{Progress::Fail, "the panel shows page " + std::to_string(panel_->page()) + ", not " + what +
                                                " after " + secs(kPanelTimeout)};
        return Progress{};
    };
}

ScenarioRunner::Stage ScenarioRunner::on_page(std::vector<uint16_t> pages, std::string what) {
    return until([this, pages = std::move(
                            pages)] { return std::find(pages.begin(), pages.end(), panel_->page()) != pages.end(); },
                 std::move(what));
}

ScenarioRunner::Stage ScenarioRunner::touch(std::function<void()> act) {
    // The time of the touch is shared between copies of the stage and can be set from a lambda
    // that is not mutable. Negative means not touched yet, which relies on t starting at zero or
    // later.
    auto at = std::make_shared<double>(-1.0);
    return [this, act = std::move(act), at](double t) {
        // Acts at the first call only; the calls after it just wait out the pause. Without this
        // test the key would be pressed again at each poll.
        if (*at < 0.0) {
            act();
            popup_texts_.clear();  // popups count from the latest touch on
            *at = t;
        }
        return t - *at >= kTouchPause ? Progress{Progress::Done, {}} : Progress{};
    };
}

// The key of the page shown.
ScenarioRunner::Stage ScenarioRunner::key(uint16_t value) {
    return touch([this, value] {
        // The address is looked up when the key is pressed, since the page shown may have changed
        // since the stage was built. On a page without keys nothing is sent, and the pause still
        // runs.
        if (const auto vp = key_vp(panel_->page())) panel_->press_key(*vp, value);
    });
}

// From the main menu or a charger page to the channel page, by the keys a person would use.
ScenarioRunner::Stage ScenarioRunner::to_channel_page() {
    // The page on which a key was last pressed. The panel needs some polls to change pages, and
    // without this the same key would be pressed at each of them. From the curve page the way is
    // 38, then the channel's main page 67, then 64, with one press on each page left.
    auto pressed_on = std::make_shared<int>(-1);
    return [this, pressed_on](double t) {
        const uint16_t page = panel_->page();
        if (page == kPageChannels) return Progress{Progress::Done, {}};
        if (*pressed_on != page) {
            if (page == kPageMain) {
                panel_->press_key(kMainMenuKey, 1);
                *pressed_on = page;
            } else if (page >= kPageTemplates && page <= kPageChannel) {
                panel_->press_key(*key_vp(page), kKeyOpensChannels);
                *pressed_on = page;
            } else if (page == kPageCurve) {
                panel_->press_key(kCurveKey, 0);  // to the channel's main page first
                *pressed_on = page;
            }
        }
        // The whole way is a single stage, so the limit covers all page changes together.
        if (t - stage_started_ >= kPanelTimeout)
            return Progress{Progress::Fail, "no way from page " + std::to_string(page) +
                                                " to the channel page within " + secs(kPanelTimeout)};
        return Progress{};
    };
}

// Only builds the list; nothing is pressed until run() calls the stages in turn. The stages live
// on after this call, so they capture values such as ch by copy and not the helpers or the list
// here.
std::vector<ScenarioRunner::Stage> ScenarioRunner::stages_of(const Step& s) {
    using Op = Step::Op;
    std::vector<Stage> out;
    const int ch = s.channel;
    auto select = [&] {
        out.push_back(to_channel_page());
        out.push_back(touch([this, ch] { panel_->press_key(kChargerKey, static_cast<uint16_t>(ch + 1)); }));
        // Either page is accepted, because the panel opens the template page for an idle channel
        // and the main page for the others. Start and Stop tell the two apart with require().
        out.push_back(on_page({kPageTemplates, kPageChannel}, "the template page or the channel's main page"));
    };
    auto choose = [&](int number) {
        const uint16_t index = static_cast<uint16_t>(number - 1);
        out.push_back(on_page({kPageTemplates}, "the template page"));
        out.push_back(
            touch([this, index] { panel_->enter_number(static_cast<uint16_t>(kTemplateChoice + index), 1); }));
        // The step goes on only when the panel shows the mark, so a choice that is not taken up
        // fails here and not later with the wrong template.
        out.push_back(until([this, index] { return panel_->word(static_cast<uint16_t>(kTemplateMark + index)) == 1; },
                            "template " + std::to_string(number) + " marked"));
    };
    // Judges the page at once, without waiting. It has to follow a stage that waited until one of
    // the possible pages was there, as select() does.
    auto require = [&](uint16_t page, std::string why) {
        out.push_back([this, page, why](double) {
            return panel_->page() == page ? Progress{Progress::Done, {}} : Progress{Progress::Fail, why};
        });
    };
    switch (s.op) {
        case Op::Select:
            select();
            break;
        case Op::Choose:
            choose(*s.code);
            break;
        case Op::Enter: {
            out.push_back(on_page({kPageTemplateEdit}, "the template editing page"));
            const Step copy = s;
            out.push_back(touch([this, copy] {
                if (copy.entry_is_text)
                    panel_->enter_text(copy.addr, copy.entry);
                else
                    panel_->enter_number(copy.addr, copy.raw);
            }));
            break;
        }
        case Op::Press: {
            if (s.text == "prompt") {
                // Does not wait for a page, since the prompt's key has an address of its own that
                // does not depend on the page beneath.
                out.push_back(touch([this] { panel_->press_key(kPromptKey, 1); }));
                break;
            }
            // Starts from all pages with keys; a named key narrows this to its own pages below, so
            // pressing "save" waits for page 66.
            std::vector<uint16_t> pages = kPagesWithKeys;
            for (const auto& k : key_names())
                if (s.text == k.name) pages = k.pages;
            std::string names;
            for (uint16_t p : pages) names += (names.empty() ? "page " : " or ") + std::to_string(p);
            out.push_back(on_page(pages, names));
            if (*s.code >= 0) {
                out.push_back(key(static_cast<uint16_t>(*s.code)));
            } else {  // back: the template pages' back key, or the main page's
                // The key is worked out at the touch, from the page then shown. on_page() has let
                // only pages 65 to 67 through, and key_vp() has an address for each of them.
                out.push_back(touch([this] {
                    const uint16_t page = panel_->page();
                    panel_->press_key(*key_vp(page), page == kPageChannel ? 55 : 32);
                }));
            }
            break;
        }
        case Op::Start:
            // The order is that of a person: open the channel, choose a template if one is given,
            // go to the main page, press the start key. Without a template in the step the panel's
            // present choice stays.
            select();
            require(kPageTemplates, chn(ch) + " is not idle: the panel opened its main page");
            if (s.code) choose(*s.code);
            out.push_back(key(kKeyMain));
            out.push_back(on_page({kPageChannel}, "the channel's main page"));
            out.push_back(key(kKeyStartStop));
            break;
        case Op::Stop:
            select();
            // The start and stop key is one and the same, so the page must show that the channel
            // is not idle before it is pressed.
            require(kPageChannel, chn(ch) + " is idle: there is nothing to stop");
            out.push_back(key(kKeyStartStop));
            break;
        default:
            break;
    }
    return out;
}

// Checks.

ScenarioRunner::Seen ScenarioRunner::check(const Step& s, double t) {
    using Op = Step::Op;
    // Looks once and does not wait; await() repeats it. The text beside the result is used only if
    // the check runs out of time, so it says what is seen, not what was wanted.
    switch (s.op) {
        case Op::ExpectSetpoint: {
            const ChannelView v = cabinet_.channel(s.channel);
            if (!v.output_on) return {false, chn(s.channel) + "'s modules are off"};
            // A setpoint within 0.05 V counts as equal: 54.04 holds for a wanted 54, 54.06 does
            // not. With the output off the setting is not judged at all.
            return {std::fabs(v.v_set - s.value) < 0.05,
                    chn(s.channel) + "'s modules are set to " + number_text(v.v_set) + " V"};
        }
        case Op::ExpectPage: {
            const uint16_t page = panel_->page();
            return {page == *s.code, "the panel shows page " + std::to_string(page)};
        }
        case Op::ExpectPopup: {
            // Each text since the last touch or mark is tried, and a match uses none up, so a
            // second check may match the same popup again.
            for (const auto& text : popup_texts_)
                if (text_matches(text, s.text)) return {true, {}};
            std::string written;
            for (const auto& text : popup_texts_) written += (written.empty() ? "" : " | ") + text;
            return {false, written.empty() ? "no popup text written since the last touch or mark"
                                           : "the popup texts written since the last touch or mark: " + written};
        }
        case Op::ExpectPopupClosed: {
            const uint16_t popup = panel_->popup();
            return {popup == 0, "the popup page " + std::to_string(popup) + " is open"};
        }
        case Op::ExpectState: {
            const std::string shown =
                utf8_from_gbk(panel_->text(static_cast<uint16_t>(kStateText + 0x10 * s.channel), 16));
            const auto n = std::find_if(state_names().begin(), state_names().end(),
                                        [&](const StateName& x) { return s.text == x.word; });
            // The search always ends at an entry, since the parser has admitted only words from
            // the table.
            return {shown == n->text,
                    "the channel page shows " + (shown.empty() ? "nothing" : shown) + " for " + chn(s.channel)};
        }
        case Op::ExpectText: {
            const std::string shown = utf8_from_gbk(panel_->text(s.addr, s.bytes));
            return {text_matches(shown, s.text), "the panel shows \"" + shown + "\""};
        }
        case Op::ExpectRecord: {
            const auto& w = records_[static_cast<size_t>(s.channel)];
            // Empty until the first record of the channel arrives, and then always kRecordWords
            // long, as record_value() needs it.
            if (w.empty()) return {false, "the panel has received no record of " + chn(s.channel)};
            const RecordField& f = *record_field(s.text);
            const double v = record_value(f, w);
            return {compare(v, s.cmp, s.value), chn(s.channel) + "'s record has " + s.text + " " + number_text(v)};
        }
        case Op::ExpectWord: {
            const uint16_t w = panel_->word(s.addr);
            return {w == s.value, "the word holds " + std::to_string(w)};
        }
        case Op::ExpectRun: {
            const RunRow* r = newest_run(runs(t), s.channel);
            if (!r) return {false, "no run record of " + chn(s.channel)};
            return {r->stop_reason == *s.code, chn(s.channel) + "'s newest run record (work " +
                                                   std::to_string(r->work_id) + ") has stop reason " +
                                                   std::to_string(r->stop_reason)};
        }
        case Op::ExpectRuns: {
            const auto& all = runs(t);
            const auto n =
                std::count_if(all.begin(), all.end(), [&](const RunRow& r) { return r.channel == s.channel; });
            return {compare(static_cast<double>(n), s.cmp, s.value),
                    chn(s.channel) + " has " + std::to_string(n) + " run records"};
        }
        case Op::ExpectStops: {
            std::vector<const RunRow*> mine;
            for (const RunRow& r : runs(t))
                if (r.channel == s.channel) mine.push_back(&r);
            // The number of runs must agree as well as the reasons. The loop goes on after a
            // mismatch so that the message lists all runs.
            bool holds = mine.size() == s.stops.size();
            std::string seen;
            for (size_t i = 0; i < mine.size(); ++i) {
                // For a run beyond the last list the allowed reasons are empty; the result is
                // already false there, and this only keeps the index in range.
                const auto& allowed = i < s.stops.size() ? s.stops[i] : std::vector<int>{};
                holds = holds && std::find(allowed.begin(), allowed.end(), mine[i]->stop_reason) != allowed.end();
                seen += (seen.empty() ? "" : ", ") + std::to_string(mine[i]->stop_reason) + " (work " +
                        std::to_string(mine[i]->work_id) + ")";
            }
            return {holds, mine.empty() ? chn(s.channel) + " has no run record"
                                        : chn(s.channel) + "'s run records have the stop reasons " + seen};
        }
        case Op::ExpectSamples: {
            const RunRow* r = newest_run(runs(t), s.channel);
            if (!r) return {false, "no run record of " + chn(s.channel)};
            return {compare(static_cast<double>(r->samples), s.cmp, s.value),
                    chn(s.channel) + "'s newest run (work " + std::to_string(r->work_id) + ") has " +
                        std::to_string(r->samples) + " samples"};
        }
        default:
            return {false, "not a check"};
    }
}

// The condition is tested before the time, so one that comes true at the very last poll still
// holds. With a timeout of zero it gets exactly one look.
bool ScenarioRunner::await(const Step& s, double t, double waited) {
    const Seen seen = check(s, t);
    if (seen.holds) {
        say_(t, "line " + std::to_string(s.line) + ": " + s.source);
        return true;
    }
    if (waited >= s.timeout)
        return fail(s, "\"" + s.source + "\" does not hold after " + secs(s.timeout) + ": " + seen.what);
    return false;
}

// Called at each poll until it returns true, so steps with a lasting effect must do their work and
// finish in the same call. False means wait, unless fail() has set the status. Steps that leave
// the switch by break are reported by the line at the end; the others speak for themselves.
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
            // The sensor has to be picked out first: it has no id, and *id below would read an
            // empty value.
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
        case Op::ModuleReading:
            cabinet_.override_module(*id,
                                     s.text == "voltage"   ? SimCabinet::Reading::Voltage
                                     : s.text == "current" ? SimCabinet::Reading::Current
                                                           : SimCabinet::Reading::Capacity,
                                     static_cast<float>(s.value));
            break;
        case Op::Clear:
            cabinet_.clear_overrides(s.channel);
            break;
        case Op::HostFault: {
            HostFault f;
            f.kind = s.text == "send"   ? JournalEntry::Send
                     : s.text == "lock" ? JournalEntry::Lock
                                        : JournalEntry::Event;
            // A step for "any" has no id and becomes kAnyId; a missing code becomes -1 in the same
            // way.
            f.data_id = id ? *id : HostFault::kAnyId;
            f.code = s.code.value_or(-1);
            f.throws = s.throws;
            f.result = s.result;
            f.times = s.times;
            host_->add_fault(f);
            break;
        }
        case Op::HostOk:
            host_->clear_faults();
            break;
        case Op::Mark:
            // Commands up to now no longer count for the checks that follow, whether they wait for
            // a command or for none.
            cursor_ = journal_().size();
            popup_texts_.clear();
            break;
        case Op::ExpectCommand: {
            const auto entries = journal_();
            for (size_t i = cursor_; i < entries.size(); ++i)
                if (matches(s, entries[i])) {
                    // The search goes on after the command found, so two equal checks need two
                    // commands. Entries passed over on the way are gone as well: checks must be
                    // written in the order in which the commands come.
                    cursor_ = i + 1;
                    say_(t, "line " + std::to_string(s.line) + ": seen " + entries[i].str());
                    return true;
                }
            if (waited >= s.timeout) return fail(s, "no such command within " + secs(s.timeout));
            return false;
        }
        case Op::ExpectNone: {
            const auto entries = journal_();
            // Starts at the cursor and not at the start of the step, so a command that came after
            // the last mark or match but before this line fails it too. The cursor stays where it
            // is.
            for (size_t i = cursor_; i < entries.size(); ++i)
                if (matches(s, entries[i])) return fail(s, "unexpected command: " + entries[i].str());
            return waited >= s.timeout;
        }
        case Op::ExpectChannel:
            if (in_state(cabinet_.channel(s.channel), s.text)) {
                say_(t, "line " + std::to_string(s.line) + ": " + chn(s.channel) + " " + s.text);
                return true;
            }
            if (waited >= s.timeout)
                return fail(s, chn(s.channel) + " is " + state_of(cabinet_.channel(s.channel)) + ", not " + s.text +
                                   " after " + secs(s.timeout));
            return false;
        case Op::ExpectNoPopup:
            // Only popups opened since this step began count. They are tested before the time, so
            // one that opens just at the end still fails the step.
            if (popups_opened_ > popups_at_step_) return fail(s, "a popup opened");
            if (waited < s.timeout) return false;
            break;
        case Op::Hold: {
            const std::string file = databases_ + "/" + (s.text == "main" ? kMainDb : kHistoryDb);
            try {
                auto connection = std::make_unique<SQLite::Database>(file, SQLite::OPEN_READWRITE, kHoldBusyMs);
                // Takes the lock at once, not at the first write. If it throws, the connection is
                // closed on the way out and the next poll starts with a new one.
                connection->exec("BEGIN EXCLUSIVE");
                // The hold keeps the connection, and with it the lock, until end_holds() erases
                // it. The step itself is done now, so the steps after it run while the database is
                // held.
                holds_.push_back(Hold{s.text, t + s.value, std::move(connection)});
            } catch (const SQLite::Exception& e) {
                // The plug-in is writing: tried again at the next poll.
                if (waited >= s.timeout) return fail(s, "the write lock of " + file + " cannot be taken: " + e.what());
                return false;
            }
            break;
        }
        case Op::ListRuns: {
            // Forces runs() to read again even if the last reading is fresh. If the scenario holds
            // the history database, or the reading fails, the list printed is still the earlier
            // one.
            runs_read_at_ = -1.0;  // a fresh reading
            const auto& all = runs(t);
            say_(t, std::to_string(all.size()) + " run record" + (all.size() == 1 ? "" : "s"));
            for (const auto& r : all) say_(t, "  " + run_line(r));
            return true;
        }
        case Op::Select:
        case Op::Choose:
        case Op::Enter:
        case Op::Press:
        case Op::Start:
        case Op::Stop:
            // poll() has emptied the list at the start of the step, so the stages are built once,
            // at the first call, and kept over the polls that follow.
            if (stages_.empty()) {
                stages_ = stages_of(s);
                stage_started_ = t;
            }
            // Stages that are done at once follow each other in the same poll. The start time is
            // set anew for each, which gives each its own share of kPanelTimeout.
            while (stage_ < stages_.size()) {
                const Progress p = stages_[stage_](t);
                if (p.kind == Progress::Wait) return false;
                if (p.kind == Progress::Fail) return fail(s, p.why);
                ++stage_;
                stage_started_ = t;
            }
            break;
        // All remaining operations are checks that look at the present state and can be repeated
        // until they hold.
        default:
            return await(s, t, waited);
    }
    say_(t, "line " + std::to_string(s.line) + ": " + s.source);
    return true;
}

}  // namespace sim
