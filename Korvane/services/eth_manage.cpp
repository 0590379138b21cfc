/*
 * Rewrites the network configuration file for a static address or DHCP, applies it to eth0, and
 * reads an interface's live IPv4 settings. A mode change replaces the file while remembering its
 * old content, brings eth0 up and then restarts the service where needed; a failure in either of
 * the last two steps puts the old content back. The remembered content belongs to the object and
 * covers one write, while the first-pass flags are shared by all objects, so mode changes must
 * come one at a time.
 */
#include "services/eth_manage.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "base/board.h"
#include "base/console_line.h"
#include "services/util.h"

EthManage* gEthManage = nullptr;

namespace {

const char kConfigName[] = "interfaces";
const char kServiceScript[] = "/etc/init.d/S40network";

// Set at program start, each cleared by the first pass of its mode. A first pass that leaves
// the configuration file as it was (the start-up replay of the stored network state, which
// the board's network service applied at boot) brings eth0 up without restarting the
// service; every pass that changes the file restarts it, so that the change takes effect.
bool g_static_first_pass = true;
bool g_dhcp_first_pass = true;

// An empty file gives an empty text and still counts as read. Binary mode keeps the bytes as they
// are, which the comparison in write_config relies on.
bool read_whole(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    return true;
}

// The placeholder must not be empty, since find would then match at every position and the loop
// would not end.
void replace_all(std::string& text, const std::string& placeholder, const std::string& value) {
    size_t pos = 0;
    while ((pos = text.find(placeholder, pos)) != std::string::npos) {
        text.replace(pos, placeholder.size(), value);
        pos += value.size();  // never expand an inserted value again
    }
}

// The buffer needs INET_ADDRSTRLEN bytes, which is 16: up to 15 characters and the terminator.
bool dotted_quad(const sockaddr& address, char* out) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
    return ::inet_ntop(AF_INET, &in->sin_addr, out, INET_ADDRSTRLEN) != nullptr;
}

}  // namespace

// The directory ends in a slash because the file name is appended to it directly.
EthManage::EthManage()
    : static_template_("/opt/config/network/network_interfaces_static.tpl"),
      dhcp_template_("/opt/config/network/network_interfaces_dhcp.tpl"),
      target_dir_("/opt/config/network/") {}

void EthManage::reset_first_pass_flags() {
    g_static_first_pass = true;
    g_dhcp_first_pass = true;
}

bool EthManage::isValidIP(const std::string& text) {
    // Only digits and dots: the text ends up in the network configuration that the
    // network service acts on, where a blank or a line end would add to it.
    return util_is_dotted_quad(text);
}

bool EthManage::write_config(const std::string& text) {
    namespace fs = std::filesystem;
    const std::string dir = board::path(target_dir_);
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        fs::create_directories(dir, ec);
        if (ec) {
            ConsoleLine(std::cout) << "Failed to create target directory.";
            return false;
        }
        fs::permissions(dir, fs::perms(0755), ec);
    }
    const std::string target = dir + kConfigName;
    std::string old_text;
    // The old content has to be read before the file is replaced, as restore_config has no other
    // copy. A missing file counts as changed, even when the new text is empty.
    had_config_ = read_whole(target, old_text);
    previous_config_ = had_config_ ? old_text : std::string();
    config_changed_ = !had_config_ || old_text != text;
    if (!replace_file(target, text)) {
        ConsoleLine(std::cout) << "Failed to open target file.";
        return false;
    }
    return true;
}

