#include "services/wifi_manage.h"

#include <wpa_ctrl.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

#include "core/clock.h"
#include "core/console_line.h"
#include "services/board.h"

WifiManage* gWifiManage = nullptr;

namespace {

const char kControlSocket[] = "/var/run/wpa_supplicant/wlan0";
// Where the library binds its end of the connection (its default folder).
const char kClientFolder[] = "/tmp";
const char kPassphraseCommand[] = "SET_NETWORK 0 psk";
constexpr size_t kReplyBuffer = 255;
constexpr std::chrono::seconds kMonitorPeriod{5};
constexpr std::chrono::seconds kDhcpWait{5};
constexpr std::chrono::seconds kRetryPause{5};

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

WifiManage::WifiManage() {
    ctrl_ = wpa_ctrl_open2(board::path(kControlSocket).c_str(), board::path(kClientFolder).c_str());
    if (!ctrl_) ConsoleLine(std::cerr) << "Failed to connect to wpa_supplicant control interface.";
}

WifiManage::~WifiManage() {
    {
        std::lock_guard<std::mutex> lock(monitor_mutex_);
        stopping_ = true;
    }
    monitor_wake_.notify_all();
    if (monitor_.joinable()) monitor_.join();
    if (ctrl_) wpa_ctrl_close(ctrl_);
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

std::string WifiManage::extractValue(const char* reply, const std::string& key) const {
    if (!reply || key.empty()) return std::string();
    const char* found = std::strstr(reply, key.c_str());
    if (!found || found[key.size()] != '=') return std::string();
    const char* value = found + key.size() + 1;
    const char* end = std::strchr(value, '\n');
    return end ? std::string(value, end) : std::string(value);
}

bool WifiManage::request(const std::string& command, std::string& reply) {
    char buffer[kReplyBuffer + 1];
    size_t length = kReplyBuffer;
    int rc;
    {
        std::lock_guard<std::mutex> lock(ctrl_mutex_);
        if (!ctrl_) return false;
        rc = wpa_ctrl_request(ctrl_, command.data(), command.size(), buffer, &length, nullptr);
    }
    if (rc != 0) return false;
    buffer[length] = '\0';
    reply.assign(buffer);  // a reply is text: it ends at its first zero byte
    return true;
}

void WifiManage::sendCommand(const char* command) {
    if (!command) return;
    std::string reply;
    if (!request(command, reply)) {
        // The passphrase command shows only its leading words.
        const bool secret = std::strncmp(command, kPassphraseCommand, sizeof kPassphraseCommand - 1) == 0;
        ConsoleLine(std::cerr) << "Failed to send command: " << (secret ? kPassphraseCommand : command);
        return;
    }
    parse_reply(command, reply);
}

void WifiManage::parse_reply(const std::string& command, const std::string& reply) {
    const size_t rssi_at = reply.find("RSSI=");
    if (rssi_at != std::string::npos) {
        const char* number = reply.c_str() + rssi_at + 5;
        char* end = nullptr;
        const long rssi = std::strtol(number, &end, 10);
        int percent;
        if (end == number || (*end != '\0' && *end != '\n')) {
            ConsoleLine(std::cout) << "Invalid RSSI value: " << number;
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

    const std::string ip = extractValue(reply.c_str(), "ip_address");
    const std::string mac = extractValue(reply.c_str(), "p2p_device_address");
    const int status = getWifiStatus(extractValue(reply.c_str(), "wpa_state"));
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
    if (!request("STATUS", reply)) {
        std::lock_guard<std::mutex> lock(mutex_);
        info_.isConnected = false;
        info_.wifiStatus = 0;
        return false;
    }
    const bool connected = reply.find("wpa_state=COMPLETED") != std::string::npos;
    const int status = getWifiStatus(extractValue(reply.c_str(), "wpa_state"));
    std::lock_guard<std::mutex> lock(mutex_);
    info_.isConnected = connected;
    info_.wifiStatus = static_cast<uint8_t>(status);
    return connected;
}

void WifiManage::killWlan0Processes() {
    ConsoleLine(std::cout) << "Killing existing wlan0 processes...";
    const board::CommandResult r =
        board::run_shell("ps | grep udhcpc | grep wlan0 | grep -v grep | awk '{print $1}' | xargs kill -9");
    if (!r.started || r.exit_status != 0) ConsoleLine(std::cerr) << "Failed to kill wlan0 processes.";
}

bool WifiManage::connectToWifi(const std::string& ssid, const std::string& psk) {
    std::lock_guard<std::mutex> operation(operation_mutex_);
    return connect_attempt(ssid, psk);
}

bool WifiManage::connect_attempt(const std::string& ssid, const std::string& psk) {
    if (ssid.empty() || psk.empty()) {
        ConsoleLine(std::cerr) << "SSID or password is empty. Cannot connect.";
        return false;
    }
    // The replies are not examined: only the address obtained below decides.
    sendCommand("RECONNECT");
    sendCommand("REMOVE_NETWORK all");
    sendCommand("ADD_NETWORK");
    sendCommand(("SET_NETWORK 0 ssid \"" + ssid + "\"").c_str());
    sendCommand((std::string(kPassphraseCommand) + " \"" + psk + "\"").c_str());
    sendCommand("ENABLE_NETWORK 0");
    sendCommand("SAVE_CONFIG");

    killWlan0Processes();
    ConsoleLine(std::cout) << "Obtaining IP address...";
    const board::CommandResult dhcp = board::run_shell("udhcpc -i wlan0 -q -n");
    if (!dhcp.started || dhcp.exit_status != 0) ConsoleLine(std::cerr) << "Failed to run udhcpc (attempt 1)";
    kclock::sleep_for(kDhcpWait);

    std::string reply;
    bool obtained = false;
    if (request("STATUS", reply)) {
        const std::string ip = extractValue(reply.c_str(), "ip_address");
        obtained = !ip.empty();
        std::lock_guard<std::mutex> lock(mutex_);
        info_.ipAddress = ip;
        if (obtained) info_.isConnected = true;
    }
    if (obtained) {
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
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ssid_ = ssid;
        passphrase_ = psk;
    }
    const kclock::time_point started = kclock::steady_now();
    for (;;) {
        if (kclock::steady_now() - started >= std::chrono::seconds(timeout_s)) return false;
        if (connectToWifi(ssid, psk)) return true;
        kclock::sleep_for(kRetryPause);
    }
}

void WifiManage::manualDisconnect() {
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
        if (monitor_wake_.wait_for(lock, kMonitorPeriod, [this] { return stopping_; })) return;
        lock.unlock();
        monitor_pass();
        lock.lock();
    }
}

void WifiManage::monitor_pass() {
    std::lock_guard<std::mutex> operation(operation_mutex_);
    if (!auto_reconnect_.load()) return;
    if (!isConnected()) {
        ConsoleLine(std::cerr) << "Router might be offline. Trying to reconnect...";
        std::string ssid, psk;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ssid = ssid_;
            psk = passphrase_;
        }
        if (connect_attempt(ssid, psk))
            ConsoleLine(std::cout) << "Reconnected to the Wi-Fi network.";
        else
            ConsoleLine(std::cerr) << "Reconnection failed. Will try again later.";
    }
    sendCommand("STATUS");
    sendCommand("SIGNAL_POLL");
}
