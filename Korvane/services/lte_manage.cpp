/*
 * Runs the modem as a chain of AT commands in which each result triggers the next write.
 * sendATCommand arms the time-out and writes, handleWrite starts a read, receiveBytes cuts the
 * bytes into lines, and receiveLine decides whose line it is; command_done or handleError then
 * picks the next command. This chain runs on the io thread, so its state has no lock; info_ is
 * shared with getResults and is guarded by mutex_. Two generation counters turn handlers left over
 * from a close or a lost port into no-ops. Opening and closing the modem run on the caller's
 * thread and hand their port work to the io thread through run_on_io.
 */
#include "services/lte_manage.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <iostream>
#include <istream>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "base/board.h"
#include "base/clock.h"
#include "base/console_line.h"
#include "base/escaped_text.h"

LTEManage* gLTEManage = nullptr;

namespace {

const char kSerialDevice[] = "/dev/ttyEC800M";
const char kPowerNode[] = "/proc/rp_gpio/4g_pwr";
const char kResetNode[] = "/proc/rp_gpio/4g_rst";
const char kDeviceCommand[] = "AT+QNETDEVCTL=1,1,1\r\n";
const char kEchoOn[] = "ATE1\r\n";
const char kLineEnd[] = "\r\n";
constexpr unsigned kBaudRate = 115200;
constexpr int kOpenAttempts = 10;
// Retries come on top of the first write, so a silent command is written three times and given up
// after about 3 s with the default time-out. The log texts in handleError spell out the 2 and must
// change with it.
constexpr uint32_t kRetries = 2;

constexpr std::chrono::milliseconds kPowerSettle{200};
constexpr std::chrono::milliseconds kResetSettle{2000};
constexpr std::chrono::milliseconds kStartSettle{2000};
constexpr std::chrono::milliseconds kOpenRetryPause{1000};
constexpr std::chrono::milliseconds kPowerOffSettle{1000};

// Commands are stored with their line end, so the bare name needs it added before the comparison.
bool is_command(const std::string& current, const char* name) { return current == std::string(name) + kLineEnd; }

// The line a modem echoes for a command: the command without its line end.
std::string echo_of(const std::string& command) {
    // "AT+CSQ\r\n" becomes "AT+CSQ", the form an echoed line has after trim.
    return command.size() >= 2 ? command.substr(0, command.size() - 2) : command;
}

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// A decimal integer that is the whole of text, blanks around it allowed.
bool whole_number(std::string_view text, int& value) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    const char* end = text.data() + text.size();
    // std::from_chars skips no blanks, hence the trimming above. "12x" stops before the end and
    // fails, and so does a number too large for int. The value may already be changed when the
    // result is false, as "12x" stores 12.
    const auto [at, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && at == end && !text.empty();
}

// The fields of a line "<prefix>a,b,..." after the prefix, split at the commas.
std::vector<std::string_view> fields_after(const std::string& line, const char* prefix) {
    std::vector<std::string_view> fields;
    std::string_view rest(line);
    // The line must begin with the prefix, or at least be as long; callers check this with
    // starts_with first.
    rest.remove_prefix(std::strlen(prefix));
    for (;;) {
        const size_t comma = rest.find(',');
        // Without a comma the rest of the line is the last field. "+CSQ: 24,99" yields " 24" and
        // "99", with the blank left for whole_number to strip; a trailing comma yields an empty
        // last field.
        fields.push_back(rest.substr(0, comma));
        if (comma == std::string_view::npos) return fields;
        rest.remove_prefix(comma + 1);
    }
}

// A final result line: the command is done with it.
bool is_result(const std::string& line) { return line == "OK" || line.find("ERROR") != std::string::npos; }

// An IMEI (or IMEISV) line: digits only.
bool is_imei(const std::string& line) {
    if (line.size() < 14 || line.size() > 17) return false;
    // std::isdigit is undefined for negative values, so each char is converted to unsigned char
    // first.
    for (const char c : line)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace

std::string trim(const std::string& text) {
    const char* blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    // A text of blanks alone has no first character to cut from and gives an empty string, which
    // receiveLine ignores.
    if (first == std::string::npos) return std::string();
    const size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

bool checkNetworkInterface(const std::string& name) {
    // Opening the file is the whole test: its content is not read, so an interface that is down
    // still counts as present.
    std::ifstream in(board::path("/sys/class/net/" + name + "/operstate"));
    return in.is_open();
}

// The work guard keeps io_.run() from returning while no operation is pending, for example between
// two cycles.
LTEManage::LTEManage(LteTiming timing)
    : work_(boost::asio::make_work_guard(io_)), port_(io_), timer_(io_), timing_(timing) {
    // The order here is the order of the cycle, and the OK of the last entry is what ends it in
    // receiveLine. A new command also needs its own branch in processResponseLine if its reply is
    // to be stored.
    for (const char* c : {"ATI", "AT+CGSN", "AT+QCCID", "AT+CSQ", "AT+CGREG?"})
        commands_.push_back(std::string(c) + kLineEnd);
    // The spare byte holds the CR of a line of full length, so receiving never reallocates the
    // buffer.
    line_.reserve(kLteMaxLineBytes + 1);
}

LTEManage::~LTEManage() {
    // The measurement thread is joined first because it posts onto io_. Only then is the context
    // stopped and its thread joined; destroying a thread that is still joinable would terminate
    // the program.
    stop();
    work_.reset();
    io_.stop();
    if (io_thread_.joinable()) io_thread_.join();
}

LteInfo LTEManage::getResults() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return info_;
}

int LTEManage::csq_percent(int rssi) {
    // 99 has to be caught before the test for values above 31, which would turn it into 100
    // percent.
    if (rssi < 0 || rssi == 99) return 0;
    if (rssi > 31) return 100;
    // Integer division rounds down: rssi 24 gives 2400 / 31 = 77.
    return rssi * 100 / 31;
}

const char* LTEManage::registration_text(int status) {
    static const char* const texts[] = {"未注册", "已注册", "未注册，尝试附着", "注册被拒绝", "未知", "已注册，漫游"};
    if (status < 0 || status > 5) return "未知状态";
    return texts[status];
}

const char* LTEManage::qccid_error_text(int code) {
    static const char* const texts[] = {"PH - SIM PIN required",
                                        "PH - FSIM PIN required",
                                        "PH - FSIM PUK required",
                                        "unknown - 8",
                                        "unknown - 9",
                                        "SIM not inserted",
                                        "SIM PIN required",
                                        "SIM PUK required",
                                        "SIM failure",
                                        "SIM busy",
                                        "SIM wrong"};
    if (code < 5 || code > 15) return nullptr;
    // The table starts at code 5, so code 10 reads entry 5, "SIM not inserted".
    return texts[code - 5];
}

bool LTEManage::writeToFile(const std::string& path, const std::string& text) {
    // Non-blocking, so that a node nobody reads cannot hang the process thread.
    const int fd = ::open(board::path(path).c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_CLOEXEC);
    // A short write counts as a failure too. The open has no O_CREAT, so a missing node is
    // reported instead of being created as a plain file.
    const bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) ::close(fd);
    if (!written) {
        ConsoleLine(std::cerr) << "[ERROR] Failed to open " << path;
        return false;
    }
    ConsoleLine(std::cout) << "[INFO] Successfully wrote to file: " << path;
    return true;
}

template <class Fn>
auto LTEManage::in_cycle(Fn fn) {
    // The generation is taken when the handler is made and compared when it runs. A handler made
    // at generation 3 does nothing once end_cycle has moved the counter to 4, even if it was
    // already queued.
    return [this, generation = cycle_generation_.load(), fn](auto&&... args) {
        if (generation == cycle_generation_.load()) fn(std::forward<decltype(args)>(args)...);
    };
}

template <class Fn>
auto LTEManage::on_port(Fn fn) {
    // port_generation_ is not atomic, so these wrappers must be made and run on the io thread.
    return in_cycle([this, port = port_generation_, fn](auto&&... args) {
        if (port == port_generation_) fn(std::forward<decltype(args)>(args)...);
    });
}

void LTEManage::run_on_io(const std::function<void()>& fn) {
    // On the io thread itself, posting and then waiting would deadlock, as the posted work could
    // never start. Without an io thread nothing would run it at all.
    if (!io_thread_.joinable() || std::this_thread::get_id() == io_thread_.get_id()) {
        fn();
        return;
    }
    std::promise<void> done;
    boost::asio::post(io_, [&] {
        fn();
        done.set_value();
    });
    // The posted lambda refers to fn and done on this stack frame, so the wait must not be given
    // up early.
    done.get_future().wait();
}

void LTEManage::openLteModule() {
    // A failed write to either node ends the opening here, before the port is touched or any
    // thread is started.
    if (!writeToFile(kPowerNode, "0")) return;
    kclock::sleep_for(kPowerSettle);
    if (!writeToFile(kResetNode, "0")) return;
    kclock::sleep_for(kResetSettle);
    // start follows even if every attempt to open fails, because start_cycle tries the port again
    // in each cycle.
    setSerialOptions(kBaudRate);
    start();
}

bool LTEManage::open_port(unsigned baud, std::string& failure) {
    // The throwing overloads bring a failure in the open or in any option to the one handler
    // below.
    try {
        using boost::asio::serial_port_base;
        port_.open(board::path(kSerialDevice));
        port_.set_option(serial_port_base::baud_rate(baud));
        port_.set_option(serial_port_base::character_size(8));
        port_.set_option(serial_port_base::stop_bits(serial_port_base::stop_bits::one));
        port_.set_option(serial_port_base::parity(serial_port_base::parity::none));
        port_.set_option(serial_port_base::flow_control(serial_port_base::flow_control::none));
        // What the modem sent while the port was closed answers no command of this cycle.
        ::tcflush(port_.native_handle(), TCIFLUSH);
        return true;
    } catch (const std::exception& e) {
        // The caller tells success from failure by whether this text is empty.
        failure = e.what();
        boost::system::error_code ignored;
        // A port that opened but refused an option must not stay open, or the next attempt would
        // take it for one already in use and skip the configuration.
        port_.close(ignored);
        return false;
    }
}

void LTEManage::setSerialOptions(unsigned baud) {
    for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
        bool already_open = false;
        std::string failure;
        // Each attempt runs on the io thread, where the port belongs, while the pause between
        // attempts is slept on the caller's thread so that handlers are not held up.
        run_on_io([&] {
            if (port_.is_open())
                already_open = true;
            else
                open_port(baud, failure);
        });
        if (already_open) {
            ConsoleLine(std::cerr) << "[ERROR] Serial port is already open. Skipping open operation.";
            return;
        }
        if (failure.empty()) {
            ConsoleLine(std::cout) << "[INFO] Serial port opened and configured successfully.";
            return;
        }
        ConsoleLine(std::cerr) << "[ERROR] Failed to initialize serial port (attempt " << attempt << "): " << failure;
        // No pause follows the last attempt, so ten failures cost nine pauses of 1 s.
        if (attempt < kOpenAttempts) kclock::sleep_for(kOpenRetryPause);
    }
    ConsoleLine(std::cerr) << "[ERROR] Failed to open serial port after " << kOpenAttempts << " attempts. Exiting.";
}

