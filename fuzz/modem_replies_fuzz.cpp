// The LTE modem's replies to the AT command cycle, taken as the serial port delivers them:
// the manager cuts the bytes into lines (over-long ones dropped) and parses each line for the
// command in flight. The input is a sequence of replies, each a command byte (its position
// in the cycle: ATI, AT+CGSN, AT+QCCID, AT+CSQ, AT+CGREG?; with its top bit set the modem
// sends no echo of its own), a byte that says where the reply is split between two reads,
// and the reply's bytes up to a zero byte. A manager without a port or threads is made for each
// input: its command writes wait on an I/O context that never runs and go with it.
#include <algorithm>
#include <string>

#include "fuzz_support.h"
#include "services/lte_manage.h"

namespace {

const char* const kCycle[] = {"ATI", "AT+CGSN", "AT+QCCID", "AT+CSQ", "AT+CGREG?"};
constexpr unsigned kCycleCommands = sizeof kCycle / sizeof kCycle[0];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static StepClock clock;
    LTEManage lte;
    FuzzReader in(data, size);
    while (!in.empty()) {
        const uint8_t head = in.byte();
        const auto command = static_cast<unsigned char>((head & 0x7F) % kCycleCommands);
        const size_t split = in.empty() ? 0 : in.byte();
        const std::string echo = head & 0x80 ? std::string() : std::string(kCycle[command]) + "\r\r\n";
        const std::string reply = echo + in.until(0);
        lte.sendNextCommand(command);
        const size_t first = std::min(split, reply.size());
        if (lte.receiveBytes(reply.data(), first)) lte.receiveBytes(reply.data() + first, reply.size() - first);
    }
    const LteInfo info = lte.getResults();
    fuzz_check(info.signalStrength >= 0 && info.signalStrength <= 100, "signal outside 0..100 %");
    fuzz_check(info.isRegistered == (info.registrationStatus == 1), "registered flag disagrees with the state");
    fuzz_check(info.version.size() <= 1024 && info.imei.size() <= 1024 && info.iccid.size() <= 1024,
               "a stored field longer than a reply line may be");
    return 0;
}
