/*
 * Plays a modem on a pseudo-terminal: a background thread cuts what the host writes into commands
 * and sends back answers made from settings that the caller's threads may change meanwhile. Bytes
 * go from serve to answer, which logs the command, takes the one-shot extras set for it and gets
 * the reply from reply_for, a wrapper around answer_for. One mutex guards the settings, the log
 * and the held answers, and it is released before bytes are written to the terminal. Opening and
 * closing the device leave that state alone, so it outlasts an unplug; the held answers are the
 * exception.
 */
#include "modem_emulator.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace {

std::runtime_error failure(const std::string& what) {
    return std::runtime_error("modem emulator: " + what + ": " + std::strerror(errno));
}

// Reply lines as the modem sends them: each as "\r\n<line>\r\n".
std::string lines(const std::vector<std::string>& items) {
    std::string text;
    // An empty list gives an empty string, which is how fail_next without reply lines leaves a
    // command echoed but unanswered.
    for (const auto& l : items) text += "\r\n" + l + "\r\n";
    return text;
}

}  // namespace

ModemEmulator::ModemEmulator(const std::string& link_path) : link_path_(link_path) { open_device(); }

ModemEmulator::~ModemEmulator() { close_device(); }

void ModemEmulator::open_device() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) throw failure("posix_openpt");
    char name[128];
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0 || ::ptsname_r(master_, name, sizeof name) != 0) {
        ::close(master_);
        throw failure("pseudo-terminal set-up");
    }
    slave_path_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) {
        ::close(master_);
        throw failure("open " + slave_path_);
    }
    termios raw{};
    // A fresh terminal echoes its input and turns CR into LF. Without raw mode the answers would
    // come back to serve as commands, and the host would read changed line ends.
    if (::tcgetattr(slave_, &raw) == 0) {
        ::cfmakeraw(&raw);
        ::tcsetattr(slave_, TCSANOW, &raw);
    }
    if (::pipe2(wake_, O_CLOEXEC) != 0) {
        ::close(slave_);
        ::close(master_);
        throw failure("pipe");
    }
    std::error_code ec;
    // Each call overwrites ec, so the symlink alone decides: an old link that could not be removed
    // shows up as its failure.
    std::filesystem::create_directories(std::filesystem::path(link_path_).parent_path(), ec);
    std::filesystem::remove(link_path_, ec);
    std::filesystem::create_symlink(slave_path_, link_path_, ec);
    if (ec) {
        ::close(wake_[0]);
        ::close(wake_[1]);
        ::close(slave_);
        ::close(master_);
        throw std::runtime_error("modem emulator: cannot link " + link_path_ + ": " + ec.message());
    }
    // Started last, because serve reads master_ and wake_ without a lock: they must be set before
    // it runs and stay unchanged until it is joined.
    thread_ = std::thread(&ModemEmulator::serve, this);
}

void ModemEmulator::close_device() {
    // Makes a second call harmless, as when the destructor runs after unplug.
    if (master_ < 0) return;
    const char stop = 'x';
    while (::write(wake_[1], &stop, 1) < 0 && errno == EINTR) {
    }
    // The thread still polls these descriptors, so it has to end before they are closed.
    if (thread_.joinable()) thread_.join();
    std::error_code ec;
    std::filesystem::remove(link_path_, ec);
    ::close(wake_[0]);
    ::close(wake_[1]);
    ::close(slave_);
    ::close(master_);
    master_ = slave_ = -1;
    wake_[0] = wake_[1] = -1;
}

void ModemEmulator::unplug() {
    // The serving thread has ended when this returns, so nothing can be added to held_ after it is
    // cleared.
    close_device();
    std::lock_guard<std::mutex> lock(mutex_);
    held_.clear();  // what was on its way goes with the device
}

void ModemEmulator::plug() {
    if (master_ < 0) open_device();
}

void ModemEmulator::unsolicited(const std::string& command, const std::vector<std::string>& lines) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A second call before the command arrives replaces the first; late, flood and fail_next store
    // theirs the same way.
    unsolicited_[command] = lines;
}

