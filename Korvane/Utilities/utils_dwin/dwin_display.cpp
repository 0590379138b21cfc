#include "Utilities/utils_dwin/dwin_display.h"

#include <termios.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/serial_port.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "Utilities/utils_dwin/basic/dwin_adapt.h"
#include "Utilities/utils_dwin/basic/dwin_init.h"
#include "Utilities/utils_dwin/basic/dwin_parse.h"
#include "Utilities/utils_dwin/basic/dwin_trans.h"
#include "Utilities/utils_dwin/dwin_frames.h"
#include "core/clock.h"
#include "core/console_line.h"
#include "core/log.h"

DwinDisplay* gDwinDisplay = nullptr;

namespace {

constexpr unsigned kBaudRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
// The reply to the page-id read and the panel's write acknowledgement (DWIN_WRITE_ACK): held
// for the synchronous receiver, never dispatched.
constexpr uint8_t kPageReplyHead[] = {0x5A, 0xA5, 0x06, 0x83, 0x00, 0x14};

template <size_t N>
bool starts_with(const uint8_t* frame, size_t len, const uint8_t (&head)[N]) {
    return len >= N && std::memcmp(frame, head, N) == 0;
}

struct QueuedFrame {
    std::shared_ptr<std::vector<uint8_t>> bytes;
    DwinFrameOrigin origin;
};

}  // namespace

// Everything the asynchronous handlers touch lives here, owned jointly by the display object
// and the pending handlers, so a handler that completes after the object is gone is harmless.
class DwinDisplay::Link : public std::enable_shared_from_this<DwinDisplay::Link> {
public:
    Link() : work_(boost::asio::make_work_guard(ctx_)), port_(ctx_), restart_timer_(ctx_) {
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

    // Starts the link's thread once, when the port has opened.
    void start_runner() {
        if (!runner_.joinable()) runner_ = std::thread([this] { ctx_.run(); });
    }
    // Ends the thread, then lets the handlers that are left see their cancellation, so none
    // of them keeps the link alive.
    void stop_runner() {
        work_.reset();
        ctx_.stop();
        if (runner_.joinable()) runner_.join();
        ctx_.restart();
        ctx_.poll();
    }

    // Lock order: none of the mutexes is taken while another is held.
    std::mutex rx_mutex_;  // guards rx_flag_, rx_buffer_, rx_length_
    int32_t rx_flag_ = 0;
    uint8_t rx_buffer_[kBufferSize];
    uint32_t rx_length_ = 0;

    uint8_t read_buffer_[kBufferSize];
    // Guards starting a read or the restart timer against closing the port from another thread.
    std::mutex port_mutex_;
    boost::asio::serial_port port_;
    boost::asio::steady_timer restart_timer_;
    DwinFrameAssembler assembler_;  // I/O context only
    bool error_logged_ = false;     // I/O context only
    std::atomic<unsigned> receive_errors_{0};

    mutable std::mutex queue_mutex_;  // guards queue_, overflow_warned_, last_overflow_warn_
    std::deque<QueuedFrame> queue_;
    bool overflow_warned_ = false;
    kclock::time_point last_overflow_warn_{};

    QueuedFrame current_;  // the frame being dispatched; display thread only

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

    void close() {
        std::lock_guard<std::mutex> lock(port_mutex_);
        restart_timer_.cancel();
        if (!port_.is_open()) return;
        boost::system::error_code ec;
        port_.close(ec);
        if (ec) ConsoleLine(std::cerr) << "关闭串口失败: " << ec.message();
    }

    void dwin_handle_data(const boost::system::error_code& ec, size_t n) {
        if (ec) {
            if (ec == boost::asio::error::operation_aborted || ec == boost::asio::error::bad_descriptor) return;
            ++receive_errors_;
            if (!error_logged_) {
                klog::error("DWIN serial receive failed: %s; the read restarts every %d ms", ec.message(),
                            dwin_timing.read_restart_ms);
                error_logged_ = true;
            }
            restart_read_later();
            return;
        }
        error_logged_ = false;
        size_t dropped = assembler_.feed(read_buffer_, n, kclock::steady_now(),
                                         std::chrono::milliseconds(dwin_timing.partial_frame_ms),
                                         [this](const uint8_t* f, size_t len) { on_frame(f, len); });
        if (dropped) klog::warn("DWIN dropped %d bytes that were no whole frame", static_cast<int>(dropped));
        start_read();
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
        if (starts_with(f, len, kPageReplyHead) || starts_with(f, len, DWIN_WRITE_ACK)) return;
        push(f, len, DwinFrameOrigin::panel);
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
        if (warn) klog::warn("DWIN frame queue full (%d frames): dropping the oldest", static_cast<int>(waiting));
    }
};

DwinDisplay::DwinDisplay(boost::asio::io_context&) : link_(std::make_shared<Link>()) {}

DwinDisplay::~DwinDisplay() {
    link_->close();
    link_->stop_runner();
}

int DwinDisplay::dwin_ui_init(std::string port, unsigned baud) {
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

    if (boost::system::error_code ec = link_->open(port, baud)) {
        char line[512];
        std::snprintf(line, sizeof line, "in SPDev open dc failed %s\n", ec.message().c_str());
        dwin_console(line);
        return -3;
    }
    link_->start_runner();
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
    if (!link_->port_.is_open()) {
        ConsoleLine(std::cerr) << "Uart_Send: serial port is not open";
        return 0;
    }
    {
        std::lock_guard<std::mutex> lock(link_->rx_mutex_);
        link_->rx_flag_ = 0;
        link_->rx_length_ = 0;
    }
    try {
        boost::system::error_code ec;
        size_t written = boost::asio::write(link_->port_, boost::asio::buffer(buf, size), ec);
        if (ec) klog::error("写操作失败：%s，已写入%zu字节（总长度%zu）", ec.message(), written, size_t{size});
        return static_cast<uint16_t>(written);
    } catch (const std::exception& e) {
        ConsoleLine(std::cerr) << "Uart_Send异常：" << e.what();
        return 0;
    }
}

int DwinDisplay::Uart_Receive(uint8_t* dest, uint16_t* length, uint16_t capacity) {
    if (!dest || !length) return 2;
    std::lock_guard<std::mutex> lock(link_->rx_mutex_);
    if (!link_->rx_flag_) return 2;
    link_->rx_flag_ = 0;
    const uint32_t n = std::min<uint32_t>(link_->rx_length_, capacity);
    std::memcpy(dest, link_->rx_buffer_, n);
    *length = static_cast<uint16_t>(n);
    std::memset(link_->rx_buffer_, 0, link_->rx_length_);
    link_->rx_length_ = 0;
    return 0;
}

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
    return 0;
}

