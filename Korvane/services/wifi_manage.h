// The wireless interface wlan0: joins one network through wpa_supplicant's control
// interface, gets an address with udhcpc, keeps the link up from a monitor thread and
// keeps a status snapshot for the display. Console lines go to standard output, failures
// to standard error. The passphrase reaches wpa_supplicant only through the control
// interface; it is never printed, logged or put on a command line. The network name goes
// in hex and the passphrase only when it cannot end its quotes, so that neither can add to
// the supplicant's configuration; replies are read whole and taken line by line.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

struct wpa_ctrl;

struct WifiConnectionInfo {
    bool isConnected = false;
    std::string ipAddress;       // "ip_address" of the last parsed STATUS reply
    int32_t signalStrength = 0;  // percent 0..100 from the last SIGNAL_POLL reply
    std::string macAddress;      // "p2p_device_address" of the last parsed STATUS reply
    uint8_t wifiStatus = 0;      // state code of "wpa_state"
};

class WifiManage {
public:
    // Why a passphrase cannot be sent: WPA takes 8 to 63 characters, and a control character
    // or a double quote would end the quoted value early.
    enum class PassphraseProblem { none, empty, length, character };
    static PassphraseProblem passphrase_problem(const std::string& psk);
    // The longest network name, in bytes.
    static constexpr size_t kMaxSsidBytes = 32;
    // The longest reply of the control interface, in bytes (the supplicant's own limit).
    static constexpr size_t kMaxReplyBytes = 4096;

    // Opens the control interface "/var/run/wpa_supplicant/wlan0"; goes on without one
    // when that fails.
    WifiManage();
    // Ends the monitor and closes the control interface.
    ~WifiManage();
    WifiManage(const WifiManage&) = delete;
    WifiManage& operator=(const WifiManage&) = delete;

    // Starts the monitor thread (once); it runs until the manager is destroyed.
    void startMonitoring();
    // Stores the credentials and tries to connect until connected or timeout_s have passed;
    // credentials that cannot be sent are refused at once and not stored.
    bool manualConnect(const std::string& ssid, const std::string& psk, int timeout_s);
    // Disconnects, clears the snapshot, stops auto-reconnect and takes wlan0 down.
    void manualDisconnect();
    WifiConnectionInfo getConnectionInfo() const;

    // One connection attempt with the given credentials.
    bool connectToWifi(const std::string& ssid, const std::string& psk);
    // Asks STATUS; updates isConnected and wifiStatus.
    bool isConnected();
    // One control request; the reply updates the signal (its RSSI line) and, for "STATUS",
    // the address, MAC address and state.
    void sendCommand(const char* command);
    // The value of key in a reply of "key=value" lines: the rest of the first line whose key
    // is exactly key; empty when there is none.
    std::string extractValue(const char* reply, const std::string& key) const;
    // The state code of a wpa_state value (0 for anything unknown).
    int getWifiStatus(const std::string& state) const;
    // Ends wlan0's DHCP client processes.
    void killWlan0Processes();
    // The monitor loop: a pass every 5 s until the manager is destroyed.
    void checkConnectionStatus();
    // One pass of the monitor after its 5 s sleep.
    void monitor_pass();

    bool auto_reconnect() const { return auto_reconnect_.load(); }

    // Signal in percent of an RSSI in dBm: 100 from -30 up, 0 below -99.
    static int rssi_percent(long rssi);

private:
    // One request on the control connection, serialised with every other; false when it
    // failed, there is no connection or the reply is longer than the interface's limit.
    // reply is every byte received. A missing connection is opened first, a failed one is
    // closed (and so opened again by the next request), and a request that reached no daemon
    // (one that restarted meanwhile) is sent once more over a new connection.
    bool request(const std::string& command, std::string& reply);
    // With ctrl_mutex_ held.
    bool open_control();
    void close_control();
    void parse_reply(const std::string& command, const std::string& reply);
    // Whether the credentials can be sent; prints why not.
    static bool credentials_usable(const std::string& ssid, const std::string& psk);
    // connectToWifi under operation_mutex_ held by the caller.
    bool connect_attempt(const std::string& ssid, const std::string& psk);

    wpa_ctrl* ctrl_ = nullptr;  // guarded by ctrl_mutex_
    WifiConnectionInfo info_;
    std::atomic<bool> auto_reconnect_{false};
    std::string ssid_;
    std::string passphrase_;
    // Lock order: operation_mutex_, then ctrl_mutex_ or mutex_ (never both of these).
    std::mutex operation_mutex_;  // one connect attempt, disconnect or monitor pass at a time
    std::mutex ctrl_mutex_;       // one request on the control connection at a time
    mutable std::mutex mutex_;    // guards info_, ssid_ and passphrase_

    std::thread monitor_;
    std::mutex monitor_mutex_;  // guards stopping_ for the monitor's wait
    std::condition_variable monitor_wake_;
    bool stopping_ = false;
};

// The controller's instance, created with its monitor running.
extern WifiManage* gWifiManage;