void LTEManage::start() {
    // The thread stays joinable until stop joins it, so a second start without a stop ends here
    // and changes nothing.
    if (measurement_thread_.joinable()) {
        ConsoleLine(std::cerr) << "[ERROR] Measurement thread is already running. Skipping start operation.";
        return;
    }
    board::run_shell("ps|grep usb0|grep -v grep|awk '{print $1}'|xargs kill -9");
    // With -q and -n udhcpc exits whether or not it gets a lease, so no client stays behind from
    // this call.
    board::run_shell("udhcpc -i usb0 -q -n");
    kclock::sleep_for(kStartSettle);

    // The io thread runs before the network device command goes out: the command's time-out
    // counts from its write, and handlers first run after the settle wait below would always
    // find it expired.
    const bool io_was_running = io_thread_.joinable();
    if (!io_was_running) io_thread_ = std::thread([this] { io_.run(); });

    run_on_io([this] {
        preamble_.assign(1, kDeviceCommand);
        // With this flag false, command_done sends no cycle commands after the device command; it
        // starts a cycle only if one was deferred meanwhile.
        cycle_after_preamble_ = false;
        cycle_deferred_ = false;
        send_preamble();
    });
    kclock::sleep_for(kStartSettle);

    // The flags are set before the thread exists, because measurementLoop returns as soon as it
    // sees running_ false.
    running_.store(true);
    measuring_.store(true);
    measurement_thread_ = std::thread(&LTEManage::measurementLoop, this);

    // The io thread survives closeLteModule and ends in the destructor, so opening the modem again
    // comes through here with the cycle already started.
    if (io_was_running) {
        ConsoleLine(std::cerr) << "[ERROR] io_context_thread is already running. Skipping start operation.";
        return;
    }
    ConsoleLine(std::cout) << "[INFO] LTEManage started successfully.";
}

