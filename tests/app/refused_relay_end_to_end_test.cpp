// The operator's keys with the whole plug-in while the relay board refuses every command:
// a stop shows its progress at once and its failure when the relay sequence has given up;
// a stop and a start pressed while the opening is retried are answered at once and queue
// nothing; every other key reaches its callback at once; another channel's over-voltage
// popup comes as soon as its record does; once the board accepts, the relays open and no
// charge starts. Then the faults without an over code, each shown with its cause.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <optional>

#include "Utilities/utils_dwin/basic/dwin_trans.h"
#include "base/json_text.h"
#include "charger_cabinet.h"
#include "support/timing_allowance.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = PanelEmulator::Bytes;

constexpr uint32_t kRelayBoard = 100;
constexpr int kRelayCommand = 310;
constexpr uint16_t kPageKey[] = {0x90FF, 0x91FF, 0x92FF, 0x93FF};  // pages 64..67

// The bounds of the operator's side, widened only in a sanitizer's tree.
constexpr double kKeyBound = 50.0 * kTimingAllowance;    // ms, a key to its callback
constexpr double kStopBound = 200.0 * kTimingAllowance;  // ms, a stop to its answer
constexpr double kPopupBound = 1.0 * kTimingAllowance;   // s, an event to its popup

std::function<bool(const Bytes&)> popup_text(const std::string& expected) {
    return [expected](const Bytes& f) {
        const auto t = popup_texts_in({f});
        return !t.empty() && t[0] == expected;
    };
}

std::function<bool(const Bytes&)> page_switch(uint16_t id) {
    return [id](const Bytes& f) {
        return f.size() >= 10 && f[3] == 0x82 && dwin_be16(&f[4]) == 0x0084 && dwin_be16(&f[8]) == id;
    };
}

// When the panel first received a frame, from position from on, that answer holds for;
// waits up to timeout for it.
std::optional<Clock::time_point> first_frame(Operator& op, size_t from, const std::function<bool(const Bytes&)>& answer,
                                             milliseconds timeout) {
    std::optional<Clock::time_point> at;
    size_t next = from;  // the frames before it have been looked at
    op.panel().wait_until(
        [&] {
            const auto frames = op.panel().frames_from(next);
            next += frames.size();
            for (const auto& f : frames)
                if (answer(f)) {
                    at = Clock::now();
                    return true;
                }
            return false;
        },
        timeout);
    return at;
}

// Presses a key of the page (64..67) and waits for its answer among the frames that follow:
// the milliseconds it took, or a negative value when none came within 15 s.
double answer_ms(Operator& op, uint16_t page_id, uint16_t value, const std::function<bool(const Bytes&)>& answer) {
    op.panel().set_page(page_id);
    const size_t from = op.panel().frame_count();
    const auto pressed = Clock::now();
    op.panel().press_key(kPageKey[page_id - PAGE_64_MULTI_CHARGER_CHANNELS], value);
    const auto at = first_frame(op, from, answer, seconds(15));
    return at ? std::chrono::duration<double, std::milli>(*at - pressed).count() : -1.0;
}

std::string in_time(const std::string& what, double took, double bound, const char* unit) {
    if (took >= 0 && took <= bound) return what + " in time";
    return what + (took < 0 ? std::string(" never") : " after " + std::to_string(took) + " " + unit) + " (bound " +
           std::to_string(bound) + " " + unit + ")";
}

bool is_relay_command(const JournalEntry& e) { return e.data_id == kRelayBoard && e.code == kRelayCommand; }

// The relay word a command asks for.
unsigned relay_word(const JournalEntry& e) {
    Json::Value v;
    return json_parse_object(e.payload, v) ? v["SetValue"].asUInt() : 0xFFFF;
}

// A command of a module of channel 3 (data id 51) that begins a charge: its output setting
// or its switch-on.
bool starts_channel_three(const JournalEntry& e) {
    return e.kind == JournalEntry::Send && e.data_id == 51 &&
           (e.code == 51 || (e.code == 53 && e.payload == std::string("\x01\x00", 2)));
}

