// wpa_supplicant's control interface for tests: a unix datagram server at
// <root>/var/run/wpa_supplicant/wlan0 that answers the requests of the Wi-Fi manager from
// a small model of one access point. It records every request it receives.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fork_guard.h"

class FakeWpaSupplicant {
public:
    // Binds the socket under root (creating the folders, and root/tmp for the client side).
    explicit FakeWpaSupplicant(const std::string& root);
    ~FakeWpaSupplicant();
    FakeWpaSupplicant(const FakeWpaSupplicant&) = delete;
    FakeWpaSupplicant& operator=(const FakeWpaSupplicant&) = delete;

    // The network in range: joining it with this name and passphrase completes, and STATUS
    // then reports the address.
    void set_access_point(const std::string& ssid, const std::string& psk, const std::string& ip);
    // An access point that goes away: STATUS falls back to SCANNING without an address.
    void set_in_range(bool in_range);
    // As after a restart of the daemon: no network configured.
    void forget_networks();
    // Fixed replies instead of the model's (empty: the model answers).
    void set_status_reply(const std::string& reply);
    void set_signal_reply(const std::string& reply);

    std::vector<std::string> requests() const;
    size_t count(const std::string& request) const;
    void clear_requests();

private:
    void serve();
    std::string reply_for(const std::string& request);
    std::string status_text() const;
    void forget();  // with mutex_ held

    std::string socket_path_;
    int fd_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    ForkGuard fork_guard_;  // the serving thread stands still while the test process forks

    mutable std::mutex mutex_;  // guards everything below
    std::string ap_ssid_, ap_psk_, ap_ip_;
    bool in_range_ = true;
    bool network_added_ = false;
    bool enabled_ = false;
    bool disconnected_ = false;
    std::string ssid_, psk_;
    std::string status_reply_, signal_reply_;
    std::vector<std::string> requests_;
};
