#include "Utilities/utils_dwin/dwin_display.h"

#include <termios.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/serial_port.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <iostream>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "Utilities/utils_dwin/basic/dwin_adapt.h"
#include "Utilities/utils_dwin/basic/dwin_init.h"
#include "Utilities/utils_dwin/basic/dwin_parse.h"
#include "Utilities/utils_dwin/basic/dwin_system.h"
#include "Utilities/utils_dwin/basic/dwin_trans.h"
#include "Utilities/utils_dwin/dwin_frames.h"
#include "Utilities/utils_dwin/dwin_shadow.h"
#include "base/clock.h"
#include "base/console_line.h"
#include "base/log.h"

DwinDisplay* gDwinDisplay = nullptr;

namespace {

constexpr unsigned kBaudRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
// The reply to the page-id read and the panel's write acknowledgement (DWIN_WRITE_ACK): held
// for the synchronous receiver, never dispatched.
constexpr uint8_t kPageReplyHead[] = {0x5A, 0xA5, 0x06, 0x83, 0x00, 0x14};
// What the link asks a panel that is away: its page id. The reply is never dispatched.
constexpr uint8_t kProbe[] = {0x5A, 0xA5, 0x04, 0x83, 0x00, 0x14, 0x01};

constexpr int64_t kNever = std::numeric_limits<int64_t>::min();

template <size_t N>
bool starts_with(const uint8_t* frame, size_t len, const uint8_t (&head)[N]) {
    return len >= N && std::memcmp(frame, head, N) == 0;
}

struct QueuedFrame {
    std::shared_ptr<std::vector<uint8_t>> bytes;
    DwinFrameOrigin origin;
};

// Panel frames for internal addresses are dropped; a panel that sends them keeps sending
// them. One line per address at most once in dwin_timing.internal_warn_s, the first at once,
// each later one with the number dropped since. Display thread only.
class InternalDropLog {
public:
    void dropped(uint16_t addr, kclock::time_point now) {
        Entry& e = entries_[addr];
        ++e.count;
        ++counted_;
        if (!e.logged || now - e.last >= period()) write(addr, e, now);
    }
    // Writes the counts whose time has come though no frame for their address came since.
    void flush_due(kclock::time_point now) {
        if (counted_ == 0) return;
        for (auto& [addr, e] : entries_)
            if (e.count && now - e.last >= period()) write(addr, e, now);
    }

private:
    struct Entry {
        unsigned count = 0;  // dropped since the last line
        bool logged = false;
        kclock::time_point last{};
    };
    static std::chrono::seconds period() { return std::chrono::seconds(dwin_timing.internal_warn_s); }
    void write(uint16_t addr, Entry& e, kclock::time_point now) {
        if (!e.logged)
            klog::warn(
                "DWIN dropped a panel frame for the internal address 0x%04X; more are counted, one line a "
                "minute at most",
                addr);
        else
            klog::warn("DWIN panel frames for the internal address 0x%04X dropped since the last line: %u", addr,
                       e.count);
        counted_ -= e.count;
        e.count = 0;
        e.logged = true;
        e.last = now;
    }
    std::map<uint16_t, Entry> entries_;
    unsigned counted_ = 0;  // dropped and not yet written, over every address
};

}  // namespace

// Everything the asynchronous handlers touch lives here, owned jointly by the display object
// and the pending handlers, so a handler that completes after the object is gone is harmless.
class DwinDisplay::Link : public std::enable_shared_from_this<DwinDisplay::Link> {
public:
    Link()
        : work_(boost::asio::make_work_guard(ctx_)),
          port_(ctx_),
          restart_timer_(ctx_),
          probe_timer_(ctx_),
          partial_timer_(ctx_) {
        std::memset(rx_buffer_, 0, sizeof rx_buffer_);
        std::memset(read_buffer_, 0, sizeof read_buffer_);
    }

    // The port's handlers run on the link's own I/O context and thread. A context that the
    // host runs is driven by the host's copy of the asio code, while the plug-in's handlers and
    // descriptors use the plug-in's copy with its own thread bookkeeping; mixing the two
    // crashes as soon as a read wakes up without data (asio keeps that bookkeeping per copy).
    boost::asio::io_context ctx_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::thread runner_;

