// The LTE modem: power and reset through two GPIO nodes, usb0 brought up with udhcpc, and
// a cycle of AT commands every 5 s over "/dev/ttyEC800M" that keeps a status snapshot
// (firmware, IMEI, ICCID, signal, registration) for the display. The manager owns an I/O
// context with an io thread that runs every serial and timer handler; the measurement
// thread only posts the start of each cycle onto it. Console lines begin with "[INFO] ",
// "[DEBUG] " (standard output) or "[ERROR] " (standard error).
//
// A reply belongs to a command only from the command's echo on: lines before it (a late
// answer to an earlier command), and the lines after another command's echo up to its
// result, are not taken for it; each value is read only from its own line ("+CSQ: ",
// "+CGREG: ", ...), so unsolicited lines change nothing. Every cycle begins with "ATE1", so
// that a modem whose echo is off is read all the same; it and the network device command
// are taken without an echo. A command has its time-out from its write to its final result.
// A command skipped without a single line from the modem clears the snapshot: a modem that
// stops answering is shown as not connected. A read or write error closes the port, and the
// next cycle opens it again (with the network device command), so a modem unplugged and
// plugged back is used again without the operator. Closing the modem ends the cycle: no
// handler of an operation started before the close acts afterwards, so a later open starts
// clean.
#pragma once

#include <array>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/serial_port.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock_timer.h"

struct LteInfo {
    std::string version;             // firmware revision (ATI)
    std::string imei;                // AT+CGSN
    std::string iccid;               // AT+QCCID, or the SIM error text
    int32_t signalStrength = 0;      // percent (AT+CSQ)
    int32_t registrationStatus = 0;  // AT+CGREG? state 0..5
    bool isRegistered = false;       // registrationStatus == 1
};

// The manager's periods; the defaults are the modem's.
struct LteTiming {
    std::chrono::milliseconds cycle_period{5000};
    std::chrono::milliseconds command_timeout{1000};
};

// The longest reply line kept, in bytes; a longer one is dropped.
constexpr size_t kLteMaxLineBytes = 1024;

class LTEManage : public std::enable_shared_from_this<LTEManage> {
public:
    explicit LTEManage(LteTiming timing = LteTiming{});
    // Stops the cycle and the I/O context and joins both threads.
    ~LTEManage();
    LTEManage(const LTEManage&) = delete;
    LTEManage& operator=(const LTEManage&) = delete;

    // Powers the modem on, resets it, opens the serial port and starts.
    void openLteModule();
    // Stops the cycle, closes the port, takes usb0 down and powers the modem off.
    void closeLteModule();
    LteInfo getResults() const;

    // usb0 DHCP, the network device command, then the measurement and io threads.
    void start();
    // Ends the cycle and joins the measurement thread.
    void stop();
    // Opens and configures the serial port, up to 10 attempts 1 s apart.
    void setSerialOptions(unsigned baud);
    // Makes command index current with a fresh retry count and sends it; an index
    // beyond the list does nothing.
    void sendNextCommand(unsigned char index);
    // Arms the time-out and writes the command.
    void sendATCommand(const std::string& command);
    void handleWrite(const boost::system::error_code& error, std::size_t written);
    // Takes the bytes read into lines (ending at LF) and hands each to receiveLine.
    void handleRead(const boost::system::error_code& error, std::size_t read);
    void handleTimeout(const boost::system::error_code& error);
    // One trimmed reply line: the current command's echo, then its lines up to OK or ERROR.
    // False when it ended the cycle (no further lines, no new read).
    bool receiveLine(const std::string& line);
    // Bytes as the modem sent them, cut into lines for receiveLine; false when the cycle
    // ended with them (nothing more is read until the next one).
    bool receiveBytes(const char* data, std::size_t size);
    // Parses one reply line that follows the current command's echo.
    void processResponseLine(const std::string& line);
    void setNetworkRegistrationStatus(int status);
    // Retries the current command twice, then skips it.
    void handleError();
    // SIM errors of AT+QCCID: codes 5..15 become the ICCID text; others are retried.
    void handleQCCIDError(const std::string& line);
    void measurementLoop();
    bool writeToFile(const std::string& path, const std::string& text);

