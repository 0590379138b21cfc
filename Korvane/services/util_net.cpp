// Mount and network utilities: USB mount state, default route, hardware address, URLs.
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "base/board.h"
#include "base/console_line.h"
#include "services/util.h"

bool util_get_usb_mount_status(const std::string& mountpoint, const std::string& devname_part) {
    std::ifstream in(board::path("/proc/mounts"));
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string device, mounted_on;
        // A line with fewer than two words is passed over and the search goes on.
        if (!(fields >> device >> mounted_on)) continue;
        // The device is matched by part, the mount point as a whole: "/dev/sda1" on "/mnt/usb" is
        // found with "sda" and "/mnt/usb", but not with "/mnt". An empty devname_part accepts any
        // device under /dev/.
        if (device.compare(0, 5, "/dev/") == 0 && device.find(devname_part) != std::string::npos &&
            mounted_on == mountpoint)
            return true;
    }
    return false;
}

bool util_is_dotted_quad(const std::string& text) {
    int pieces = 0;
    size_t pos = 0;
    // The bound includes the end of the text so that a trailing dot yields one more, empty piece.
    // "1.2.3.4." has pos 8 after its last dot, equal to its size, and is rejected; with < it would
    // pass with four pieces.
    while (pos <= text.size()) {
        const size_t dot = text.find('.', pos);
        const size_t end = dot == std::string::npos ? text.size() : dot;
        const std::string piece = text.substr(pos, end - pos);
        // Three characters at most keep value below 1000, so the sum cannot overflow. Leading
        // zeros are accepted, as in "001".
        if (piece.empty() || piece.size() > 3) return false;
        int value = 0;
        for (char c : piece) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        if (value > 255) return false;
        ++pieces;
        if (dot == std::string::npos) break;
        pos = dot + 1;
    }
    return pieces == 4;
}

bool util_is_mac_address(const std::string& text) {
    if (text.size() != 17) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        // Six pairs and five colons make 17 characters, with the colons at 2, 5, 8, 11 and 14, the
        // positions that leave 2 when divided by 3.
        const bool separator = i % 3 == 2;
        if (separator ? text[i] != ':' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

int util_get_default_net_interface(char* buf, unsigned size) {
    if (!buf || size == 0) {
        ConsoleLine(std::cerr) << "Invalid buffer or size";
        return -1;
    }
    const std::string route = board::path("/proc/net/route");
    FILE* f = std::fopen(route.c_str(), "r");
    if (!f) {
        ConsoleLine(std::cerr) << "Failed to open /proc/net/route: " << errno_text(errno);
        return -1;
    }
    char line[512];
    // The first line holds the column names, so it is read off before the routes.
    if (!std::fgets(line, sizeof line, f)) {
        std::fclose(f);
        ConsoleLine(std::cerr) << "Failed to read header from /proc/net/route";
        return -1;
    }
    while (std::fgets(line, sizeof line, f)) {
        char iface[64];
        unsigned long destination, gateway, mask;
        unsigned flags;
        int refcnt, use, metric, mtu, window, irtt;
        // A line counts only if all eleven fields convert, and destination 0 marks the default
        // route. The first such line wins, whatever its metric. The width 63 leaves room in iface
        // for the NUL.
        if (std::sscanf(line, "%63s %lx %lx %X %d %d %d %lx %d %d %d", iface, &destination, &gateway, &flags, &refcnt,
                        &use, &metric, &mask, &mtu, &window, &irtt) == 11 &&
            destination == 0) {
            std::fclose(f);
            // strncpy adds no NUL when the name fills the space, so the last byte is set by hand.
            // A size of 1 gives an empty string.
            std::strncpy(buf, iface, size - 1);
            buf[size - 1] = '\0';
            return 0;
        }
    }
    std::fclose(f);
    ConsoleLine(std::cerr) << "No default route found";
    return -1;
}

bool util_interface_request(const char* ifname, unsigned long code, ifreq* request) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::perror("socket");
        return false;
    }
    // Cleared before the name is copied: at most IFNAMSIZ - 1 characters follow, so the last byte
    // stays zero and ends the name.
    std::memset(request, 0, sizeof *request);
    std::strncpy(request->ifr_name, ifname, IFNAMSIZ - 1);
    request->ifr_addr.sa_family = AF_INET;
    const bool answered = ::ioctl(fd, code, request) >= 0;
    // Reported before the socket is closed, because close may change errno.
    if (!answered) std::perror("ioctl");
    ::close(fd);
    return answered;
}

int util_get_mac_address(const char* ifname, char* buf) {
    if (!ifname || !buf) return -1;
    ifreq request;
    if (!util_interface_request(ifname, SIOCGIFHWADDR, &request)) return -1;
    // Read as unsigned bytes, since a negative char such as 0xAB would be sign-extended and print
    // as FFFFFFAB. Six pairs, five colons and the NUL fill the 18 bytes exactly.
    const auto* a = reinterpret_cast<const unsigned char*>(request.ifr_hwaddr.sa_data);
    std::snprintf(buf, 18, "%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
    return 0;
}

bool util_split_url(const std::string& url, std::string& host, std::string& port, std::string& path) {
    host.clear();
    port.clear();
    path.clear();
    if (url.empty()) return false;
    // An https address cannot match here, because its 's' stands where this pattern has the colon.
    size_t start = url.find("http://");
    if (start != std::string::npos) {
        start += 7;
    } else {
        start = url.find("https://");
        if (start == std::string::npos) return false;
        start += 8;
    }
    // Searched from start, so the colon of the scheme is not taken for the one before the port.
    const size_t colon = url.find(':', start);
    if (colon == std::string::npos) return false;
    host = url.substr(start, colon - start);
    const size_t slash = url.find('/', colon + 1);
    if (slash == std::string::npos) return false;
    port = url.substr(colon + 1, slash - colon - 1);
    path = url.substr(slash + 1);
    return !host.empty() && !port.empty() && !path.empty();
}