    // Starts the link's thread once.
    void start_runner() {
        if (!runner_.joinable()) runner_ = std::thread([this] { ctx_.run(); });
    }
    // Closes the port, ends the thread, then lets the handlers that are left see their
    // cancellation, so none of them keeps the link alive.
    void shutdown() {
        stopping_ = true;
        {
            std::lock_guard<std::mutex> write(write_mutex_);
            close_locked();
        }
        {
            std::lock_guard<std::mutex> lock(port_mutex_);
            probe_timer_.cancel();
        }
        work_.reset();
        ctx_.stop();
        if (runner_.joinable()) runner_.join();
        ctx_.restart();
        ctx_.poll();
    }

    // Lock order: write_mutex_ before port_mutex_; none of the other mutexes is taken while
    // another one is held.
    mutable std::mutex rx_mutex_;  // guards rx_flag_, rx_buffer_, rx_length_, rx_garbled_
    std::condition_variable rx_cv_;
    int32_t rx_flag_ = 0;
    bool rx_garbled_ = false;  // bytes that made no frame came since the last send or receive
    uint8_t rx_buffer_[kBufferSize];
    uint32_t rx_length_ = 0;

    uint8_t read_buffer_[kBufferSize];
    std::mutex write_mutex_;  // one write to the port at a time; opening and closing take it too
    std::mutex port_mutex_;   // guards starting a read or a timer against closing the port
    boost::asio::serial_port port_;
    boost::asio::steady_timer restart_timer_;
    boost::asio::steady_timer probe_timer_;
    boost::asio::steady_timer partial_timer_;  // gives up a frame cut short
    std::string port_name_;                    // set once by dwin_ui_init
    unsigned baud_ = 0;
    bool probing_ = false;  // I/O context only
    std::atomic<bool> stopping_{false};
    DwinFrameAssembler assembler_;  // I/O context only
    bool error_logged_ = false;     // I/O context only
    bool boot_page_armed_ = true;   // I/O context only: a boot page may mean a restart
    std::atomic<unsigned> receive_errors_{0};

    std::atomic<DwinPanelState> state_{DwinPanelState::closed};
    std::atomic<bool> redraw_due_{false};
    std::atomic<int64_t> not_open_printed_{kNever};  // steady time of the last such line

    std::mutex shadow_mutex_;  // guards shadow_
    DwinPanelShadow shadow_;

    mutable std::mutex queue_mutex_;  // guards queue_, overflow_warned_, last_overflow_warn_
    std::condition_variable queue_cv_;
    std::deque<QueuedFrame> queue_;
    bool overflow_warned_ = false;
    kclock::time_point last_overflow_warn_{};

    QueuedFrame current_;             // the frame being dispatched; display thread only
    InternalDropLog internal_drops_;  // display thread only

    mutable std::mutex stats_mutex_;  // guards stats_version_
    mutable std::condition_variable stats_cv_;
    uint64_t stats_version_ = 0;
    std::atomic<uint64_t> bytes_received_{0};
    std::atomic<uint64_t> frames_received_{0};
    std::atomic<unsigned> redraws_{0};

    // Wakes whoever waits on the link's figures.
    void changed() {
        {
            std::lock_guard<std::mutex> lock(stats_mutex_);
            ++stats_version_;
        }
        stats_cv_.notify_all();
    }

    DwinLinkStats stats() const {
        DwinLinkStats s;
        s.state = state_.load();
        s.bytes_received = bytes_received_.load();
        s.frames_received = frames_received_.load();
        s.receive_errors = receive_errors_.load();
        s.redraws = redraws_.load();
        {
            std::lock_guard<std::mutex> lock(rx_mutex_);
            s.held_bytes = rx_flag_ ? rx_length_ : 0;
        }
        {
            std::lock_guard<std::mutex> lock(queue_mutex_);
            s.queued = queue_.size();
        }
        return s;
    }