    bool running() const { return running_.load(); }

    // Signal in percent of a +CSQ rssi: 0..31 scaled to 0..100, 99 (not measurable) 0,
    // other values above 31 100, negative values 0.
    static int csq_percent(int rssi);
    // The text of a registration state.
    static const char* registration_text(int status);
    // The text of a SIM error code 5..15 of AT+QCCID; nullptr for other codes.
    static const char* qccid_error_text(int code);

private:
    // Runs fn on the io thread and waits for it; runs it here while no io thread exists.
    void run_on_io(const std::function<void()>& fn);
    void start_cycle();
    // The command that has ended (OK, skipped, or a SIM error): advance the cycle.
    void command_done();
    // The current command has its result: its time-out is withdrawn and no line is its.
    void end_command();
    // Ends every operation of the cycle (close): handlers of operations already started do
    // nothing, the time-out is withdrawn and the reply state is cleared.
    void end_cycle();
    void start_read();
    // The command in flight is one of the preamble (network device command, echo on): its
    // result needs no echo, and it ends no cycle.
    bool is_preamble() const;
    void send_preamble();
    // One attempt to open and configure the port on the io thread; the error text otherwise.
    bool open_port(unsigned baud, std::string& failure);
    // A read or write failed: the port is closed (every operation on it ends without effect)
    // and opened again at the next cycle.
    void lose_port(const boost::system::error_code& error);
    // The modem gave no line for a command that is now skipped: nothing in the snapshot holds.
    void clear_snapshot();
    // fn wrapped so that it runs only while the cycle it was made in has not been ended.
    template <class Fn>
    auto in_cycle(Fn fn);
    // The same for an operation on the port: it also ends when the port is lost.
    template <class Fn>
    auto on_port(Fn fn);

    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    boost::asio::serial_port port_;
    std::vector<std::string> commands_;
    uint32_t command_index_ = 0;
    LteInfo info_;
    uint32_t retry_count_ = 0;
    kclock::timer timer_;
    std::atomic<bool> running_{false};
    std::thread measurement_thread_;
    std::thread io_thread_;
    mutable std::mutex mutex_;  // guards info_

    // Touched only on the io thread (or before it exists).
    LteTiming timing_;
    // Counts the closes: an operation of an earlier cycle is stale. Written on the io thread
    // while no measurement thread runs; read where handlers are made, on either thread.
    std::atomic<uint64_t> cycle_generation_{0};
    std::string current_command_;  // the command text in flight (empty when none)
    // Whose lines arrive: nobody's yet, the current command's (after its echo), or another
    // command's (after its echo, up to its result).
    enum class LineOwner { none, current, other };
    LineOwner owner_ = LineOwner::none;
    bool echo_seen_ = false;        // the current command's own echo has arrived
    bool answered_ = false;         // a line arrived while the current command was tried
    uint64_t port_generation_ = 0;  // counts the losses of the port
    bool read_pending_ = false;
    std::array<char, 512> chunk_{};      // one read
    std::string line_;                   // the reply line being received
    bool discarding_ = false;            // the rest of an over-long line is being dropped
    std::vector<std::string> preamble_;  // commands before the cycle's own, the first in flight
    bool cycle_after_preamble_ = false;  // the cycle's commands follow the preamble
    bool cycle_deferred_ = false;        // a cycle start waits for the preamble of an open

    // Measurement thread: woken early by stop.
    std::atomic<bool> measuring_{false};
    std::mutex cycle_mutex_;
    std::condition_variable cycle_wake_;
};

// Leading and trailing blanks, tabs, CR and LF removed.
std::string trim(const std::string& text);
// Whether "/sys/class/net/<name>/operstate" can be opened.
bool checkNetworkInterface(const std::string& name);

// The controller's instance; nothing runs until the modem is opened.
extern LTEManage* gLTEManage;
