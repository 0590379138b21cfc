// A DGUS-II touch panel on the master side of a pseudo-terminal. The slave is linked at
// <board root>/dev/tolvexSP005, where the plug-in opens the panel's serial port.
//
// It keeps the panel's 64K words of variable memory, cuts what it receives into frames,
// acknowledges writes ("5A A5 03 82 4F 4B", switchable), answers variable reads from its
// memory, keeps the shown page (a write to 0x0084 switches it, 0x0014 reports it) and the
// clock written through 0x009C, records popup and trend-curve writes, and lets a test play
// the operator: key presses, number and text entries. It can be made silent or slow, damage
// its replies, be switched off for a while, and be unplugged and plugged in again.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fork_guard.h"

class PanelEmulator {
public:
    using Bytes = std::vector<uint8_t>;

    struct Clock {
        int year = 2000, month = 1, day = 1, hour = 0, minute = 0, second = 0;
        int week = 6;  // 0 = Sunday; 2000-01-01 was a Saturday
        bool operator==(const Clock& o) const;
    };

    // How the replies to reads of one address come damaged.
    enum class ReplyDamage : uint8_t {
        none,
        address,  // the reply names the next address
        count,    // the reply carries one word more than asked for (its length matches it)
    };

    // One trend-curve data block as the panel received it.
    struct CurveWrite {
        uint8_t channel;
        std::vector<uint16_t> points;
    };

    // Opens the pseudo-terminal and links its slave at <board_root>/dev/tolvexSP005
    // (folders made as needed). Throws std::runtime_error when that fails.
    explicit PanelEmulator(const std::string& board_root);
    ~PanelEmulator();
    PanelEmulator(const PanelEmulator&) = delete;
    PanelEmulator& operator=(const PanelEmulator&) = delete;

    const std::string& link_path() const { return link_path_; }
    const std::string& slave_path() const { return slave_path_; }

    // Behaviour.
    void set_acknowledge(bool on);                    // write acknowledgements (on by default)
    void set_silent(bool on);                         // answer nothing at all
    void set_reply_delay(std::chrono::milliseconds);  // pause before every answer
    // Every reply to a read of addr comes damaged as told, until told ReplyDamage::none.
    void damage_replies(uint16_t addr, ReplyDamage how);

    // The panel is switched off (it answers nothing) and switches itself on again after
    // off_for (a second at least), started again as restart() does. The line stays.
    void switch_off(std::chrono::milliseconds off_for);
    bool switched_on() const;
    // The line goes away as when the panel's cable or adapter is pulled: the pseudo-terminal
    // is closed, its link removed, and the panel loses what it showed (memory, page, popup,
    // curves). plug() gives it a new line at the same link path. The frames received stay.
    void unplug();
    void plug();
    bool plugged() const;
    // The panel starts again on its line as when it is switched on: blank memory, page 0,
    // popup closed, curves empty.
    void restart();
    // Answers sent so far (read replies and write acknowledgements).
    size_t answers() const;

    // Variable memory.
    uint16_t word(uint16_t addr) const;
    std::vector<uint16_t> words(uint16_t addr, size_t count) const;
    void set_word(uint16_t addr, uint16_t value);
    // Text bytes from addr up to the first zero byte, at most max_bytes.
    std::string text(uint16_t addr, size_t max_bytes) const;

    // The shown page; set_page is the operator moving to another page by touch.
    uint16_t page() const;
    void set_page(uint16_t id);
    Clock clock() const;
    // The popup page shown over the current page (0 when closed) and every popup write.
    uint16_t popup() const;
    std::vector<Bytes> popup_writes() const;
    std::vector<CurveWrite> curve_writes() const;
    // Points held in a curve channel: appended by curve writes, emptied when its data
    // length (0x0301 + 2 x channel) is written 0.
    std::vector<uint16_t> curve(uint8_t channel) const;

    // Every frame received from the plug-in, oldest first.
    std::vector<Bytes> frames() const;
    // The frames from position first on (none when there are no more).
    std::vector<Bytes> frames_from(size_t first) const;
    size_t frame_count() const;
    void clear_frames();
    // Waits until pred holds over the received frames or the time runs out.
    bool wait_frames(const std::function<bool(const std::vector<Bytes>&)>& pred,
                     std::chrono::milliseconds timeout) const;
    // Waits until at least count frames were received.
    bool wait_frame_count(size_t count, std::chrono::milliseconds timeout) const;
    // Waits until pred holds, checking it whenever the panel receives a frame or is changed.
    // pred may call the panel's accessors.
    bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) const;
    // Bytes received that were no frame.
    size_t garbage_bytes() const;

    // The operator: these store the value in memory and upload it as the panel does.
    void press_key(uint16_t addr, uint16_t key);             // 5A A5 06 83 addr 01 key
    void enter_number(uint16_t addr, uint32_t value);        // 5A A5 08 83 addr 02 value
    void enter_text(uint16_t addr, const std::string& gbk);  // text then FF FF
    // Raw bytes to the plug-in, in one write.
    void send_raw(const Bytes& bytes);

    // Frame helpers for tests.
    static Bytes upload_frame(uint16_t addr, const std::vector<uint16_t>& words);
    static Bytes text_upload_frame(uint16_t addr, const std::string& gbk);

private:
    void open_line();
    void close_line();
    void power_on();  // memory, page, popup, clock and curves as a panel starts; mutex_ held
    // Switches a panel that was off for its time on again; the poll time-out until then (at
    // most a second). mutex_ not held.
    int switch_on_when_due();
    void touched();  // wakes wait_until; mutex_ not held
    void run();
    void on_bytes(const uint8_t* data, size_t len);
    void on_frame(const Bytes& f);
    void write_memory(uint16_t addr, const uint8_t* data, size_t len);
    void answer(const Bytes& bytes);
    void write_master(const Bytes& bytes);

    std::string link_path_;
    std::string slave_path_;
    bool plugged_ = false;
    int master_ = -1;
    int slave_ = -1;  // kept open so the master never sees a hang-up between plug-in opens
    int wake_[2] = {-1, -1};
    ForkGuard fork_guard_;  // the serving thread stands still while the test process forks
    std::thread thread_;

    mutable std::mutex mutex_;  // guards everything below
    mutable std::condition_variable changed_;
    std::vector<uint16_t> memory_;
    bool acknowledge_ = true;
    bool silent_ = false;
    std::chrono::milliseconds reply_delay_{0};
    uint16_t damaged_addr_ = 0;
    ReplyDamage damage_ = ReplyDamage::none;
    bool off_ = false;
    std::chrono::steady_clock::time_point on_at_{};
    uint16_t page_ = 0;
    uint16_t popup_ = 0;
    Clock clock_;
    std::vector<Bytes> popup_writes_;
    std::vector<CurveWrite> curve_writes_;
    std::vector<std::vector<uint16_t>> curves_;
    std::vector<Bytes> frames_;
    Bytes input_;
    size_t garbage_ = 0;
    size_t answers_ = 0;
    uint64_t version_ = 0;  // counts every change, for wait_until

    std::mutex write_mutex_;  // one write to the master at a time
};