    // The link's state machine: every change of state goes through here. Entering closed
    // or absent starts the once-a-second reopen or probe; entering present has the display
    // thread draw the panel again.
    bool move(DwinPanelState from, DwinPanelState to) {
        if (!state_.compare_exchange_strong(from, to)) return false;
        enter(from, to);
        return true;
    }
    void to_closed() {
        const DwinPanelState was = state_.exchange(DwinPanelState::closed);
        if (was != DwinPanelState::closed) enter(was, DwinPanelState::closed);
    }
    void enter(DwinPanelState was, DwinPanelState now) {
        switch (now) {
            case DwinPanelState::closed:
                klog::warn("DWIN serial port %s is closed; it is opened again every %d ms", port_name_,
                           dwin_timing.probe_ms);
                start_probing();
                break;
            case DwinPanelState::absent:
                if (was == DwinPanelState::closed)
                    klog::info("DWIN serial port %s is open again; waiting for the panel to answer", port_name_);
                else
                    klog::warn("DWIN panel does not answer; the display goes on without it and asks every %d ms",
                               dwin_timing.probe_ms);
                start_probing();
                break;
            case DwinPanelState::present:
                klog::info("DWIN panel answers; it is drawn again");
                request_redraw();
                break;
            default:
                klog::error("DWIN link entered the unknown state %d", static_cast<int>(now));
                break;
        }
        changed();
    }

    // Has the display thread draw the panel again before its next frame.
    void request_redraw() {
        redraw_due_ = true;
        { std::lock_guard<std::mutex> lock(queue_mutex_); }
        queue_cv_.notify_all();
    }

    // A page-id reply with the boot page, after the panel showed the page last switched to:
    // the panel started again too quickly for a read to miss its answer, and lost what it
    // showed. It is drawn again once; a boot page that stays (a switch the panel does not
    // take) draws it again only after it has shown another page.
    void check_boot_page(const uint8_t* f, size_t len) {
        if (len < 9 || !starts_with(f, len, kPageReplyHead)) return;
        if (dwin_be16(f + 7) != DWIN_BOOT_PAGE) {
            boot_page_armed_ = true;
            return;
        }
        if (!boot_page_armed_ || state_.load() != DwinPanelState::present) return;
        uint16_t written = DWIN_BOOT_PAGE;
        {
            std::lock_guard<std::mutex> lock(shadow_mutex_);
            if (!shadow_.page(&written)) return;
        }
        if (written == DWIN_BOOT_PAGE) return;
        boot_page_armed_ = false;
        klog::warn("DWIN panel shows its boot page instead of page %d: it started again and is drawn again",
                   static_cast<int>(written));
        request_redraw();
    }

    // Ticks once a second on the link's context until the panel answers.
    void start_probing() {
        if (port_name_.empty() || stopping_) return;
        auto self = shared_from_this();
        boost::asio::post(ctx_, [self] {
            if (self->probing_) return;
            self->probing_ = true;
            self->arm_probe(std::chrono::milliseconds(0));
        });
    }
    void arm_probe(std::chrono::milliseconds after) {
        std::lock_guard<std::mutex> lock(port_mutex_);
        if (stopping_) return;
        probe_timer_.expires_after(after);
        auto self = shared_from_this();
        probe_timer_.async_wait([self](const boost::system::error_code& ec) {
            if (ec) {
                self->probing_ = false;
                return;
            }
            self->probe_tick();
        });
    }
    void probe_tick() {
        // The display thread writes only while the panel is present; a write it has under way
        // is let finish, and this tick is skipped.
        std::unique_lock<std::mutex> write(write_mutex_, std::try_to_lock);
        switch (state_.load()) {
            case DwinPanelState::closed:
                if (write && !open(port_name_, baud_)) {
                    move(DwinPanelState::closed, DwinPanelState::absent);
                    start_read();
                    write_locked(kProbe, sizeof kProbe);
                }
                break;
            case DwinPanelState::absent:
                if (write) write_locked(kProbe, sizeof kProbe);
                break;
            case DwinPanelState::present:
                probing_ = false;
                return;
            default:
                klog::error("DWIN link in the unknown state %d", static_cast<int>(state_.load()));
                break;
        }
        arm_probe(std::chrono::milliseconds(dwin_timing.probe_ms));
    }

    // Starts the next read unless the port was closed meanwhile.
    void start_read() {
        std::lock_guard<std::mutex> lock(port_mutex_);
        if (!port_.is_open()) return;
        auto self = shared_from_this();
        port_.async_read_some(boost::asio::buffer(read_buffer_, sizeof read_buffer_),
                              [self](const boost::system::error_code& ec, size_t n) { self->dwin_handle_data(ec, n); });
    }

