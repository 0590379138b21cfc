#include "services/wifi_manage.h"

#include <wpa_ctrl.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>
#include <vector>

#include "base/board.h"
#include "base/clock.h"
#include "base/console_line.h"
#include "base/escaped_text.h"
#include "services/util.h"

WifiManage* gWifiManage = nullptr;

namespace {

const char kControlSocket[] = "/var/run/wpa_supplicant/wlan0";
// Where the library binds its end of the connection (its default folder).
const char kClientFolder[] = "/tmp";
const char kPassphraseCommand[] = "SET_NETWORK 0 psk";
constexpr size_t kMinPassphrase = 8;
constexpr size_t kMaxPassphrase = 63;
constexpr std::chrono::seconds kMonitorPeriod{5};
constexpr std::chrono::seconds kDhcpWait{5};
constexpr std::chrono::seconds kRetryPause{5};

bool ends_with(const std::string& text, const std::string& tail) {
    // The size test must come first, or the subtraction would wrap around for a text shorter than
    // tail.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A command as it may be printed: the passphrase command shows only its leading words.
std::string shown(const std::string& command) {
    // The comparison covers the prefix without its terminator, so whatever follows "SET_NETWORK 0
    // psk" is dropped from the printed text.
    return command.compare(0, sizeof kPassphraseCommand - 1, kPassphraseCommand) == 0 ? kPassphraseCommand
                                                                                      : escaped_text(command);
}

// The rest of the first line of reply whose key (the text before its first '=') is key.
bool line_value(const std::string& reply, const std::string& key, std::string& value) {
    size_t begin = 0;
    while (begin < reply.size()) {
        size_t end = reply.find('\n', begin);
        if (end == std::string::npos) end = reply.size();
        const size_t equals = reply.find('=', begin);
        // The first '=' may be missing or belong to a later line; equals < end rules out both.
        // Comparing the length as well keeps "bssid=..." from answering a search for "ssid".
        if (equals < end && equals - begin == key.size() && reply.compare(begin, key.size(), key) == 0) {
            value = reply.substr(equals + 1, end - equals - 1);
            return true;
        }
        begin = end + 1;
    }
    return false;
}

// A missing key and an empty value look the same here; the overload with an output parameter tells
// them apart.
std::string line_value(const std::string& reply, const std::string& key) {
    std::string value;
    line_value(reply, key, value);
    return value;
}

// The network name in the supplicant's hex form, which carries any byte.
std::string hex_ssid(const std::string& ssid) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (const char c : ssid) {
        // Without the unsigned cast, a byte above 0x7F could become a negative index. "A1" comes
        // out as "4131".
        const auto byte = static_cast<unsigned char>(c);
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
    }
    return out;
}

}  // namespace

WifiManage::WifiManage() {
    std::lock_guard<std::mutex> lock(ctrl_mutex_);
    if (!open_control()) ConsoleLine(std::cerr) << "Failed to connect to wpa_supplicant control interface.";
}

bool WifiManage::open_control() {
    ctrl_ = wpa_ctrl_open2(board::path(kControlSocket).c_str(), board::path(kClientFolder).c_str());
    return ctrl_ != nullptr;
}

void WifiManage::close_control() {
    if (ctrl_) wpa_ctrl_close(ctrl_);
    ctrl_ = nullptr;
}

WifiManage::~WifiManage() {
    {
        std::lock_guard<std::mutex> lock(monitor_mutex_);
        stopping_ = true;
    }
    monitor_wake_.notify_all();
    if (monitor_.joinable()) monitor_.join();
    std::lock_guard<std::mutex> lock(ctrl_mutex_);
    close_control();
}

void WifiManage::startMonitoring() {
    if (!monitor_.joinable()) monitor_ = std::thread(&WifiManage::checkConnectionStatus, this);
}

WifiConnectionInfo WifiManage::getConnectionInfo() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return info_;
}

int WifiManage::rssi_percent(long rssi) {
    if (rssi >= -30) return 100;
    if (rssi < -99) return 0;
    // The range -100..-30 is spread over 0..100 with the fraction dropped: -65 gives 35 * 100 / 70
    // = 50, and -99 gives 1.
    return static_cast<int>((rssi + 100) * 100 / 70);
}