void LTEManage::stop() {
    {
        // The flag changes under the mutex the loop waits with. Otherwise the change and its
        // notification could fall between the loop's check and its wait, and stop would sleep out
        // the rest of the period.
        std::lock_guard<std::mutex> lock(cycle_mutex_);
        running_.store(false);
    }
    cycle_wake_.notify_all();
    // The check lets stop be called again, as the destructor does after a close.
    if (measurement_thread_.joinable()) measurement_thread_.join();
    measuring_.store(false);
    ConsoleLine(std::cout) << "[INFO] LTEManage stopped successfully.";
}

void LTEManage::measurementLoop() {
    std::unique_lock<std::mutex> lock(cycle_mutex_);
    while (running_.load()) {
        // The first cycle is posted at once and the next ones a period apart, whether or not the
        // previous cycle has finished. The post does not wait for the cycle.
        boost::asio::post(io_, in_cycle([this] { start_cycle(); }));
        kclock::wait_until(cycle_wake_, lock, kclock::steady_now() + timing_.cycle_period,
                           [this] { return !running_.load(); });
    }
}

void LTEManage::start_cycle() {
    if (!running_.load()) return;  // posted just before a stop
    // The network device command's reply must not be counted for the cycle: the cycle
    // waits for it.
    if (!preamble_.empty() && !cycle_after_preamble_) {
        // command_done starts the cycle when the device command is finished; several starts
        // arriving before that collapse into one.
        cycle_deferred_ = true;
        return;
    }
    // A cycle still unfinished at this point is abandoned: the new preamble replaces its command
    // in flight, and the time-out is armed afresh.
    preamble_.clear();
    if (!port_.is_open()) {
        std::string failure;
        if (open_port(kBaudRate, failure)) {
            ConsoleLine(std::cout) << "[INFO] Serial port opened again.";
            // After a reopening the preamble is the device command followed by "ATE1"; otherwise
            // it is "ATE1" alone.
            preamble_.push_back(kDeviceCommand);
        }
        // Otherwise every command of the cycle fails with a write error.
    }
    preamble_.push_back(kEchoOn);
    cycle_after_preamble_ = true;
    send_preamble();
}