    void restart_read_later() {
        std::lock_guard<std::mutex> lock(port_mutex_);
        if (!port_.is_open()) return;
        restart_timer_.expires_after(std::chrono::milliseconds(dwin_timing.read_restart_ms));
        auto self = shared_from_this();
        restart_timer_.async_wait([self](const boost::system::error_code& ec) {
            if (!ec) self->start_read();
        });
    }

    // Opens and sets up the port: no flow control, no parity, 8 data bits, buffers flushed.
    // The caller holds write_mutex_ or no write can be under way yet.
    boost::system::error_code open(const std::string& name, unsigned baud) {
        using boost::asio::serial_port_base;
        std::lock_guard<std::mutex> lock(port_mutex_);
        boost::system::error_code ec;
        port_.open(name, ec);
        if (!ec && ::tcflush(port_.native_handle(), TCIOFLUSH) != 0)
            ec = boost::system::error_code(errno, boost::system::system_category());
        if (!ec) port_.set_option(serial_port_base::baud_rate(baud), ec);
        if (!ec) port_.set_option(serial_port_base::flow_control(serial_port_base::flow_control::none), ec);
        if (!ec) port_.set_option(serial_port_base::parity(serial_port_base::parity::none), ec);
        if (!ec) port_.set_option(serial_port_base::character_size(8), ec);
        if (ec) {
            boost::system::error_code ignored;
            port_.close(ignored);
        }
        return ec;
    }

    // The caller holds write_mutex_.
    void close_locked() {
        std::lock_guard<std::mutex> lock(port_mutex_);
        restart_timer_.cancel();
        partial_timer_.cancel();
        if (!port_.is_open()) return;
        boost::system::error_code ec;
        port_.close(ec);
        if (ec) ConsoleLine(std::cerr) << "关闭串口失败: " << ec.message();
    }

    bool port_open() {
        std::lock_guard<std::mutex> lock(port_mutex_);
        return port_.is_open();
    }

    // Writes the whole buffer; the bytes written. A port that fails the write is closed (it is
    // opened again by the reopen tick). The caller holds write_mutex_.
    size_t write_locked(const uint8_t* buf, size_t size) {
        if (!port_open()) return 0;
        boost::system::error_code ec;
        size_t written = boost::asio::write(port_, boost::asio::buffer(buf, size), ec);
        if (ec) {
            klog::error("写操作失败：%s，已写入%zu字节（总长度%zu）", ec.message(), written, size);
            close_locked();
            to_closed();
        }
        return written;
    }
    size_t write(const uint8_t* buf, size_t size) {
        std::lock_guard<std::mutex> lock(write_mutex_);
        return write_locked(buf, size);
    }

    // "Uart_Send: serial port is not open", at most once in dwin_timing.not_open_print_s.
    void print_not_open() {
        const int64_t now = kclock::steady_now().time_since_epoch().count();
        const int64_t period = std::chrono::duration_cast<kclock::steady_clock::duration>(
                                   std::chrono::seconds(dwin_timing.not_open_print_s))
                                   .count();
        int64_t last = not_open_printed_.load();
        if (last != kNever && now - last < period) return;
        if (!not_open_printed_.compare_exchange_strong(last, now)) return;
        ConsoleLine(std::cerr) << "Uart_Send: serial port is not open";
    }

    void dwin_handle_data(const boost::system::error_code& ec, size_t n) {
        if (ec) {
            if (ec == boost::asio::error::operation_aborted || ec == boost::asio::error::bad_descriptor) return;
            ++receive_errors_;
            changed();
            if (!error_logged_) {
                klog::error("DWIN serial receive failed: %s; the read restarts every %d ms", ec.message(),
                            dwin_timing.read_restart_ms);
                error_logged_ = true;
            }
            restart_read_later();
            return;
        }
        error_logged_ = false;
        feed(read_buffer_, n);
        bytes_received_ += n;  // counted once its frames are held and queued
        changed();
        start_read();
    }

