// The LTE modem's replies to the AT command cycle, parsed by the manager's reply parser for
// the command they answer. The input is a sequence of replies, each a command byte (its
// position in the cycle: ATI, AT+CGSN, AT+QCCID, AT+CSQ, AT+CGREG?) and the reply's text up
// to a zero byte; the text goes to the parser line by line as the modem sends it. A manager
// without a port or threads is made for each input: its command writes wait on an I/O
// context that never runs and go with it.
#include <string>

#include "fuzz_support.h"
#include "services/lte_manage.h"

namespace {

constexpr unsigned kCycleCommands = 5;
constexpr unsigned char kQccid = 2;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static StepClock clock;
    LTEManage lte;
    FuzzReader in(data, size);
    while (!in.empty()) {
        const auto command = static_cast<unsigned char>(in.byte() % kCycleCommands);
        const std::string reply = in.until(0);
        lte.sendNextCommand(command);
        for (size_t begin = 0; begin < reply.size();) {
            size_t end = reply.find('\n', begin);
            if (end == std::string::npos) end = reply.size();
            const std::string line = trim(reply.substr(begin, end - begin));
            begin = end + 1;
            if (line.empty()) continue;
            lte.processResponseLine(line);
            if (command == kQccid) lte.handleQCCIDError(line);
        }
    }
    const LteInfo info = lte.getResults();
    fuzz_check(info.signalStrength >= 0 && info.signalStrength <= 100, "signal outside 0..100 %");
    fuzz_check(info.isRegistered == (info.registrationStatus == 1), "registered flag disagrees with the state");
    return 0;
}