int WifiManage::getWifiStatus(const std::string& state) const {
    if (state == "DISCONNECTED") return 0;
    if (state == "SCANNING") return 1;
    if (state == "AUTHENTICATING") return 2;
    if (state == "ASSOCIATING") return 3;
    if (state == "ASSOCIATED") return 4;
    if (ends_with(state, "HANDSHAKE")) return 6;  // 4WAY_HANDSHAKE and GROUP_HANDSHAKE
    if (state == "COMPLETED") return 7;
    return 0;
}

WifiManage::PassphraseProblem WifiManage::passphrase_problem(const std::string& psk) {
    if (psk.empty()) return PassphraseProblem::empty;
    for (const char c : psk) {
        // As unsigned values, bytes above 0x7F pass, so UTF-8 text is accepted; the length test
        // below then counts bytes, not characters.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '"') return PassphraseProblem::character;
    }
    if (psk.size() < kMinPassphrase || psk.size() > kMaxPassphrase) return PassphraseProblem::length;
    return PassphraseProblem::none;
}

bool WifiManage::credentials_usable(const std::string& ssid, const std::string& psk) {
    const PassphraseProblem problem = passphrase_problem(psk);
    if (ssid.empty() || problem == PassphraseProblem::empty) {
        ConsoleLine(std::cerr) << "SSID or password is empty. Cannot connect.";
        return false;
    }
    if (ssid.size() > kMaxSsidBytes) {
        ConsoleLine(std::cerr) << "SSID longer than " << kMaxSsidBytes << " bytes. Cannot connect.";
        return false;
    }
    if (problem == PassphraseProblem::length) {
        ConsoleLine(std::cerr) << "Password refused: it must have " << kMinPassphrase << " to " << kMaxPassphrase
                               << " characters. Cannot connect.";
        return false;
    }
    if (problem == PassphraseProblem::character) {
        ConsoleLine(std::cerr) << "Password refused: it holds a control character or a double quote. Cannot connect.";
        return false;
    }
    return true;
}

std::string WifiManage::extractValue(const char* reply, const std::string& key) const {
    if (!reply || key.empty()) return std::string();
    return line_value(reply, key);
}

bool WifiManage::request(const std::string& command, std::string& reply) {
    // One byte more than a reply may have: a reply that fills it was longer and is cut.
    std::vector<char> buffer(kMaxReplyBytes + 1);
    size_t length = buffer.size();
    int rc = -1;
    {
        std::lock_guard<std::mutex> lock(ctrl_mutex_);
        // A daemon that started late, or anew, is reached through a connection opened now;
        // a request that did not reach any daemon is sent once more over it.
        const bool was_open = ctrl_ != nullptr;
        if (!was_open && open_control()) ConsoleLine(std::cout) << "Connected to wpa_supplicant control interface.";
        for (int attempt = 0; ctrl_ && attempt < 2; ++attempt) {
            length = buffer.size();
            errno = 0;
            rc = wpa_ctrl_request(ctrl_, command.data(), command.size(), buffer.data(), &length, nullptr);
            if (rc == 0) break;
            const bool not_delivered = rc == -1 && (errno == ECONNREFUSED || errno == ENOENT || errno == ENOTCONN);
            close_control();  // a failed connection is opened again before the next request
            if (!not_delivered || attempt > 0 || !open_control()) break;
            ConsoleLine(std::cout) << "Connected to wpa_supplicant control interface.";
        }
    }
    if (rc != 0) return false;
    if (length > kMaxReplyBytes) {
        ConsoleLine(std::cerr) << "Reply to " << shown(command) << " longer than " << kMaxReplyBytes
                               << " bytes refused.";
        return false;
    }
    reply.assign(buffer.data(), length);
    return true;
}

void WifiManage::sendCommand(const char* command) {
    if (!command) return;
    std::string reply;
    if (!request(command, reply)) {
        ConsoleLine(std::cerr) << "Failed to send command: " << shown(command);
        if (std::strcmp(command, "STATUS") == 0) {
            // Without a status nothing of the last one holds: the link shows as down.
            std::lock_guard<std::mutex> lock(mutex_);
            info_.isConnected = false;
            info_.ipAddress.clear();
            info_.macAddress.clear();
            info_.wifiStatus = 0;
        }
        return;
    }
    parse_reply(command, reply);
}

