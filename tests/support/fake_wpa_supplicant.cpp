/*
 * Serves control requests on a thread of its own. serve() polls the datagram socket together with
 * a wake pipe and hands each datagram to reply_for(), which records it, reads or changes the model
 * under mutex_, and returns the text sent back to the client's address. The setters called by a
 * test change the same model under the same lock, so a change shows in the next reply. The
 * destructor ends the thread through the pipe before it closes the descriptors.
 */
#include "support/fake_wpa_supplicant.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

FakeWpaSupplicant::FakeWpaSupplicant(const std::string& root) {
    namespace fs = std::filesystem;
    fs::create_directories(root + "/var/run/wpa_supplicant");
    fs::create_directories(root + "/tmp");
    socket_path_ = root + "/var/run/wpa_supplicant/wlan0";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The comparison is >= because strcpy also writes the terminator: with Linux's 108-byte
    // sun_path, the longest path accepted has 107 characters.
    if (socket_path_.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long");
    std::strcpy(address.sun_path, socket_path_.c_str());
    // Datagrams keep message boundaries, so one recvfrom() yields one whole request and no framing
    // is needed.
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::pipe2(wake_, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("fake wpa_supplicant: ") + std::strerror(errno));
    // Started last, since serve() reads fd_ and wake_ without a lock and needs both ready.
    thread_ = std::thread(&FakeWpaSupplicant::serve, this);
}

FakeWpaSupplicant::~FakeWpaSupplicant() {
    const char stop = 'x';
    // Tried again when a signal interrupts it: serve() polls without a time-out, so join() would
    // not return if this byte were lost.
    while (::write(wake_[1], &stop, 1) < 0 && errno == EINTR) {
    }
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
    ::unlink(socket_path_.c_str());
}

void FakeWpaSupplicant::set_access_point(const std::string& ssid, const std::string& psk, const std::string& ip) {
    std::lock_guard<std::mutex> lock(mutex_);
    ap_ssid_ = ssid;
    ap_psk_ = psk;
    ap_ip_ = ip;
}

void FakeWpaSupplicant::set_in_range(bool in_range) {
    std::lock_guard<std::mutex> lock(mutex_);
    in_range_ = in_range;
}

void FakeWpaSupplicant::forget_networks() {
    std::lock_guard<std::mutex> lock(mutex_);
    forget();
}

void FakeWpaSupplicant::set_status_reply(const std::string& reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    status_reply_ = reply;
}

void FakeWpaSupplicant::set_signal_reply(const std::string& reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    signal_reply_ = reply;
}

std::vector<std::string> FakeWpaSupplicant::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

size_t FakeWpaSupplicant::count(const std::string& request) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Whole requests are compared, so counting "SET_NETWORK" does not find "SET_NETWORK 0 ssid
    // ...".
    return static_cast<size_t>(std::count(requests_.begin(), requests_.end(), request));
}

void FakeWpaSupplicant::clear_requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
}

void FakeWpaSupplicant::serve() {
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // The guard is told the thread is idle just before poll(), where it holds no lock and has
        // no reply half done; busy() follows before a request is touched.
        fork_guard_.idle();
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        // The pipe is looked at before the socket, so a stop wins over a waiting request. Its byte
        // is left unread because the thread ends here.
        if (ready < 0 || fds[1].revents) return;
        fork_guard_.busy();
        if (!(fds[0].revents & POLLIN)) continue;
        char buf[4096];
        sockaddr_un from{};
        // Set anew on each round, as recvfrom() overwrites it with the length of the sender's
        // address.
        socklen_t from_len = sizeof from;
        const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
        if (n < 0) continue;
        const std::string reply = reply_for(std::string(buf, static_cast<size_t>(n)));
        ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), from_len);
    }
}

namespace {

// A SET_NETWORK value as the supplicant reads it: a quoted text, or hex digits for any bytes.
bool network_value(const std::string& raw, std::string& value) {
    // The text "Lab" in quotes and the bare digits 4c6162 both give Lab. Two quotes alone give an
    // empty value, while a single quote character falls through to the hex branch and is refused
    // for its odd length.
    if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
        value = raw.substr(1, raw.size() - 2);
        return true;
    }
    if (raw.empty() || raw.size() % 2 != 0) return false;
    value.clear();
    for (size_t i = 0; i < raw.size(); i += 2) {
        const std::string pair = raw.substr(i, 2);
        // Both characters are checked first because stoi() would accept a pair such as "+4" and
        // throw on "zz". The casts matter too: isxdigit() is undefined for negative char values.
        if (!std::isxdigit(static_cast<unsigned char>(pair[0])) || !std::isxdigit(static_cast<unsigned char>(pair[1])))
            return false;
        value += static_cast<char>(std::stoi(pair, nullptr, 16));
    }
    return true;
}