size_t count_from(const std::vector<JournalEntry>& e, size_t from, bool (*which)(const JournalEntry&)) {
    size_t n = 0;
    for (size_t i = from; i < e.size(); ++i) n += which(e[i]) ? 1 : 0;
    return n;
}

using RefusedRelay = ChargerCabinet;

TEST_F(RefusedRelay, KeysAreAnsweredAtOnceAndNoStartFollowsTheRetries) {
    const auto result = run(
        [](Operator& op) {
            start_channels_one_and_three(op);  // the panel shows channel 3
            op.journal().constant(kRelayBoard, kRelayCommand, -1);

            // The first stop: its progress at once, its failure once the relay sequence gave up.
            op.note(in_time("progress", answer_ms(op, 67, 49, popup_text("通道3手动停止充电中...")), kStopBound, "ms"));
            op.note(first_frame(op, 0, popup_text("通道:3 模块位关闭失败"), seconds(20)) ? "stop refused"
                                                                                         : "no refusal");
            op.expect_text("state", kStateText[2], "故障状态");
            op.note(first_frame(op, 0, popup_text("CH3 继电器断开未确认,正在重试"), seconds(5)) ? "alert shown"
                                                                                                : "no alert");

            // A stop and then a start while the opening is retried: answered at once.
            const size_t journal_at = op.journal().entries().size();
            op.note(in_time("stop", answer_ms(op, 67, 49, popup_text("通道3关闭未确认,正在重试")), kStopBound, "ms"));
            op.note(in_time("start", answer_ms(op, 67, 49, popup_text("通道3关闭未确认,正在重试")), kStopBound, "ms"));
            const bool retried = op.journal().wait_until(
                [&](const std::vector<JournalEntry>& e) { return count_from(e, journal_at, is_relay_command) >= 3; },
                seconds(15));
            op.note(retried ? "retries go on" : "no retries");

            // Other keys meanwhile: back to the channels and to channel 3 again, five times.
            double worst = 0.0;
            for (int i = 0; i < 5; ++i)
                for (const auto& k : {std::make_pair(55, PAGE_64_MULTI_CHARGER_CHANNELS),
                                      std::make_pair(3, PAGE_67_MULTI_CHARGER_MAIN)}) {
                    const uint16_t shown = k.second == PAGE_64_MULTI_CHARGER_CHANNELS
                                               ? static_cast<uint16_t>(PAGE_67_MULTI_CHARGER_MAIN)
                                               : static_cast<uint16_t>(PAGE_64_MULTI_CHARGER_CHANNELS);
                    const double took = answer_ms(op, shown, static_cast<uint16_t>(k.first), page_switch(k.second));
                    worst = took < 0 || worst < 0 ? -1.0 : std::max(worst, took);
                    op.wait([&] { return op.panel().page() == k.second; }, seconds(15));
                }
            op.note(in_time("other keys", worst, kKeyBound, "ms"));

            // Channel 1 goes above its 60 V protection: its modules go off at once, and its
            // popup follows with its next record.
            std::mutex m;
            std::optional<Clock::time_point> tripped;
            op.journal().set_handler([&](const JournalEntry& e) -> std::optional<int> {
                if (e.data_id == 31 && e.code == 53 && e.payload == std::string("\0\0", 2)) {
                    std::lock_guard<std::mutex> lock(m);
                    if (!tripped) tripped = Clock::now();
                }
                return std::nullopt;
            });
            const size_t frames_at = op.panel().frame_count();
            op.feed(0, 61.0f, 10.0f);
            const auto shown =
                first_frame(op, frames_at, popup_text("CH1 实时电压:61.00V,高于保护电压:60.00V"), seconds(40));
            std::optional<Clock::time_point> trip;
            {
                std::lock_guard<std::mutex> lock(m);
                trip = tripped;
            }
            const double popup_s =
                shown && trip ? std::max(0.0, std::chrono::duration<double>(*shown - *trip).count()) : -1.0;
            op.note(in_time("over-voltage popup", popup_s, kPopupBound, "s"));

            // The board accepts: both relays open, and no charge starts after the retries.
            const size_t accepted_at = op.journal().entries().size();
            op.journal().constant(kRelayBoard, kRelayCommand, 0);
            const bool open = op.journal().wait_until(
                [&](const std::vector<JournalEntry>& e) {
                    for (size_t i = accepted_at; i < e.size(); ++i)
                        if (is_relay_command(e[i]) && (relay_word(e[i]) & 0xCC) == 0) return true;
                    return false;
                },
                seconds(20));
            op.note(open ? "relays open" : "relays not open");
            const bool started = op.journal().wait_until(
                [&](const std::vector<JournalEntry>& e) { return count_from(e, journal_at, starts_channel_three) > 0; },
                seconds(4));
            op.note(started ? "a charge started" : "no charge started");
            op.journal().set_handler(nullptr);

            // Confirmed now: the next stop ends the fault.
            op.key_at(PAGE_67_MULTI_CHARGER_MAIN, kPromptKey, 1);
            op.wait([&] { return op.panel().popup() == 0; }, seconds(10));
            start_stop(op, "通道3手动停止充电成功");
            op.expect_text("state", kStateText[2], "待机状态");
        },
        seconds(150));
    ASSERT_TRUE(result.created) << result.error << " exit " << result.exit_code << "\n" << console_end(result);
    EXPECT_EQ(result.report,
              "popup 通道1使用模板:1启动充电成功\n"
              "popup 通道3使用模板:1启动充电成功\n"
              "progress in time\n"
              "stop refused\n"
              "state 故障状态\n"
              "alert shown\n"
              "stop in time\n"
              "start in time\n"
              "retries go on\n"
              "other keys in time\n"
              "over-voltage popup in time\n"
              "relays open\n"
              "no charge started\n"
              "popup 通道3手动停止充电成功\n"
              "state 待机状态\n")
        << console_end(result);

    // Two runs: channel 1's, ended by its over-voltage, and channel 3's, by the operator.
    SQLite::Database db(work.file(storage::kHistoryDbName), SQLite::OPEN_READONLY);
    SQLite::Statement runs(db, "SELECT temp_id, stop_reason FROM wmb_data_management ORDER BY work_id");
    std::vector<std::pair<int, int>> rows;
    while (runs.executeStep()) rows.emplace_back(runs.getColumn(0).getInt(), runs.getColumn(1).getInt());
    EXPECT_EQ(rows, (std::vector<std::pair<int, int>>{{0, 11}, {16, 0}}));
}