    // Cuts frames from what came (nothing: only gives up a partial frame that waited too
    // long). Bytes that make no frame are a frame damaged on the line: a read waiting for its
    // reply learns of them at once. A partial frame left waits for its rest on a timer.
    void feed(const uint8_t* data, size_t n) {
        const size_t dropped =
            assembler_.feed(data, n, kclock::steady_now(), std::chrono::milliseconds(dwin_timing.partial_frame_ms),
                            [this](const uint8_t* f, size_t len) { on_frame(f, len); });
        if (dropped) {
            klog::warn("DWIN dropped %d bytes that were no whole frame", static_cast<int>(dropped));
            {
                std::lock_guard<std::mutex> lock(rx_mutex_);
                rx_garbled_ = true;
            }
            rx_cv_.notify_all();
        }
        if (assembler_.pending()) arm_partial_timer();
    }
    void arm_partial_timer() {
        std::lock_guard<std::mutex> lock(port_mutex_);
        if (!port_.is_open() || stopping_) return;
        partial_timer_.expires_after(std::chrono::milliseconds(dwin_timing.partial_frame_ms + 1));
        auto self = shared_from_this();
        partial_timer_.async_wait([self](const boost::system::error_code& ec) {
            if (ec || !self->assembler_.pending()) return;
            self->feed(nullptr, 0);
            self->changed();
        });
    }

    void on_frame(const uint8_t* f, size_t len) {
        {
            std::lock_guard<std::mutex> lock(rx_mutex_);
            if (rx_length_ + len <= sizeof rx_buffer_) {
                std::memcpy(rx_buffer_ + rx_length_, f, len);
                rx_length_ += static_cast<uint32_t>(len);
            }
            rx_flag_ = 1;
        }
        rx_cv_.notify_all();
        if (!starts_with(f, len, kPageReplyHead) && !starts_with(f, len, DWIN_WRITE_ACK))
            push(f, len, DwinFrameOrigin::panel);
        check_boot_page(f, len);
        ++frames_received_;
        // Whatever the panel sends shows that it is there.
        move(DwinPanelState::absent, DwinPanelState::present);
        changed();
    }

    void push(const uint8_t* f, size_t len, DwinFrameOrigin origin) {
        QueuedFrame q{std::make_shared<std::vector<uint8_t>>(f, f + len), origin};
        bool warn = false;
        size_t waiting = 0;
        {
            std::lock_guard<std::mutex> lock(queue_mutex_);
            if (queue_.size() >= kQueueLimit) {
                // Internal messages are repeated by their senders; operator input is not.
                auto it = std::find_if(queue_.begin(), queue_.end(),
                                       [](const QueuedFrame& e) { return e.origin == DwinFrameOrigin::internal; });
                if (it != queue_.end())
                    queue_.erase(it);
                else
                    queue_.pop_front();
                const auto now = kclock::steady_now();
                if (!overflow_warned_ || now - last_overflow_warn_ >= std::chrono::seconds(dwin_timing.queue_warn_s)) {
                    overflow_warned_ = true;
                    last_overflow_warn_ = now;
                    warn = true;
                }
            }
            queue_.push_back(std::move(q));
            waiting = queue_.size();
        }
        queue_cv_.notify_one();
        if (warn) klog::warn("DWIN frame queue full (%d frames): dropping the oldest", static_cast<int>(waiting));
    }
};

DwinDisplay::DwinDisplay(boost::asio::io_context&) : link_(std::make_shared<Link>()) {}

DwinDisplay::~DwinDisplay() {
    try {
        link_->shutdown();
    } catch (const std::exception& e) {  // a thread that cannot be joined: nothing is left to do
        dwin_console(std::string("DWIN link shutdown failed: ") + e.what() + "\n");
    }
}

int DwinDisplay::dwin_ui_init(std::string port, unsigned baud) {
    iface_uart_register();
    if (port.empty()) {
        dwin_console("DWIN 打开串口失败...\n");
        return -1;
    }
    dwin_console("DWIN 使用串口:" + port + "\n");
    if (std::find(std::begin(kBaudRates), std::end(kBaudRates), baud) == std::end(kBaudRates)) {
        dwin_console("DWIN 波特率错误" + std::to_string(baud) + "\n");
        return -2;
    }
    dwin_console("DWIN 使用波特率:" + std::to_string(baud) + "\n");

    if (link_->port_name_.empty()) {
        link_->port_name_ = port;
        link_->baud_ = baud;
    }
    link_->start_runner();
    if (boost::system::error_code ec = link_->open(port, baud)) {
        char line[512];
        std::snprintf(line, sizeof line, "in SPDev open dc failed %s\n", ec.message().c_str());
        dwin_console(line);
        link_->to_closed();
        link_->start_probing();
        dwin_init();  // internal messages still reach their widgets
        return -3;
    }
    link_->state_ = DwinPanelState::present;
    link_->changed();
    link_->start_read();
    return dwin_init();
}

