// wpa_supplicant itself, for the tests that need the real peer of the Wi-Fi manager: the
// daemon runs in a network namespace of its own, made by unshare and gone with the daemon,
// on one end of a veth pair named wlan0 (with an address of the documentation range, so that
// STATUS reports one) and the wired driver; its control socket is
// <root>/var/run/wpa_supplicant/wlan0 and its configuration file lives under root. Nothing
// of the machine's own network or files is touched.
#pragma once

#include <string>

class RealWpaSupplicant {
public:
    // Why the daemon cannot run on this machine (not root, no wpa_supplicant, no network
    // namespaces or veth pairs); empty when it can.
    static const std::string& unavailable();
    // The address wlan0 has in the daemon's namespace.
    static constexpr const char* kAddress = "192.0.2.10";

    explicit RealWpaSupplicant(const std::string& root);
    ~RealWpaSupplicant();  // stops the daemon
    RealWpaSupplicant(const RealWpaSupplicant&) = delete;
    RealWpaSupplicant& operator=(const RealWpaSupplicant&) = delete;

    // Starts the daemon (with the configuration it saved last, if any) and waits until its
    // control socket answers; false when it does not.
    bool start();
    // Ends the daemon and waits for it; its namespace goes with it.
    void stop();
    bool running() const { return pid_ > 0; }

    // The configuration file as the daemon last saved it, and what it printed.
    std::string config() const;
    std::string output() const;

private:
    std::string root_;
    std::string config_path_;
    int pid_ = -1;
};