TEST_F(RefusedRelay, FaultsWithoutAnOverCodeNameTheChannelAndTheCause) {
    const auto result = run(
        [](Operator& op) {
            start_channels_one_and_three(op);
            // Channel 1's modules refuse a new output setting, so its three-stage charge cannot
            // begin its float stage once its current has fallen below the switch current (8 A):
            // a strategy fault. Channel 3's modules report a current that is not a number.
            op.journal().constant(31, 51, -1);
            op.feed(0, 50.0f, 5.0f);
            op.feed(2, 50.0f, std::numeric_limits<float>::quiet_NaN());
            for (const char* text : {"CH3 充电模块CUR异常,读数无效停止充电", "CH1 充电策略故障,已停止充电"})
                op.note(first_frame(op, 0, popup_text(text), seconds(40)) ? std::string("popup ") + text
                                                                          : std::string("no popup ") + text);
            op.expect_text("state", kStateText[0], "故障状态");
            op.expect_text("state", kStateText[2], "故障状态");
            // The prompt key clears them as it clears every alert.
            op.key_at(PAGE_67_MULTI_CHARGER_MAIN, kPromptKey, 1);
            op.note(op.wait([&] { return op.panel().popup() == 0; }, seconds(10)) ? "closed" : "still open");
        },
        seconds(90));
    ASSERT_TRUE(result.created) << result.error << " exit " << result.exit_code << "\n" << console_end(result);
    EXPECT_EQ(result.report,
              "popup 通道1使用模板:1启动充电成功\n"
              "popup 通道3使用模板:1启动充电成功\n"
              "popup CH3 充电模块CUR异常,读数无效停止充电\n"
              "popup CH1 充电策略故障,已停止充电\n"
              "state 故障状态\n"
              "state 故障状态\n"
              "closed\n")
        << console_end(result);
}

}  // namespace