void LTEManage::send_preamble() {
    // Each preamble command gets its own retries and its own record of whether the modem answered.
    retry_count_ = 0;
    answered_ = false;
    sendATCommand(preamble_.front());
}

// The text alone identifies a preamble command, so no entry of commands_ may equal one. Once
// end_command has cleared current_command_ this returns false, so it has to be asked before.
bool LTEManage::is_preamble() const { return !preamble_.empty() && current_command_ == preamble_.front(); }

void LTEManage::end_cycle() {
    // Cancelling cannot recall a handler that is already queued, so the counter is raised to
    // disarm those as well.
    ++cycle_generation_;
    timer_.cancel();
    current_command_.clear();
    owner_ = LineOwner::none;
    echo_seen_ = false;
    answered_ = false;
    retry_count_ = 0;
    command_index_ = 0;
    // The pending read's handler is now stale and will not reset this flag itself; left true, it
    // would keep start_read from reading after the next open.
    read_pending_ = false;
    line_.clear();
    discarding_ = false;
    preamble_.clear();
    cycle_after_preamble_ = false;
    cycle_deferred_ = false;
}

void LTEManage::lose_port(const boost::system::error_code& error) {
    // An aborted operation was cancelled on purpose and says nothing about the port. If the port
    // is closed already, there is nothing left to lose.
    if (error == boost::asio::error::operation_aborted || !port_.is_open()) return;
    ConsoleLine(std::cerr) << "[ERROR] Serial port lost; it is opened again at the next cycle.";
    ++port_generation_;  // the operations still pending on it end without effect
    boost::system::error_code ignored;
    port_.close(ignored);
    // As in end_cycle, the read's own handler no longer runs to clear this.
    read_pending_ = false;
    line_.clear();
    discarding_ = false;
}