void WifiManage::parse_reply(const std::string& command, const std::string& reply) {
    std::string rssi_text;
    if (line_value(reply, "RSSI", rssi_text)) {
        const char* number = rssi_text.c_str();
        char* end = nullptr;
        errno = 0;
        const long rssi = std::strtol(number, &end, 10);
        int percent;
        if (end == number || end != number + rssi_text.size() || errno == ERANGE) {
            ConsoleLine(std::cout) << "Invalid RSSI value: " << escaped_text(rssi_text);
            percent = 0;
        } else {
            percent = rssi_percent(rssi);
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            info_.signalStrength = percent;
        }
        ConsoleLine(std::cout) << "RSSI percentage: " << percent << "%";
    }
    if (command != "STATUS") return;

    // Only values of their own form are kept: they go on to the panel.
    std::string ip = line_value(reply, "ip_address");
    if (!util_is_dotted_quad(ip)) ip.clear();
    std::string mac = line_value(reply, "p2p_device_address");
    if (!util_is_mac_address(mac)) mac.clear();
    const int status = getWifiStatus(line_value(reply, "wpa_state"));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        info_.ipAddress = ip;
        info_.macAddress = mac;
        info_.wifiStatus = static_cast<uint8_t>(status);
    }
    if (ip.empty())
        ConsoleLine(std::cerr) << "Failed to extract IP address.";
    else
        ConsoleLine(std::cout) << "IP address: " << ip;
    if (mac.empty())
        ConsoleLine(std::cerr) << "Failed to extract p2p_device_address MAC address.";
    else
        ConsoleLine(std::cout) << "MAC address: " << mac;
    ConsoleLine(std::cout) << "Wifi status: 0x" << std::hex << status << std::dec;
}

bool WifiManage::isConnected() {
    std::string reply;
    // Without a reply the link counts as down, but the address and signal already in the snapshot
    // are kept.
    if (!request("STATUS", reply)) {
        std::lock_guard<std::mutex> lock(mutex_);
        info_.isConnected = false;
        info_.wifiStatus = 0;
        return false;
    }
    const std::string state = line_value(reply, "wpa_state");
    // COMPLETED means that the wireless link is up, not that an address was obtained;
    // connect_attempt tests for the address instead.
    const bool connected = state == "COMPLETED";
    const int status = getWifiStatus(state);
    std::lock_guard<std::mutex> lock(mutex_);
    info_.isConnected = connected;
    info_.wifiStatus = static_cast<uint8_t>(status);
    return connected;
}

void WifiManage::killWlan0Processes() {
    ConsoleLine(std::cout) << "Killing existing wlan0 processes...";
    const board::CommandResult r =
        board::run_shell("ps | grep udhcpc | grep wlan0 | grep -v grep | awk '{print $1}' | xargs kill -9");
    // The outcome is only printed, so callers carry on whether or not a client was ended.
    if (!r.started || r.exit_status != 0) ConsoleLine(std::cerr) << "Failed to kill wlan0 processes.";
}

bool WifiManage::connectToWifi(const std::string& ssid, const std::string& psk) {
    // This mutex is not recursive. monitor_pass already holds it and therefore calls
    // connect_attempt directly; going through here would deadlock.
    std::lock_guard<std::mutex> operation(operation_mutex_);
    return connect_attempt(ssid, psk);
}

bool WifiManage::connect_attempt(const std::string& ssid, const std::string& psk) {
    // manualConnect has checked already, but connectToWifi and the monitor also get here, the
    // latter with stored credentials that may be empty.
    if (!credentials_usable(ssid, psk)) return false;
    // The replies are not examined: only the address obtained below decides.
    sendCommand("RECONNECT");
    // The old networks must go before the new one is added, because the SET_NETWORK and
    // ENABLE_NETWORK commands below address it as id 0.
    sendCommand("REMOVE_NETWORK all");
    sendCommand("ADD_NETWORK");
    sendCommand(("SET_NETWORK 0 ssid " + hex_ssid(ssid)).c_str());
    // The quotes mark the value as a passphrase; credentials_usable has made sure that it holds no
    // quote of its own.
    sendCommand((std::string(kPassphraseCommand) + " \"" + psk + "\"").c_str());
    sendCommand("ENABLE_NETWORK 0");
    sendCommand("SAVE_CONFIG");

    killWlan0Processes();
    ConsoleLine(std::cout) << "Obtaining IP address...";
    // With -q the client exits once it has a lease, and with -n when it gets none, so the command
    // does not stay in the foreground. A failure is only printed, as STATUS decides.
    const board::CommandResult dhcp = board::run_shell("udhcpc -i wlan0 -q -n");
    if (!dhcp.started || dhcp.exit_status != 0) ConsoleLine(std::cerr) << "Failed to run udhcpc (attempt 1)";
    kclock::sleep_for(kDhcpWait);

    std::string reply;
    bool obtained = false;
    if (request("STATUS", reply)) {
        std::string ip = line_value(reply, "ip_address");
        if (!util_is_dotted_quad(ip)) ip.clear();
        obtained = !ip.empty();
        std::lock_guard<std::mutex> lock(mutex_);
        info_.ipAddress = ip;
        if (obtained) info_.isConnected = true;
    }
    if (obtained) {
        // A failed attempt leaves this flag as it was, so a monitor that was reconnecting tries
        // again in its next pass.
        auto_reconnect_.store(true);
        ConsoleLine(std::cout) << "Successfully obtained IP address.";
        return true;
    }
    ConsoleLine(std::cerr) << "Failed to obtain IP address.";
    std::lock_guard<std::mutex> lock(mutex_);
    info_.isConnected = false;
    return false;
}

