// The wired interface eth0: a static address or DHCP written into the board's network
// configuration from one of two templates, eth0 up or down, the network service
// restarted, and eth0's live address, netmask and default gateway. Console lines go to
// standard output, failures of the child process and of fork to standard error.
#pragma once

#include <string>

class EthManage {
public:
    EthManage();

    // Each returns 1 (true) on success and 0 (false) on failure.

    // Writes the static configuration, brings eth0 up and restarts the network service; the
    // first pass of this mode after start does not restart the service when it left the
    // configuration file as it was (the configuration in force since boot). When bringing
    // eth0 up or restarting the service fails, the configuration file is put back as it was
    // (or removed when there was none), so that the next boot applies what is in force.
    bool eth_set_static_mode(const char* ip, const char* mask, const char* gw);
    // The same from the DHCP template, with its own first-pass flag.
    bool eth_set_dhcp_mode();
    // "ifconfig eth0 down"; fails when no shell could be started or the command failed.
    bool disableNetwork();
    // "ifconfig eth0 up"; fails when no shell could be started or the command failed.
    bool enableNetwork();
    // Runs "/etc/init.d/S40network restart" in a child and waits; true on exit status 0.
    bool restartNetwork();
    // eth0's address, netmask and default gateway as dotted quads into three 16-byte buffers.
    bool get_eth0_info(char* ip, char* mask, char* gw);

    // Checks the three texts, fills the static template's "#ip#", "#mask#" and "#gw#" and
    // writes the configuration file.
    bool eth_static_config(const std::string& ip, const std::string& mask, const std::string& gw);
    // Copies the DHCP template to the configuration file.
    bool eth_dhcp_config();

    // A dotted quad: four pieces of one to three decimal digits, each 0..255, nothing else.
    static bool isValidIP(const std::string& text);
    static bool isValidMask(const std::string& text) { return isValidIP(text); }
    static bool isValidGateway(const std::string& text) { return isValidIP(text); }

    // Resets both first-pass flags, as at program start.
    static void reset_first_pass_flags();

private:
    bool set_mode(bool configured, bool& first_pass, const char* label);
    bool write_config(const std::string& text);
    // Writes text whole to a temporary file beside target and renames it over target.
    static bool replace_file(const std::string& target, const std::string& text);
    // Puts back the configuration file that the last write_config replaced.
    void restore_config();
    bool run_ifconfig(const char* state);

    std::string static_template_;
    std::string dhcp_template_;
    std::string target_dir_;
    bool config_changed_ = false;  // the last configuration written differed from the file
    bool had_config_ = false;      // there was a file before it
    std::string previous_config_;  // and this was its content
};

// The address, netmask and default gateway of interface ifname, as get_eth0_info reads
// them for eth0 (the interface's own ioctls, then the default route of /proc/net/route).
bool read_interface_ipv4(const char* ifname, char* ip, char* mask, char* gw);

// The controller's instance, used by the process thread for the network requests.
extern EthManage* gEthManage;