uint16_t DwinDisplay::Uart_Send(const uint8_t* buf, uint16_t size) {
    if (!buf) {
        ConsoleLine(std::cerr) << "Uart_Send: buf is NULL";
        return 0;
    }
    if (size == 0) {
        ConsoleLine(std::cerr) << "Uart_Send: size is 0";
        return 0;
    }
    {
        std::lock_guard<std::mutex> lock(link_->shadow_mutex_);
        link_->shadow_.note(buf, size);
    }
    switch (link_->state_.load()) {
        case DwinPanelState::present:
            break;
        case DwinPanelState::closed:
            link_->print_not_open();
            return 0;
        default:  // absent: what is written meanwhile is drawn when the panel answers
            return 0;
    }
    {
        std::lock_guard<std::mutex> lock(link_->rx_mutex_);
        link_->rx_flag_ = 0;
        link_->rx_length_ = 0;
        link_->rx_garbled_ = false;
    }
    try {
        return static_cast<uint16_t>(link_->write(buf, size));
    } catch (const std::exception& e) {
        ConsoleLine(std::cerr) << "Uart_Send异常：" << e.what();
        return 0;
    }
}

int DwinDisplay::Uart_Receive(uint8_t* dest, uint16_t* length, uint16_t capacity, std::chrono::milliseconds wait) {
    if (!dest || !length) return 2;
    int result = 0;
    {
        std::unique_lock<std::mutex> lock(link_->rx_mutex_);
        auto came = [&] { return link_->rx_flag_ != 0 || link_->rx_garbled_; };
        if (wait.count() > 0) link_->rx_cv_.wait_for(lock, wait, came);
        if (!came()) return 2;
        result = link_->rx_garbled_ ? 1 : 0;
        const uint32_t n = link_->rx_flag_ ? std::min<uint32_t>(link_->rx_length_, capacity) : 0;
        std::memcpy(dest, link_->rx_buffer_, n);
        *length = static_cast<uint16_t>(n);
        std::memset(link_->rx_buffer_, 0, link_->rx_length_);
        link_->rx_length_ = 0;
        link_->rx_flag_ = 0;
        link_->rx_garbled_ = false;
    }
    link_->changed();
    return result;
}

void DwinDisplay::panel_unanswered() { link_->move(DwinPanelState::present, DwinPanelState::absent); }

DwinPanelState DwinDisplay::panel_state() const { return link_->state_.load(); }

int DwinDisplay::dwin_interface_send(uint16_t iface_addr, uint16_t target, const void* data, uint16_t len) {
    if (len > kMaxInterfacePayload || (len && !data)) {
        klog::warn("dwin_interface_send 0x%04X refused: %d payload bytes", iface_addr, len);
        return -1;
    }
    uint8_t frame[256] = {};
    frame[0] = DWIN_FRAME_HEAD_H;
    frame[1] = DWIN_FRAME_HEAD_L;
    frame[2] = static_cast<uint8_t>(len + 6);
    frame[3] = DWIN_CMD_VAR_READ;
    frame[4] = static_cast<uint8_t>(iface_addr >> 8);
    frame[5] = static_cast<uint8_t>(iface_addr);
    frame[6] = static_cast<uint8_t>(len / 2);
    frame[7] = static_cast<uint8_t>(target >> 8);
    frame[8] = static_cast<uint8_t>(target);
    if (len) std::memcpy(frame + 9, data, len);
    dwin_sf_send(frame, static_cast<uint16_t>(len + 9));
    return 0;
}

int DwinDisplay::dwin_hw_send(const uint8_t* frame, uint16_t len) {
    if (!frame || len == 0) return -1;
    link_->push(frame, len, DwinFrameOrigin::panel);
    link_->changed();
    return 0;
}

int DwinDisplay::dwin_sf_send(const uint8_t* frame, uint16_t len) {
    if (!frame || len == 0) return -1;
    link_->push(frame, len, DwinFrameOrigin::internal);
    link_->changed();
    return 0;
}

