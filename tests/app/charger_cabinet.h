// The whole plug-in as the host runs it (dlopen, create, start) in a forked child, with the
// cabinet around it: the test databases with their templates and the settings a charge
// needs, the sensor files on the board root, the panel emulator made inside the child on the
// board root before the plug-in opens its port, and devices that report through
// SendDeviceData. The test body runs in the child and plays the operator; it writes what it
// sees into a report that the test compares in the parent.
#pragma once

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/bytes.h"
#include "device_list.h"
#include "journal_io.h"
#include "pages_fixture.h"
#include "panel_emulator.h"
#include "plugin_process.h"
#include "records/app_manage.h"
#include "storage/schema.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/test_databases.h"

using std::chrono::milliseconds;
using std::chrono::seconds;

// The devices of the cabinet: relay board 100; group boards 201, 202, 203 for channels 1 to 3;
// YFY modules of 50 A: 31 and 32 on channel 1, 41 on channel 2, 51 on channel 3.
inline DeviceList cabinet_devices() {
    DeviceList d;
    d.relay(100).group(201, 2, 1, 1).group(202, 3, 1, 1).group(203, 4, 1, 1);
    d.charger(31, "wmbchargeryfy", 1, 50, 1, 10).charger(32, "wmbchargeryfy", 2, 50, 1, 11);
    d.charger(41, "wmbchargeryfy", 3, 50, 1, 20);
    d.charger(51, "wmbchargeryfy", 4, 50, 1, 30);
    return d;
}

// The operator and the devices, inside the child.
class Operator {
public:
    Operator(PanelEmulator& panel, PluginContext& context) : panel_(panel), ctx_(context) {}
    ~Operator() { stop_feeding(); }

    PanelEmulator& panel() { return panel_; }
    JournalIo& journal() { return *ctx_.io; }

    // Waits until the plug-in's start-up has opened the main menu.
    bool ready() {
        return wait([&] { return panel_.page() == PAGE_1_MAIN; }, seconds(30));
    }

    bool wait(const std::function<bool()>& pred, milliseconds timeout) { return eventually(pred, timeout); }

    // The key of page 64..67 while the panel shows that page.
    void key(uint16_t page_id, uint16_t value) {
        panel_.set_page(page_id);
        panel_.press_key(static_cast<uint16_t>(0x90FF + 0x100 * (page_id - PAGE_64_MULTI_CHARGER_CHANNELS)), value);
    }
    void key_at(uint16_t page_id, uint16_t addr, uint16_t value) {
        panel_.set_page(page_id);
        panel_.press_key(addr, value);
    }
    void number(uint16_t page_id, uint16_t addr, uint32_t value) {
        panel_.set_page(page_id);
        panel_.enter_number(addr, value);
    }
    void entry(uint16_t page_id, uint16_t addr, const std::string& utf8_text) {
        panel_.set_page(page_id);
        panel_.enter_text(addr, gbk(utf8_text));
    }

    std::string text(uint16_t addr, size_t bytes = 16) const { return utf8(panel_.text(addr, bytes)); }
    std::string popup() const { return text(POPUP_TEXT_VP, POPUP_TEXT_BYTES); }
    // Forgets the popup's text; the expectations below look at the texts written from now on.
    void clear_popup() {
        popup_mark_ = panel_.frame_count();
        for (uint16_t i = 0; i < POPUP_TEXT_BYTES / 2; ++i) panel_.set_word(POPUP_TEXT_VP + i, 0);
    }
    // Waits for a popup text written since the popup was last cleared and notes it (the text
    // the panel shows when it never came). Alerts of several channels take turns in the
    // popup, so the text may be gone again by the time it is looked for.
    void expect_popup(const std::string& expected, milliseconds timeout = seconds(15)) {
        const bool seen = wait(
            [&] {
                const auto t = popup_texts_in(panel_.frames_from(popup_mark_));
                return std::find(t.begin(), t.end(), expected) != t.end();
            },
            timeout);
        note("popup " + (seen ? expected : popup()));
    }
    // Waits until the panel shows a text at addr and notes it.
    void expect_text(const std::string& what, uint16_t addr, const std::string& expected,
                     milliseconds timeout = seconds(15)) {
        wait([&] { return text(addr) == expected; }, timeout);
        note(what + " " + text(addr));
    }
    void expect_page(uint16_t id, milliseconds timeout = seconds(15)) {
        wait([&] { return panel_.page() == id; }, timeout);
        note("page " + std::to_string(panel_.page()));
    }

