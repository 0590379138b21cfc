// The wireless interface wlan0: joins one network through wpa_supplicant's control
// interface, gets an address with udhcpc, keeps the link up from a monitor thread and
// keeps a status snapshot for the display. Console lines go to standard output, failures
// to standard error. The passphrase reaches wpa_supplicant only through the control
// interface; it is never printed, logged or put on a command line.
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
    // Opens the control interface "/var/run/wpa_supplicant/wlan0"; goes on without one
    // when that fails.
    WifiManage();
    // Ends the monitor and closes the control interface.
    ~WifiManage();
    WifiManage(const WifiManage&) = delete;
    WifiManage& operator=(const WifiManage&) = delete;

    // Starts the monitor thread (once); it runs until the manager is destroyed.
    void startMonitoring();
    // Stores the credentials and tries to connect until connected or timeout_s have passed.
    bool manualConnect(const std::string& ssid, const std::string& psk, int timeout_s);
    // Disconnects, clears the snapshot, stops auto-reconnect and takes wlan0 down.
    void manualDisconnect();
    WifiConnectionInfo getConnectionInfo() const;

    // One connection attempt with the given credentials.
    bool connectToWifi(const std::string& ssid, const std::string& psk);
    // Asks STATUS; updates isConnected and wifiStatus.
    bool isConnected();
    // One control request; the reply updates the signal (RSSI=) and, for "STATUS", the
    // address, MAC address and state.
    void sendCommand(const char* command);
    // The value of key in a reply: the first occurrence of key followed by '=', up to the
    // next line end; empty when absent.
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
    // failed or there is no connection. reply is the text received.
    bool request(const std::string& command, std::string& reply);
    void parse_reply(const std::string& command, const std::string& reply);
    // connectToWifi under operation_mutex_ held by the caller.
    bool connect_attempt(const std::string& ssid, const std::string& psk);

    wpa_ctrl* ctrl_ = nullptr;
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