bool EthManage::replace_file(const std::string& target, const std::string& text) {
    // Whole to a temporary file beside the old one, then renamed over it: a power cut
    // leaves the old configuration or the new one.
    const std::string temporary = target + ".tmp";
    FILE* out = std::fopen(temporary.c_str(), "wb");
    if (!out) return false;
    // fflush hands the buffered text to the kernel and fsync pushes it to the disk, both before
    // the rename. Otherwise the new name could reach the disk ahead of its content, and a power
    // cut could leave an empty file.
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0 &&
                         ::fsync(fileno(out)) == 0;
    // The stream is closed even after a failed write, so the handle is not leaked, and an error
    // reported at closing also stops the rename.
    const bool closed = std::fclose(out) == 0;
    if (!written || !closed || std::rename(temporary.c_str(), target.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

void EthManage::restore_config() {
    if (!config_changed_) return;  // the file holds what it held before
    const std::string target = board::path(target_dir_) + kConfigName;
    // Without an earlier file, going back means removing the new one.
    const bool restored = had_config_ ? replace_file(target, previous_config_) : std::remove(target.c_str()) == 0;
    // After a failed restore the flag stays set, so another call can try again; after a success a
    // second call does nothing.
    config_changed_ = !restored;
    if (restored)
        ConsoleLine(std::cout) << "Configuration file put back as it was.";
    else
        ConsoleLine(std::cerr) << "Failed to put the configuration file back.";
}

bool EthManage::eth_static_config(const std::string& ip, const std::string& mask, const std::string& gw) {
    // The texts are checked before any file is touched, so a refused request leaves the
    // configuration and the remembered content as they were.
    if (!isValidIP(ip) || !isValidMask(mask) || !isValidGateway(gw)) {
        ConsoleLine(std::cout) << "Invalid IP, mask or gateway.";
        return false;
    }
    std::string text;
    if (!read_whole(board::path(static_template_), text)) {
        ConsoleLine(std::cout) << "Failed to open template file.";
        return false;
    }
    // The values hold only digits and dots, so none can bring in a placeholder that a later call
    // would expand.
    replace_all(text, "#ip#", ip);
    replace_all(text, "#mask#", mask);
    replace_all(text, "#gw#", gw);
    if (!write_config(text)) return false;
    ConsoleLine(std::cout) << "File modified and copied successfully.";
    return true;
}

bool EthManage::eth_dhcp_config() {
    std::string text;
    if (!read_whole(board::path(dhcp_template_), text)) {
        ConsoleLine(std::cout) << "Failed to open template file.";
        return false;
    }
    if (!write_config(text)) return false;
    ConsoleLine(std::cout) << "Template file copied to target successfully.";
    return true;
}

// The common end of both modes; first_pass refers to the flag of the calling mode, so clearing it
// leaves the other mode's flag alone.
bool EthManage::set_mode(bool configured, bool& first_pass, const char* label) {
    if (!configured) {
        ConsoleLine(std::cout) << "...... " << label << " Modify  Other Fail......";
        return false;
    }
    if (!enableNetwork()) {
        ConsoleLine(std::cout) << "...... " << label << " Enable Fail......";
        restore_config();
        return false;
    }
    // The flag is read before it is cleared, and a failed enableNetwork returns before this point,
    // so the next try still counts as the first pass. Later passes restart the service even when
    // the text is the same.
    const bool unchanged_since_start = first_pass && !config_changed_;
    first_pass = false;
    if (unchanged_since_start) {
        ConsoleLine(std::cout) << "...... " << label << " First up ......";
        return true;
    }
    if (restartNetwork()) {
        ConsoleLine(std::cout) << "...... " << label << " Change Success......";
        return true;
    }
    ConsoleLine(std::cout) << "...... " << label << " Change Fail......";
    // Only the file goes back here; the service is not restarted a second time.
    restore_config();
    return false;
}

bool EthManage::eth_set_static_mode(const char* ip, const char* mask, const char* gw) {
    // The null checks come first because building a std::string from a null pointer is undefined.
    const bool configured = ip && mask && gw && eth_static_config(ip, mask, gw);
    return set_mode(configured, g_static_first_pass, "ETH IP");
}

bool EthManage::eth_set_dhcp_mode() { return set_mode(eth_dhcp_config(), g_dhcp_first_pass, "ETH IP DHCP"); }

bool EthManage::enableNetwork() { return run_ifconfig("up"); }

bool EthManage::disableNetwork() { return run_ifconfig("down"); }

// The state goes into the shell command as it is; the two callers pass the literals "up" and
// "down".
bool EthManage::run_ifconfig(const char* state) {
    // A command that did not start and one that exited with a failure status both fail.
    const std::string command = std::string("ifconfig eth0 ") + state;
    const board::CommandResult r = board::run_shell(command);
    if (!r.started || r.exit_status != 0) {
        ConsoleLine(std::cout) << "Failed to execute '" << command << "' command.";
        return false;
    }
    ConsoleLine(std::cout) << "'" << command << "' command executed successfully.";
    return true;
}

bool EthManage::restartNetwork() {
    const board::CommandResult started = board::run_program(
        {kServiceScript, "restart"}, false, "FORK success, PID=0 ...................................\n");
    if (!started.started) {
        ConsoleLine(std::cerr) << "fork failed!";
        return false;
    }
    board::CommandResult ended = started;
    // With a positive pid the result of waiting replaces that of starting, so the exit status
    // judged below is the script's own. Otherwise the result of run_program is judged directly.
    if (started.pid > 0) {
        ConsoleLine(std::cout) << "FORK success, PID=" << started.pid << " ...................................";
        ConsoleLine(std::cout) << "等待子进程结束, PID = " << started.pid;
        ended = board::wait_program(started.pid);
        ConsoleLine(std::cout) << "子进程已经结束, PID = " << started.pid;
    }
    return ended.started && ended.exit_status == 0;
}

bool EthManage::get_eth0_info(char* ip, char* mask, char* gw) { return read_interface_ipv4("eth0", ip, mask, gw); }

// The outputs are filled step by step, so false does not mean that they are untouched: an
// interface without a default route gets its address and netmask, then fails on the gateway.
bool read_interface_ipv4(const char* ifname, char* ip, char* mask, char* gw) {
    if (!ifname || !ip || !mask || !gw) {
        ConsoleLine(std::cout) << "无效的输入指针";
        return false;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        ConsoleLine(std::cout) << "socket创建失败: " << errno_text(errno);
        return false;
    }
    ifreq request;
    std::memset(&request, 0, sizeof request);
    // The structure was zeroed and at most IFNAMSIZ - 1 characters are copied, so the name stays
    // terminated; a longer one is cut.
    std::strncpy(request.ifr_name, ifname, IFNAMSIZ - 1);
    request.ifr_addr.sa_family = AF_INET;
    if (::ioctl(fd, SIOCGIFADDR, &request) < 0) {
        ConsoleLine(std::cout) << "获取IP地址失败: " << errno_text(errno);
        ::close(fd);
        return false;
    }
    dotted_quad(request.ifr_addr, ip);
    // The same request serves again: the first ioctl overwrote the address part, while the
    // interface name is a separate field and still holds.
    if (::ioctl(fd, SIOCGIFNETMASK, &request) < 0) {
        ConsoleLine(std::cout) << "获取子网掩码失败: " << errno_text(errno);
        ::close(fd);
        return false;
    }
    dotted_quad(request.ifr_netmask, mask);
    ::close(fd);

    std::ifstream route(board::path("/proc/net/route"));
    if (!route) {
        ConsoleLine(std::cout) << "打开路由文件失败: " << errno_text(errno);
        return false;
    }
    std::string line;
    // The first line of the route table holds the column titles and is dropped.
    if (!std::getline(route, line)) {
        ConsoleLine(std::cout) << "读取路由文件失败";
        return false;
    }
    while (std::getline(route, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway, flags;
        if (!(fields >> name >> destination >> gateway >> flags)) continue;
        // An all-zero destination marks the default route. The first such row for this interface
        // with a readable gateway is used.
        if (name != ifname || destination != "00000000") continue;
        // The hexadecimal field is the address as the kernel holds it, in network order.
        char* end = nullptr;
        const unsigned long value = std::strtoul(gateway.c_str(), &end, 16);
        // A field with no hexadecimal digits, or with other characters after them, is skipped.
        if (end == gateway.c_str() || *end != '\0') continue;
        in_addr address;
        // s_addr is in network order too, so the number is stored without a byte swap; swapping
        // would reverse the four pieces of the gateway.
        address.s_addr = static_cast<in_addr_t>(value);
        ::inet_ntop(AF_INET, &address, gw, INET_ADDRSTRLEN);
        return true;
    }
    ConsoleLine(std::cout) << "未找到" << ifname << "的网关信息";
    return false;
}