void LTEManage::clear_snapshot() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const LteInfo none;
        // With the snapshot already empty the function returns, so a modem that stays silent logs
        // the message once and not in every cycle.
        if (info_.version == none.version && info_.imei == none.imei && info_.iccid == none.iccid &&
            info_.signalStrength == none.signalStrength && info_.registrationStatus == none.registrationStatus &&
            info_.isRegistered == none.isRegistered)
            return;
        info_ = none;
    }
    ConsoleLine(std::cerr) << "[ERROR] The modem does not answer: its status is cleared.";
}

void LTEManage::closeLteModule() {
    // The measurement thread has to be gone before end_cycle raises the generation, so that no
    // cycle start is posted with the new number.
    stop();
    run_on_io([this] {
        end_cycle();
        if (!port_.is_open()) return;
        ConsoleLine(std::cout) << "[INFO] Serial now port closed.";
        boost::system::error_code error;
        port_.close(error);
        if (error)
            ConsoleLine(std::cerr) << "[ERROR] Failed to close serial port: " << error.message();
        else
            ConsoleLine(std::cout) << "[INFO] Serial port closed successfully.";
    });
    const std::string name = "usb0";
    if (checkNetworkInterface(name)) {
        ConsoleLine(std::cout) << "网卡 " << name << " 存在，正在关闭...";
        const board::CommandResult r = board::run_shell("ifconfig " + name + " down");
        // A shell that could not be started has no exit status and is reported as -1.
        const int status = r.started ? r.exit_status : -1;
        if (status != 0)
            ConsoleLine(std::cerr) << "关闭网卡 " << name << " 失败，返回码: " << status;
        else
            ConsoleLine(std::cout) << "网卡 " << name << " 已成功关闭";
    } else {
        ConsoleLine(std::cout) << "网卡 " << name << " 不存在，无需操作";
    }
    // Power goes off last, after the port is closed and the interface has been taken down.
    writeToFile(kPowerNode, "1");
    kclock::sleep_for(kPowerOffSettle);
}

void LTEManage::sendNextCommand(unsigned char index) {
    if (index >= commands_.size()) return;
    command_index_ = index;
    retry_count_ = 0;
    // Reset here and not in sendATCommand, so that the flag covers the first try and all retries
    // together.
    answered_ = false;
    sendATCommand(commands_[index]);
}

void LTEManage::sendATCommand(const std::string& command) {
    // On a retry the argument is current_command_ itself, so nothing before this line may clear
    // that string.
    current_command_ = command;
    // A retry also has to see its echo again before lines count as its own.
    owner_ = LineOwner::none;
    echo_seen_ = false;
    ConsoleLine(std::cout, false) << "[INFO] Sending command: " << command;
    // Re-arming cancels the previous wait: its handler sees operation_aborted.
    timer_.expires_after(timing_.command_timeout);
    timer_.async_wait(in_cycle([this](const boost::system::error_code& e) { handleTimeout(e); }));
    // The text stays alive until its write has completed.
    auto text = std::make_shared<std::string>(command);
    boost::asio::async_write(
        port_, boost::asio::buffer(*text),
        on_port([this, text](const boost::system::error_code& e, std::size_t n) { handleWrite(e, n); }));
}