void ModemEmulator::late(const std::string& command, const std::vector<std::string>& lines) {
    std::lock_guard<std::mutex> lock(mutex_);
    late_[command] = lines;
}

bool ModemEmulator::echo() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return echo_;
}

void ModemEmulator::set_silent(bool silent) {
    std::lock_guard<std::mutex> lock(mutex_);
    silent_ = silent;
}
void ModemEmulator::set_echo(bool echo) {
    std::lock_guard<std::mutex> lock(mutex_);
    echo_ = echo;
}
void ModemEmulator::set_revision(const std::string& revision) {
    std::lock_guard<std::mutex> lock(mutex_);
    revision_ = revision;
}
void ModemEmulator::set_imei(const std::string& imei) {
    std::lock_guard<std::mutex> lock(mutex_);
    imei_ = imei;
}
void ModemEmulator::set_iccid(const std::string& iccid) {
    std::lock_guard<std::mutex> lock(mutex_);
    iccid_ = iccid;
}
void ModemEmulator::set_sim_error(int code) {
    std::lock_guard<std::mutex> lock(mutex_);
    sim_error_ = code;
}
void ModemEmulator::set_signal(int rssi, int ber) {
    std::lock_guard<std::mutex> lock(mutex_);
    rssi_ = rssi;
    ber_ = ber;
}
void ModemEmulator::set_registration(int stat) {
    std::lock_guard<std::mutex> lock(mutex_);
    registration_ = stat;
}
void ModemEmulator::fail_next(const std::string& command, int count, const std::vector<std::string>& reply_lines) {
    std::lock_guard<std::mutex> lock(mutex_);
    failures_[command] = {count, reply_lines};
}

void ModemEmulator::hold(const std::string& command) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A list, not a map: holding the same command twice catches its next two arrivals.
    hold_next_.push_back(command);
}

void ModemEmulator::release() {
    std::vector<std::string> answers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Taken out under the lock but sent after it, since a write can block on a full terminal
        // and serve needs the mutex to go on.
        answers.swap(held_);
    }
    for (const auto& a : answers) send(a);
}

size_t ModemEmulator::held() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_.size();
}

void ModemEmulator::flood(const std::string& command, size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    floods_[command] = bytes;
}

std::vector<std::string> ModemEmulator::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

size_t ModemEmulator::count(const std::string& command) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(std::count(received_.begin(), received_.end(), command));
}

void ModemEmulator::serve() {
    std::string pending;
    for (;;) {
        pollfd fds[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        fork_guard_.idle();
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        // The stop byte is looked at first, so input that is still waiting is dropped when the
        // device closes.
        if (ready < 0 || fds[1].revents) return;
        fork_guard_.busy();
        if (!(fds[0].revents & POLLIN)) continue;
        char buf[256];
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) continue;
        pending.append(buf, static_cast<size_t>(n));
        // A command ends at CR; the LF after it is dropped with the next command's front.
        size_t cr;
        // One read can bring several commands or a piece of one. "AT\r\nATI\r\n" gives "AT", then
        // "\nATI", and leaves "\n" in pending for the next round.
        while ((cr = pending.find('\r')) != std::string::npos) {
            const std::string raw = pending.substr(0, cr);
            pending.erase(0, cr + 1);
            answer(raw);
        }
    }
}