    // The texts written to the popup's field so far, each once, in the order of their first write.
    std::vector<std::string> popup_texts_written() const {
        std::vector<std::string> out;
        for (const auto& t : popup_texts_in(panel_.frames()))
            if (std::find(out.begin(), out.end(), t) == out.end()) out.push_back(t);
        return out;
    }

    void note(const std::string& line) { report_ << line << "\n"; }
    std::string report() const { return report_.str(); }

    // The devices report every 100 ms: volts and amps per channel (index 0..2).
    void feed(int channel, float volts, float amps) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            volts_[channel] = volts;
            amps_[channel] = amps;
        }
        if (!feeder_.joinable()) {
            feeding_ = true;
            feeder_ = std::thread([this] {
                while (feeding_) {
                    report_devices();
                    std::this_thread::sleep_for(milliseconds(100));
                }
            });
        }
    }
    // The channel's group board and modules (index 0..2) stop reporting; the others go on.
    void silence(int channel) {
        std::lock_guard<std::mutex> lock(mutex_);
        silent_[channel] = true;
    }
    void stop_feeding() {
        feeding_ = false;
        if (feeder_.joinable()) feeder_.join();
    }

private:
    void report_devices() {
        float volts[3], amps[3];
        bool silent[3];
        {
            std::lock_guard<std::mutex> lock(mutex_);
            std::copy(volts_, volts_ + 3, volts);
            std::copy(amps_, amps_ + 3, amps);
            std::copy(silent_, silent_ + 3, silent);
        }
        std::vector<unsigned char> relay(6, 0);
        ctx_.controller->SendDeviceData(100, 2, 0, relay.data(), static_cast<int>(relay.size()));
        const uint32_t groups[3] = {201, 202, 203};
        const std::vector<std::vector<uint32_t>> modules = {{31, 32}, {41}, {51}};
        for (int c = 0; c < 3; ++c) {
            if (silent[c]) continue;
            std::vector<unsigned char> group(12, 0);
            write_u16_le(&group[4], static_cast<uint16_t>(volts[c] * 100.0f));
            ctx_.controller->SendDeviceData(groups[c], 2, 0, group.data(), static_cast<int>(group.size()));
            std::vector<unsigned char> module(202, 0);
            const size_t count = modules[static_cast<size_t>(c)].size();
            for (size_t i = 0; i < count; ++i) {
                write_f32_le(&module[8 + 4 * i], volts[c]);
                write_f32_le(&module[72 + 4 * i], amps[c] / static_cast<float>(count));
            }
            for (uint32_t id : modules[static_cast<size_t>(c)])
                ctx_.controller->SendDeviceData(id, 2, 0, module.data(), static_cast<int>(module.size()));
        }
    }

    PanelEmulator& panel_;
    PluginContext& ctx_;
    size_t popup_mark_ = 0;  // the frames before it were received before the popup was last cleared
    std::ostringstream report_;
    std::mutex mutex_;
    float volts_[3] = {0, 0, 0};
    float amps_[3] = {0, 0, 0};
    bool silent_[3] = {false, false, false};
    std::atomic<bool> feeding_{false};
    std::thread feeder_;
};

constexpr uint16_t kMainKey = 0x51FF;
constexpr uint16_t kPromptKey = 0x7DFF;                       // the alert popup's key on page 67
constexpr uint16_t kStateText[3] = {0x9000, 0x9010, 0x9020};  // the channels' state texts on page 64

// From page 64 to page 67 of an idle channel (1..3). Each key waits for the page the one
// before opens: the operator touches the page the panel shows.
inline void choose_idle_channel(Operator& op, uint16_t channel) {
    op.key(PAGE_64_MULTI_CHARGER_CHANNELS, channel);
    op.wait([&] { return op.panel().page() == PAGE_65_MULTI_CHARGER_TEMPLATE_CHOOSE; }, seconds(15));
    op.key(PAGE_65_MULTI_CHARGER_TEMPLATE_CHOOSE, 50);
    op.wait([&] { return op.panel().page() == PAGE_67_MULTI_CHARGER_MAIN; }, seconds(15));
}

// From the main menu to page 67 of an idle channel (1..3).
inline void open_idle_channel(Operator& op, uint16_t channel) {
    op.key_at(PAGE_1_MAIN, kMainKey, 1);
    op.wait([&] { return op.panel().page() == PAGE_64_MULTI_CHARGER_CHANNELS; }, seconds(15));
    choose_idle_channel(op, channel);
}