int DwinDisplay::dwin_get_message(uint8_t** frame, uint16_t* length) {
    {
        std::unique_lock<std::mutex> lock(link_->queue_mutex_);
        if (link_->queue_.empty())
            link_->queue_cv_.wait_for(lock, std::chrono::milliseconds(dwin_timing.idle_sleep_ms),
                                      [&] { return !link_->queue_.empty() || link_->redraw_due_; });
        if (link_->queue_.empty()) {
            link_->current_ = {};
            return 0;
        }
        link_->current_ = std::move(link_->queue_.front());
        link_->queue_.pop_front();
    }
    link_->changed();
    *frame = link_->current_.bytes->data();
    *length = static_cast<uint16_t>(link_->current_.bytes->size());
    return 1;
}

void DwinDisplay::redraw_panel() {
    std::vector<DwinPanelShadow::Frame> frames;
    {
        std::lock_guard<std::mutex> lock(link_->shadow_mutex_);
        frames = link_->shadow_.replay();
    }
    size_t sent = 0, bytes = 0;
    for (const auto& f : frames) {
        if (link_->state_.load() != DwinPanelState::present || link_->write(f.data(), f.size()) < f.size()) break;
        ++sent;
        bytes += f.size();
    }
    klog::info("DWIN panel drawn again: %d of %d frames, %d bytes", static_cast<int>(sent),
               static_cast<int>(frames.size()), static_cast<int>(bytes));
    ++link_->redraws_;
    link_->changed();
}

bool DwinDisplay::dwin_ui_process_once() {
    if (link_->redraw_due_.exchange(false)) redraw_panel();
    link_->internal_drops_.flush_due(kclock::steady_now());
    uint8_t* frame = nullptr;
    uint16_t len = 0;
    if (!dwin_get_message(&frame, &len)) return false;
    const bool internal_address = len >= 6 && dwin_be16(frame + 4) >= IFACE_VP_BASE;
    if (link_->current_.origin == DwinFrameOrigin::panel && internal_address)
        link_->internal_drops_.dropped(dwin_be16(frame + 4), kclock::steady_now());
    else
        dwin_parse_exe(frame, len);
    link_->current_ = {};
    return true;
}

void DwinDisplay::dwin_ui_process() {
    for (;;) dwin_ui_process_once();
}

bool DwinDisplay::is_open() const { return link_->port_open(); }

unsigned DwinDisplay::receive_errors() const { return link_->receive_errors_.load(); }

size_t DwinDisplay::queued() const {
    std::lock_guard<std::mutex> lock(link_->queue_mutex_);
    return link_->queue_.size();
}

DwinLinkStats DwinDisplay::stats() const { return link_->stats(); }

bool DwinDisplay::wait_stats(const std::function<bool(const DwinLinkStats&)>& pred,
                             std::chrono::milliseconds timeout) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        uint64_t seen = 0;
        {
            std::lock_guard<std::mutex> lock(link_->stats_mutex_);
            seen = link_->stats_version_;
        }
        if (pred(link_->stats())) return true;
        std::unique_lock<std::mutex> lock(link_->stats_mutex_);
        if (!link_->stats_cv_.wait_until(lock, until, [&] { return link_->stats_version_ != seen; })) {
            lock.unlock();
            return pred(link_->stats());
        }
    }
}

int iface_uart_send(const uint8_t* data, int len) {
    if (!gDwinDisplay || len < 0) return 0;
    return gDwinDisplay->Uart_Send(data, static_cast<uint16_t>(std::min(len, 0xFFFF)));
}

int iface_uart_receive(uint8_t* dest, uint16_t* len, uint16_t capacity, uint32_t timeout_ms) {
    return gDwinDisplay ? gDwinDisplay->Uart_Receive(dest, len, capacity, std::chrono::milliseconds(timeout_ms)) : 2;
}

bool iface_uart_ready() { return gDwinDisplay && gDwinDisplay->panel_state() == DwinPanelState::present; }

void iface_uart_unanswered() {
    if (gDwinDisplay) gDwinDisplay->panel_unanswered();
}

void iface_uart_register() {
    static const dwin_port_ops kLinkPort{
        [](const uint8_t* data, uint16_t len) { return static_cast<uint16_t>(iface_uart_send(data, len)); },
        iface_uart_receive, iface_uart_ready, iface_uart_unanswered};
    dwin_port_set(&kLinkPort);
}