int DwinDisplay::dwin_sf_send(const uint8_t* frame, uint16_t len) {
    if (!frame || len == 0) return -1;
    link_->push(frame, len, DwinFrameOrigin::internal);
    return 0;
}

int DwinDisplay::dwin_get_message(uint8_t** frame, uint16_t* length) {
    {
        std::lock_guard<std::mutex> lock(link_->queue_mutex_);
        if (!link_->queue_.empty()) {
            link_->current_ = std::move(link_->queue_.front());
            link_->queue_.pop_front();
        } else {
            link_->current_ = {};
        }
    }
    if (!link_->current_.bytes) {
        dwin_delay(dwin_timing.idle_sleep_ms);
        return 0;
    }
    *frame = link_->current_.bytes->data();
    *length = static_cast<uint16_t>(link_->current_.bytes->size());
    return 1;
}

bool DwinDisplay::dwin_ui_process_once() {
    uint8_t* frame = nullptr;
    uint16_t len = 0;
    if (!dwin_get_message(&frame, &len)) return false;
    const bool internal_address = len >= 6 && dwin_be16(frame + 4) >= IFACE_VP_BASE;
    if (link_->current_.origin == DwinFrameOrigin::panel && internal_address)
        klog::warn("DWIN dropped a panel frame for the internal address 0x%04X", dwin_be16(frame + 4));
    else
        dwin_parse_exe(frame, len);
    link_->current_ = {};
    return true;
}

void DwinDisplay::dwin_ui_process() {
    for (;;) dwin_ui_process_once();
}

bool DwinDisplay::is_open() const { return link_->port_.is_open(); }

unsigned DwinDisplay::receive_errors() const { return link_->receive_errors_.load(); }

size_t DwinDisplay::queued() const {
    std::lock_guard<std::mutex> lock(link_->queue_mutex_);
    return link_->queue_.size();
}

int iface_uart_send(const uint8_t* data, int len) {
    if (!gDwinDisplay || len < 0) return 0;
    return gDwinDisplay->Uart_Send(data, static_cast<uint16_t>(std::min(len, 0xFFFF)));
}

int iface_uart_receive(uint8_t* dest, uint16_t* len, uint16_t capacity) {
    return gDwinDisplay ? gDwinDisplay->Uart_Receive(dest, len, capacity) : 2;
}