// From page 67 of a charging channel back to the channels (its key 55), then to page 67 of
// an idle channel (1..3).
inline void open_another_idle_channel(Operator& op, uint16_t channel) {
    op.key(PAGE_67_MULTI_CHARGER_MAIN, 55);
    op.wait([&] { return op.panel().page() == PAGE_64_MULTI_CHARGER_CHANNELS; }, seconds(15));
    choose_idle_channel(op, channel);
}

// The start key on page 67 and the popup it ends with.
inline void start_stop(Operator& op, const std::string& expected) {
    op.clear_popup();
    op.key(PAGE_67_MULTI_CHARGER_MAIN, 49);
    op.expect_popup(expected);
}

// Waits until the channel's data sources are all fresh (its start checks this).
inline bool data_ready(Operator& op) {
    return op.wait([&] { return op.panel().word(0x9314) == 6; }, seconds(15));
}

// Channels 1 and 3 report 50 V and 10 A, and both are started with template 1 from the
// main menu; the panel is left on page 67 of channel 3.
inline void start_channels_one_and_three(Operator& op) {
    op.feed(0, 50.0f, 10.0f);
    op.feed(2, 50.0f, 10.0f);
    open_idle_channel(op, 1);
    data_ready(op);
    start_stop(op, "通道1使用模板:1启动充电成功");
    open_another_idle_channel(op, 3);  // a charging channel goes back to the channels
    data_ready(op);
    start_stop(op, "通道3使用模板:1启动充电成功");
}

// The end of what the plug-in printed: where a failing run says why.
inline std::string console_end(const PluginRunResult& r, size_t bytes = 4000) {
    return r.console.substr(r.console.size() > bytes ? r.console.size() - bytes : 0);
}

class ChargerCabinet : public ::testing::Test {
protected:
    ChargerCabinet() {
        create_test_databases(work.path(), true);
        board.write("sys/bus/iio/devices/iio:device1/in_temp_raw", "25000\n");
        board.write("sys/bus/iio/devices/iio:device1/in_temp_scale", "1\n");
        board.write("sys/bus/iio/devices/iio:device1/in_temp_offset", "0\n");
        board.write("sys/bus/iio/devices/iio:device1/in_humidityrelative_raw", "40000\n");
        board.write("sys/bus/iio/devices/iio:device1/in_humidityrelative_scale", "1\n");
        // The protection currents of this cabinet (the configuration defaults are 40, 40, 70 A).
        config("chg1_cur_prot", "80");
        config("chg2_cur_prot", "80");
        config("chg3_cur_prot", "80");
    }

    // A key/value setting the plug-in reads at its start.
    void config(const std::string& key, const std::string& value) {
        SQLite::Database db(work.file(storage::kMainDbName), SQLite::OPEN_READWRITE);
        SQLite::Statement st(db, "INSERT INTO config(key, value) VALUES(?, ?)");
        st.bind(1, key);
        st.bind(2, value);
        st.exec();
    }

    // Whether the newest run record is closed: the run-record writer lands a stop's close a
    // moment after the stop is answered.
    bool newest_run_closed() const {
        try {
            SQLite::Database db(work.file(storage::kHistoryDbName), SQLite::OPEN_READONLY);
            db.setBusyTimeout(1000);
            SQLite::Statement st(db, "SELECT stop_reason FROM wmb_data_management ORDER BY id DESC LIMIT 1");
            return st.executeStep() && st.getColumn(0).getInt() != kStopCodeOpen;
        } catch (const SQLite::Exception&) {
            return false;  // written meanwhile: asked again
        }
    }

    // Runs the plug-in with its panel and the body as the operator; the body's report.
    // script, when given, sets the device results up before the plug-in is created.
    PluginRunResult run(const std::function<void(Operator&)> body, seconds timeout = seconds(40),
                        const std::function<void(JournalIo&)>& script = nullptr) {
        std::unique_ptr<PanelEmulator> panel;  // made and used in the child only
        PluginRunOptions options = started_plugin(work.path(), board.path(), timeout);
        options.prepare = [&](JournalIo& journal) {
            if (script) script(journal);
            panel = std::make_unique<PanelEmulator>(board.path());
        };
        return run_plugin(devices, options, [&](PluginContext& pc) {
            Operator op(*panel, pc);
            if (!op.ready()) return std::string("the main menu never opened\n");
            body(op);
            return op.report();
        });
    }

    TempDir work, board;
    DeviceList devices = cabinet_devices();
};