void LTEManage::start_read() {
    // One read at a time: all reads share chunk_, and a read may still be pending from the
    // previous command.
    if (read_pending_ || !port_.is_open()) return;
    read_pending_ = true;
    port_.async_read_some(boost::asio::buffer(chunk_),
                          on_port([this](const boost::system::error_code& e, std::size_t n) { handleRead(e, n); }));
}

void LTEManage::handleWrite(const boost::system::error_code& error, std::size_t) {
    if (error) {
        ConsoleLine(std::cerr) << "[ERROR] Write error: " << error.message();
        // The port is closed before the error is handled, so the retries and the remaining
        // commands fail on the closed port until the next cycle opens it again.
        lose_port(error);
        handleError();
        return;
    }
    start_read();
}

void LTEManage::handleRead(const boost::system::error_code& error, std::size_t read) {
    // Cleared first, since start_read below would otherwise refuse to start the next read.
    read_pending_ = false;
    if (error) {
        ConsoleLine(std::cerr) << "[ERROR] Read error: " << error.message();
        lose_port(error);
        handleError();
        return;
    }
    // After the last command's OK no read is started; the next one begins when the next cycle's
    // first write completes.
    if (receiveBytes(chunk_.data(), std::min(read, chunk_.size()))) start_read();
}

bool LTEManage::receiveBytes(const char* data, std::size_t size) {
    // Lines end at LF (a CR before it is part of the line end). At most one byte more than
    // the longest line is kept, so that a modem that never ends a line cannot make the buffer
    // grow: the rest of a longer line is dropped up to its LF.
    for (std::size_t i = 0; i < size; ++i) {
        const char c = data[i];
        if (c == '\n') {
            // This LF ends the line being dropped, and the next byte begins a fresh one.
            if (discarding_) {
                discarding_ = false;
                continue;
            }
            // The CR goes before the length is checked: 1024 bytes plus CR fill the buffer to
            // 1025, shrink to 1024 and pass, while 1025 bytes without a CR are dropped.
            if (!line_.empty() && line_.back() == '\r') line_.pop_back();
            if (line_.size() > kLteMaxLineBytes) {
                ConsoleLine(std::cerr) << "[ERROR] Reply line longer than " << kLteMaxLineBytes << " bytes dropped.";
                line_.clear();
                continue;
            }
            const std::string line = trim(line_);
            line_.clear();
            // The bytes left in this chunk are dropped too, as the cycle has ended.
            if (!receiveLine(line)) return false;
            continue;
        }
        if (discarding_) continue;
        if (line_.size() > kLteMaxLineBytes) {
            ConsoleLine(std::cerr) << "[ERROR] Reply line longer than " << kLteMaxLineBytes << " bytes dropped.";
            line_.clear();
            discarding_ = true;
            continue;
        }
        line_ += c;
    }
    return true;
}