// A network name as STATUS shows it: printable ASCII as it is, a double quote and a
// backslash after a backslash, every other byte as \xNN.
std::string shown_ssid(const std::string& ssid) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (const char c : ssid) {
        // Unsigned, so that bytes from 0x80 up give valid table indexes below: 0xC3 is shown as
        // \xc3, from indexes 12 and 3.
        const auto b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (b >= 0x20 && b < 0x7F) {
            out += c;
        } else {
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        }
    }
    return out;
}

}  // namespace

void FakeWpaSupplicant::forget() {
    // disconnected_ is left alone: only ENABLE_NETWORK and RECONNECT clear it.
    network_added_ = enabled_ = false;
    ssid_.clear();
    psk_.clear();
}

std::string FakeWpaSupplicant::status_text() const {
    // ssid_ is stored decoded but psk_ exactly as sent, which is why the passphrase is compared
    // with quotes around it. The check for an empty ap_ssid_ keeps a model without an access point
    // from counting as joined when ssid_ is empty too.
    const bool joined = enabled_ && !disconnected_ && in_range_ && !ap_ssid_.empty() && ssid_ == ap_ssid_ &&
                        psk_ == "\"" + ap_psk_ + "\"";
    // The fields of a station's STATUS, in the supplicant's order.
    std::string text = "bssid=02:00:00:00:01:00\nfreq=2437\n";
    if (joined)
        text += "ssid=" + shown_ssid(ap_ssid_) +
                "\nid=0\nmode=station\nwifi_generation=4\npairwise_cipher=CCMP\ngroup_cipher=CCMP\n"
                "key_mgmt=WPA2-PSK\n";
    text += std::string("wpa_state=") + (disconnected_ ? "DISCONNECTED" : joined ? "COMPLETED" : "SCANNING") + "\n";
    if (joined) text += "ip_address=" + ap_ip_ + "\n";
    text +=
        "p2p_device_address=02:11:22:33:44:55\naddress=02:11:22:33:44:55\n"
        "uuid=5b1e2c4a-8d3f-5e6a-9b7c-0d1e2f3a4b5c\nieee80211ac=1\n";
    return text;
}

std::string FakeWpaSupplicant::reply_for(const std::string& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded before it is judged, so requests answered with FAIL appear in requests() as well.
    requests_.push_back(request);
    auto starts = [&request](const char* prefix) { return request.compare(0, std::strlen(prefix), prefix) == 0; };
    if (request == "PING") return "PONG\n";
    // status_text() takes no lock itself and relies on the one held here.
    if (request == "STATUS") return status_reply_.empty() ? status_text() : status_reply_;
    if (request == "SIGNAL_POLL")
        return signal_reply_.empty() ? "RSSI=-58\nLINKSPEED=72\nNOISE=9999\nFREQUENCY=2437\n" : signal_reply_;
    if (request == "ADD_NETWORK") {
        // The model has a single network with id 0, so adding again returns the same id and keeps
        // the stored values.
        network_added_ = true;
        return "0\n";
    }
    if (request == "REMOVE_NETWORK all") {
        forget();
        return "OK\n";
    }
    // The prefix is 19 characters long, and 18 for psk below, so substr() starts at the value.
    // Before ADD_NETWORK these requests fall through to the final FAIL.
    if (starts("SET_NETWORK 0 ssid ") && network_added_) {
        if (!network_value(request.substr(19), ssid_)) return "FAIL\n";
        return "OK\n";
    }
    if (starts("SET_NETWORK 0 psk ") && network_added_) {
        psk_ = request.substr(18);
        return "OK\n";
    }
    if (request == "ENABLE_NETWORK 0" && network_added_) {
        enabled_ = true;
        // Enabling also undoes an earlier DISCONNECT, so the network can join without a RECONNECT.
        disconnected_ = false;
        return "OK\n";
    }
    if (request == "DISCONNECT") {
        disconnected_ = true;
        return "OK\n";
    }
    if (request == "RECONNECT") {
        disconnected_ = false;
        return "OK\n";
    }
    if (request == "SAVE_CONFIG" || request == "SCAN") return "OK\n";
    return "FAIL\n";
}
