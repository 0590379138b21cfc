// A display link on a real pseudo-terminal with the panel emulator at the other end, the
// widget library started on it, timings shortened and the library's console captured.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "Utilities/utils_dwin/dwin.h"
#include "panel_emulator.h"
#include "plugin_process.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

using Bytes = std::vector<uint8_t>;

// Captures what the library prints for the lifetime of the object; a failed test shows the
// end of it.
class DwinConsoleCapture {
public:
    DwinConsoleCapture() {
        dwin_set_print_hook([this](const std::string& s) {
            std::lock_guard<std::mutex> lock(mutex_);
            text_ += s;
        });
    }
    ~DwinConsoleCapture() {
        dwin_set_print_hook(nullptr);
        if (::testing::Test::HasFailure()) {
            const std::string t = text();
            std::cout << "--- the library's console (end) ---\n"
                      << t.substr(t.size() > 8000 ? t.size() - 8000 : 0) << "\n";
        }
    }
    std::string text() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }
    size_t count(const std::string& fragment) const {
        const std::string t = text();
        size_t n = 0;
        for (size_t at = t.find(fragment); at != std::string::npos; at = t.find(fragment, at + fragment.size())) ++n;
        return n;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        text_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
};

// Captures what is written to std::cerr (the link's own failure lines) for the lifetime of
// the object.
class ErrorStreamCapture {
public:
    ErrorStreamCapture() : old_(std::cerr.rdbuf(text_.rdbuf())) {}
    ~ErrorStreamCapture() { std::cerr.rdbuf(old_); }
    size_t count(const std::string& fragment) const {
        const std::string t = text_.str();
        size_t n = 0;
        for (size_t at = t.find(fragment); at != std::string::npos; at = t.find(fragment, at + fragment.size())) ++n;
        return n;
    }

private:
    std::ostringstream text_;
    std::streambuf* old_;
};

// Timings short enough that a silent panel costs about a second.
inline dwin_timing_settings fast_timing() {
    dwin_timing_settings t;
    t.send_attempts = 3;
    t.send_retry_ms = 1;
    t.read_waits = 4;
    t.read_wait_ms = 1;
    t.recv_polls = 250;  // a read counts as unanswered after a second of silence, even on a loaded machine
    t.recv_poll_ms = 1;
    t.idle_sleep_ms = 1;
    t.partial_frame_ms = 100;
    t.read_restart_ms = 20;
    t.probe_ms = 20;
    return t;
}

inline Bytes read_request(uint16_t addr, uint8_t count) {
    return {0x5A, 0xA5, 0x04, 0x83, static_cast<uint8_t>(addr >> 8), static_cast<uint8_t>(addr), count};
}

inline bool is_page_read(const Bytes& f) { return f == read_request(0x0014, 1); }

class PanelLink : public ::testing::Test {
protected:
    void SetUp() override {
        dwin_deinit();
        panel = std::make_unique<PanelEmulator>(root.path());
        gDwinDisplay = &display;
        ASSERT_EQ(display.dwin_ui_init(panel->link_path(), 115200), 0) << console.text();
        console.clear();
    }

    void TearDown() override {
        dwin_deinit();
        gDwinDisplay = nullptr;
    }

    // Frames the panel received, waiting until at least count arrived.
    std::vector<Bytes> received(size_t count) {
        panel->wait_frame_count(count, kEventually);
        return panel->frames();
    }

    // Runs the display loop until one frame was dispatched (false when none came in time).
    bool dispatch_one(std::chrono::milliseconds timeout = kEventually) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < until)
            if (display.dwin_ui_process_once()) return true;
        return false;
    }

    // Waits until the link queued count frames from the panel.
    bool wait_queued(size_t count, std::chrono::milliseconds timeout = kEventually) {
        return display.wait_stats([count](const DwinLinkStats& s) { return s.queued >= count; }, timeout);
    }

    // Runs the display loop (which draws a panel that came back) until pred holds.
    bool run_display_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout = kEventually) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (!pred()) {
            if (std::chrono::steady_clock::now() >= until) return false;
            display.dwin_ui_process_once();
        }
        return true;
    }

    // The frames the panel received, once everything sent before has reached it: a page read
    // goes last and is answered only after the panel took all that came before it (the line
    // keeps the order). The page read itself is left out.
    std::vector<Bytes> sent_so_far() {
        uint16_t id = 0;
        EXPECT_EQ(dwin_system_page(&id), 0) << "the panel did not answer the page read";
        auto frames = panel->frames();
        if (!frames.empty() && is_page_read(frames.back())) frames.pop_back();
        return frames;
    }

    // Waits until pred holds, checking it whenever the panel takes a frame.
    // Polls, since some conditions are made true by other threads without a panel write.
    bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout = kEventually) {
        return ::eventually(pred, timeout);
    }

private:
    // The fast timings for the fixture's life. Made first and gone last: the link's handlers
    // on the I/O thread read them until that thread has ended.
    struct FastTiming {
        FastTiming() : saved(dwin_timing) { dwin_timing = fast_timing(); }
        ~FastTiming() { dwin_timing = saved; }
        dwin_timing_settings saved;
    } timing_;

protected:
    TempDir root;
    DwinConsoleCapture console;
    std::unique_ptr<PanelEmulator> panel;
    IoContextThread io;
    DwinDisplay display{io.context()};
};

// The frames other than page-id reads, in order.
inline std::vector<Bytes> without_page_reads(const std::vector<Bytes>& frames) {
    std::vector<Bytes> out;
    for (const auto& f : frames)
        if (!is_page_read(f)) out.push_back(f);
    return out;
}

// The plug-in run as the host starts it (create, then start) in workdir on a board root.
inline PluginRunOptions started_plugin(const std::string& workdir, const std::string& board_root,
                                       std::chrono::milliseconds timeout) {
    PluginRunOptions options;
    options.plugin_path = KORVANE_PLUGIN_PATH;
    options.workdir = workdir;
    options.board_root = board_root;
    options.call_start = true;
    options.timeout = timeout;
    return options;
}

inline Bytes write_frame(uint16_t addr, const std::vector<uint16_t>& words) {
    Bytes f = {0x5A,
               0xA5,
               static_cast<uint8_t>(2 * words.size() + 3),
               0x82,
               static_cast<uint8_t>(addr >> 8),
               static_cast<uint8_t>(addr)};
    for (uint16_t w : words) {
        f.push_back(static_cast<uint8_t>(w >> 8));
        f.push_back(static_cast<uint8_t>(w));
    }
    return f;
}

inline std::string hex(const Bytes& b) {
    std::string s;
    char buf[4];
    for (uint8_t x : b) {
        std::snprintf(buf, sizeof buf, "%02X ", x);
        s += buf;
    }
    if (!s.empty()) s.pop_back();
    return s;
}