void ModemEmulator::answer(const std::string& raw) {
    const size_t start = raw.find_first_not_of('\n');
    if (start == std::string::npos) return;
    const std::string command = raw.substr(start);

    std::string echo;
    size_t flood_bytes = 0;
    bool hold_it = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.push_back(command);
        // Returning here keeps the one-shot extras and failures for the first matching command
        // after the silence.
        if (silent_) return;
        // Uses the echo setting from before the command runs: ATE0 is itself still echoed, and
        // ATE1 sent with echo off is not.
        if (echo_) echo = command + "\r\n";
        auto late = late_.find(command);
        if (late != late_.end()) {
            echo += lines(late->second);
            late_.erase(late);
        }
        auto flooding = floods_.find(command);
        if (flooding != floods_.end()) {
            flood_bytes = flooding->second;
            floods_.erase(flooding);
        }
        auto holding = std::find(hold_next_.begin(), hold_next_.end(), command);
        if (holding != hold_next_.end()) {
            hold_next_.erase(holding);
            hold_it = true;
        }
    }
    // Must stay outside the block above: reply_for and answer_for lock the same mutex, which
    // cannot be locked twice by one thread.
    const std::string reply = reply_for(command);
    if (hold_it) {
        std::lock_guard<std::mutex> lock(mutex_);
        // The answer is fixed on arrival; settings changed before release() do not alter it.
        held_.push_back(echo + reply);
        return;
    }
    send(echo);
    static const std::string kFlood(64 * 1024, 'x');
    // Sent in pieces of at most 64 KiB: 100000 bytes go out as 65536 and 34464.
    for (size_t left = flood_bytes; left > 0;) {
        const size_t n = std::min(left, kFlood.size());
        send(kFlood.data(), n);
        left -= n;
    }
    send(reply);
}

std::string ModemEmulator::reply_for(const std::string& command) {
    std::string reply = answer_for(command);
    std::lock_guard<std::mutex> lock(mutex_);
    auto extra = unsolicited_.find(command);
    if (extra != unsolicited_.end()) {
        // Before the final result, which is the reply's last line.
        const size_t last = reply.rfind("\r\n", reply.size() >= 2 ? reply.size() - 3 : 0);
        // The search starts three characters from the end to pass over the closing line end. In
        // "\r\n+CSQ: 18,99\r\n\r\nOK\r\n" (21 characters) it starts at 18 and finds 15, the front
        // of the OK line. An empty reply finds nothing, and the extra lines are sent alone.
        const size_t at = last == std::string::npos ? 0 : last;
        reply.insert(at, lines(extra->second));
        unsolicited_.erase(extra);
    }
    return reply;
}

std::string ModemEmulator::answer_for(const std::string& command) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (command == "ATE0" || command == "ATE1") echo_ = command == "ATE1";
    auto failing = failures_.find(command);
    // Looked up before the normal answers, so a failure can be set for a command the emulator does
    // not know too. A used-up entry stays at zero and is passed over.
    if (failing != failures_.end() && failing->second.first > 0) {
        --failing->second.first;
        return lines(failing->second.second);
    }
    if (command == "AT" || command == "ATE0" || command == "ATE1") return lines({"OK"});
    if (command == "ATI") return "\r\nQuectel\r\nEC800M\r\nRevision: " + revision_ + "\r\n" + lines({"OK"});
    if (command == "AT+CGSN") return "\r\n" + imei_ + "\r\n" + lines({"OK"});
    if (command == "AT+QCCID") {
        if (sim_error_ != 0) return lines({"+CME ERROR: " + std::to_string(sim_error_)});
        return "\r\n+QCCID: " + iccid_ + "\r\n" + lines({"OK"});
    }
    if (command == "AT+CSQ")
        return "\r\n+CSQ: " + std::to_string(rssi_) + "," + std::to_string(ber_) + "\r\n" + lines({"OK"});
    if (command == "AT+CGREG?") return "\r\n+CGREG: 0," + std::to_string(registration_) + "\r\n" + lines({"OK"});
    // Compares just the 14 characters up to the equals sign; the parameters are accepted unread.
    if (command.compare(0, 14, "AT+QNETDEVCTL=") == 0) return lines({"OK"});
    return lines({"ERROR"});
}

void ModemEmulator::send(const std::string& text) { send(text.data(), text.size()); }

void ModemEmulator::send(const char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(master_, data + done, size - done);
        // An error other than an interruption drops the rest without a report, as does writing
        // while unplugged, when master_ is -1.
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        done += static_cast<size_t>(n);
    }
}