bool LTEManage::receiveLine(const std::string& line) {
    if (line.empty()) return true;
    ConsoleLine(std::cout) << "[DEBUG] Received line: " << escaped_text(line);
    // Any line counts, even one that belongs to another command, because the flag tells a silent
    // modem from one that merely fails commands.
    if (!current_command_.empty()) answered_ = true;
    // An echo tells whose lines follow: the current command's, or another's (a late answer)
    // up to that one's result.
    const bool echo_of_current = !current_command_.empty() && line == echo_of(current_command_);
    bool echo_of_other = false;
    // The list includes the current command as well, which is why echo_of_current is given
    // precedence below.
    for (const auto& c : commands_) echo_of_other = echo_of_other || line == echo_of(c);
    for (const char* c : {kDeviceCommand, kEchoOn}) echo_of_other = echo_of_other || line == echo_of(c);
    // With AT+CSQ in flight, a late "ATI" echo makes the following lines another's. That command's
    // OK sets the owner back to none, and the echo "AT+CSQ" then makes the lines current.
    if (echo_of_current || echo_of_other) {
        echo_seen_ = echo_seen_ || echo_of_current;
        owner_ = echo_of_current ? LineOwner::current : LineOwner::other;
        return true;
    }
    if (owner_ == LineOwner::other) {
        // After the other command's result, the lines are the current command's again when
        // its own echo came before.
        if (is_result(line)) owner_ = echo_seen_ ? LineOwner::current : LineOwner::none;
        return true;
    }
    // Until the command's echo a line answers no command of ours (a late answer to an
    // earlier one, or an answer across a close); the preamble's results need no echo.
    if (owner_ == LineOwner::none && !(is_preamble() && is_result(line))) return true;
    if (line == "OK") {
        ConsoleLine(std::cout, false) << "[INFO] Command executed successfully: " << current_command_;
        // The preamble must be excluded: command_index_ may still point at the last command of an
        // abandoned cycle, and the OK of "ATE1" would then pass for the end of this one.
        if (!is_preamble() && command_index_ + 1 >= commands_.size()) {
            end_command();
            command_index_ = 0;  // the cycle is over: no further lines, no new read
            line_.clear();
            discarding_ = false;
            return false;
        }
        command_done();
    } else if (line.find("ERROR") != std::string::npos) {
        ConsoleLine(std::cerr, false) << "[ERROR] Command failed: " << current_command_;
        if (is_command(current_command_, "AT+QCCID"))
            handleQCCIDError(line);
        else
            handleError();
    } else {
        // A value line leaves the command in flight; a final result or the time-out ends it.
        processResponseLine(line);
    }
    return true;
}

void LTEManage::end_command() {
    timer_.cancel();
    // An empty command is the mark that makes handleTimeout and handleError return, so a time-out
    // already queued cannot fail a command that has its result.
    current_command_.clear();
    owner_ = LineOwner::none;
    echo_seen_ = false;
}

void LTEManage::command_done() {
    if (is_preamble()) {
        end_command();
        // A skipped preamble command is removed like a successful one, so a modem that rejects
        // "ATE1" still gets the cycle's commands.
        preamble_.erase(preamble_.begin());
        if (!preamble_.empty()) {
            send_preamble();
            return;
        }
        if (cycle_after_preamble_) {
            cycle_after_preamble_ = false;
            command_index_ = 0;
            // After a stop the command in flight may finish, but no further one of the cycle is
            // sent.
            if (running_.load() && measuring_.load()) sendNextCommand(0);
        } else if (cycle_deferred_) {
            // Cleared before the call, so the request is used once.
            cycle_deferred_ = false;
            start_cycle();
        }
        return;
    }
    end_command();
    ++command_index_;
    // Reached when the last command is skipped or ends in a SIM error; its OK is dealt with in
    // receiveLine.
    if (command_index_ >= commands_.size()) {
        command_index_ = 0;  // the cycle is over
        return;
    }
    if (running_.load() && measuring_.load()) sendNextCommand(static_cast<unsigned char>(command_index_));
}

void LTEManage::handleTimeout(const boost::system::error_code& error) {
    if (error == boost::asio::error::operation_aborted || current_command_.empty()) return;
    ConsoleLine(std::cerr, false) << "[ERROR] Command timed out: " << current_command_;
    handleError();
}

void LTEManage::handleError() {
    if (current_command_.empty()) return;  // the command has its result already
    // The failed command's time-out is spent: a retry or the next command arms its own.
    timer_.cancel();
    // The first failure makes the count 1, the second 2, and the third skips the command.
    if (retry_count_ >= kRetries) {
        ConsoleLine(std::cerr, false) << "[ERROR] Failed after 2 retries. Skipping to next command: "
                                      << current_command_;
        // The old values are dropped only if no line at all came during the tries; an ERROR reply
        // keeps them.
        if (!answered_) clear_snapshot();
        command_done();
        return;
    }
    ++retry_count_;
    ConsoleLine(std::cout, false) << "[INFO] Retrying command (" << retry_count_ << "/2): " << current_command_;
    sendATCommand(current_command_);
}