bool WifiManage::manualConnect(const std::string& ssid, const std::string& psk, int timeout_s) {
    // Refused at once: no attempt could change the outcome.
    if (!credentials_usable(ssid, psk)) return false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Stored before the first attempt, so they remain for the monitor even if this call times
        // out.
        ssid_ = ssid;
        passphrase_ = psk;
    }
    const kclock::time_point started = kclock::steady_now();
    for (;;) {
        // The limit is tested only between attempts: a timeout of 0 returns without trying, and an
        // attempt under way may run past the limit.
        if (kclock::steady_now() - started >= std::chrono::seconds(timeout_s)) return false;
        if (connectToWifi(ssid, psk)) return true;
        kclock::sleep_for(kRetryPause);
    }
}

void WifiManage::manualDisconnect() {
    // Waits for a running attempt or monitor pass to end, so neither can bring the link back
    // halfway through the disconnect.
    std::lock_guard<std::mutex> operation(operation_mutex_);
    sendCommand("DISCONNECT");
    sendCommand("REMOVE_NETWORK all");
    {
        std::lock_guard<std::mutex> lock(mutex_);
        info_ = WifiConnectionInfo{};
    }
    ConsoleLine(std::cout) << "Wi-Fi connection disconnected.";
    killWlan0Processes();
    auto_reconnect_.store(false);
    const board::CommandResult down = board::run_shell("ip link set wlan0 down");
    if (down.started && down.exit_status == 0)
        ConsoleLine(std::cout) << "wlan0 interface has been disabled.";
    else
        ConsoleLine(std::cerr) << "Failed to disable wlan0 interface.";
}

void WifiManage::checkConnectionStatus() {
    // A real wait, cut short when the manager goes: the passes themselves are what tests
    // drive, and a stepped clock must not turn this loop into a busy one.
    std::unique_lock<std::mutex> lock(monitor_mutex_);
    for (;;) {
        // The predicate absorbs spurious wake-ups: the wait yields true only when stopping, and
        // false after a full period.
        if (monitor_wake_.wait_for(lock, kMonitorPeriod, [this] { return stopping_; })) return;
        // The mutex is released during the pass so that the destructor can set stopping_ without
        // waiting for it.
        lock.unlock();
        monitor_pass();
        lock.lock();
    }
}

void WifiManage::monitor_pass() {
    std::lock_guard<std::mutex> operation(operation_mutex_);
    // Tested after taking operation_mutex_, so a disconnect that has just finished is respected.
    if (!auto_reconnect_.load()) return;
    if (!isConnected()) {
        ConsoleLine(std::cerr) << "Router might be offline. Trying to reconnect...";
        std::string ssid, psk;
        {
            // The credentials are copied out because connect_attempt locks mutex_ itself.
            std::lock_guard<std::mutex> lock(mutex_);
            ssid = ssid_;
            psk = passphrase_;
        }
        if (connect_attempt(ssid, psk))
            ConsoleLine(std::cout) << "Reconnected to the Wi-Fi network.";
        else
            ConsoleLine(std::cerr) << "Reconnection failed. Will try again later.";
    }
    // isConnected refreshed only the link state; these two requests fill in the addresses and the
    // signal, also after a failed reconnection.
    sendCommand("STATUS");
    sendCommand("SIGNAL_POLL");
}
