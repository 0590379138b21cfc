// wpa_supplicant's replies to the Wi-Fi manager, through its control socket: the input is
// what a fake supplicant answers to STATUS and SIGNAL_POLL, and the manager parses it as
// its monitor does (the status refresh, the signal poll and the connection check). The
// connection check must agree with the reply read line by line: connected only when the
// first line whose key is wpa_state says COMPLETED, whatever other lines say.
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "services/wifi_manage.h"
#include "support/fake_wpa_supplicant.h"

namespace {

struct Harness {
    FuzzBoard board;
    FakeWpaSupplicant supplicant{board.dir().path()};
    WifiManage wifi;  // opens the supplicant's socket in the board root
};

// Connected by the reply: its first line keyed wpa_state is exactly wpa_state=COMPLETED.
bool completed(const std::string& reply) {
    static const std::string kKey = "wpa_state";
    for (size_t begin = 0; begin < reply.size();) {
        size_t end = reply.find('\n', begin);
        if (end == std::string::npos) end = reply.size();
        const std::string line = reply.substr(begin, end - begin);
        const size_t equals = line.find('=');
        if (equals != std::string::npos && line.compare(0, equals, kKey) == 0 && equals == kKey.size())
            return line == kKey + "=COMPLETED";
        begin = end + 1;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Harness& h = *new Harness;
    // A datagram that begins with '<' or "IFNAME=" is an event, which the control library
    // passes over while it waits on for the reply: the request would end at its 10 s time-out.
    static const char kIfname[] = "IFNAME=";
    if ((size && data[0] == '<') || (size >= 7 && std::memcmp(data, kIfname, 7) == 0)) return 0;
    // An empty reply would make the fake answer from its model instead.
    const std::string reply = size ? std::string(reinterpret_cast<const char*>(data), size) : std::string("\n");
    h.supplicant.set_status_reply(reply);
    h.supplicant.set_signal_reply(reply);

    h.wifi.sendCommand("STATUS");
    h.wifi.sendCommand("SIGNAL_POLL");
    const bool connected = h.wifi.isConnected();
    // A reply longer than the manager takes is refused whole.
    fuzz_check(connected == (reply.size() <= WifiManage::kMaxReplyBytes && completed(reply)),
               "the connection check disagrees with the reply's wpa_state line");
    h.supplicant.clear_requests();

    const WifiConnectionInfo info = h.wifi.getConnectionInfo();
    fuzz_check(info.signalStrength >= 0 && info.signalStrength <= 100, "signal outside 0..100 %");
    fuzz_check(info.wifiStatus <= 7 && info.wifiStatus != 5, "a state code the display has no text for");
    return 0;
}