void LTEManage::handleQCCIDError(const std::string& line) {
    int code = 0;
    // The prefix has 11 characters, and && makes sure it is there before substr cuts it off. "+CME
    // ERROR: 10" gives code 10 and "SIM not inserted"; a code outside 5..15 gives null and is
    // retried.
    const char* text = starts_with(line, "+CME ERROR:") && whole_number(std::string_view(line).substr(11), code)
                           ? qccid_error_text(code)
                           : nullptr;
    if (!text) {
        handleError();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        info_.iccid = text;
    }
    ConsoleLine(std::cerr) << "[ERROR] QCCID Error: " << text;
    // A SIM error is taken as the answer: it is not retried, and the cycle moves on to the next
    // command.
    command_done();
}

void LTEManage::setNetworkRegistrationStatus(int status) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        info_.registrationStatus = status;
        // State 5 has a text that says registered while roaming, yet it leaves this flag false,
        // and the display's icon follows the flag.
        info_.isRegistered = status == 1;
    }
    ConsoleLine(std::cout) << "[INFO] Network Registration Status: " << registration_text(status);
}

void LTEManage::processResponseLine(const std::string& line) {
    // Each value only from its own line: whatever else the modem sends (unsolicited lines,
    // late answers) is not read as it.
    if (is_command(current_command_, "AT+CSQ")) {
        if (!starts_with(line, "+CSQ:")) return;
        const auto fields = fields_after(line, "+CSQ:");
        int rssi = 0, ber = 0;
        // Both fields must be numbers although the second is not stored; a malformed line leaves
        // the previous value in place.
        if (fields.size() != 2 || !whole_number(fields[0], rssi) || !whole_number(fields[1], ber)) return;
        const int percent = csq_percent(rssi);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            info_.signalStrength = percent;
        }
        ConsoleLine(std::cout) << "[INFO] Signal Strength: " << percent << "%";
    } else if (is_command(current_command_, "ATI")) {
        if (!starts_with(line, "Revision:")) return;
        // "Revision:" has 9 characters and one blank follows, so the text starts at index 10; a
        // line with nothing after that gives an empty version.
        const std::string version = line.size() > 10 ? line.substr(10) : std::string();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            info_.version = version;
        }
        ConsoleLine(std::cout) << "[INFO] Version: " << escaped_text(version);
    } else if (is_command(current_command_, "AT+CGSN")) {
        // This reply has no prefix to recognise it by, so the shape of the line decides.
        if (!is_imei(line)) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            info_.imei = line;
        }
        ConsoleLine(std::cout) << "[INFO] IMEI: " << line;
    } else if (is_command(current_command_, "AT+QCCID")) {
        if (!starts_with(line, "+QCCID:")) return;
        // "+QCCID:" is 7 characters plus one blank, hence index 8.
        const std::string iccid = line.size() > 8 ? line.substr(8) : std::string();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            info_.iccid = iccid;
        }
        ConsoleLine(std::cout) << "[INFO] ICCID: " << escaped_text(iccid);
    } else if (is_command(current_command_, "AT+CGREG?")) {
        if (!starts_with(line, "+CGREG:")) return;
        // "+CGREG: <n>,<stat>[,<lac>,<ci>...]": the state is the second field.
        const auto fields = fields_after(line, "+CGREG:");
        // "+CGREG: 0,1" splits into " 0" and "1" and gives state 1; a line with a single field
        // carries no state in this form and is ignored.
        if (fields.size() < 2) return;
        int status = 0;
        if (!whole_number(fields[1], status)) {
            ConsoleLine(std::cerr) << "[ERROR] Failed to convert network status to integer: "
                                   << escaped_text(std::string(fields[1]));
            return;
        }
        // This takes mutex_ itself, so it must not be called with the lock held.
        setNetworkRegistrationStatus(status);
    }
}
