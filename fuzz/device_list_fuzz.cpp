// The host's device list as Device_Init reads it when the controller is built: each device's
// model and data id and its extra_para JSON text. The input is a sequence of devices, each a
// model byte, a data-id byte and the parameter text up to a zero byte. A controller is built
// for each input, as the host's create does, on a journalling device-I/O object.
#include <string>

#include "charging/charger_base.h"
#include "fuzz_support.h"
#include "support/korvane_fixture.h"

namespace {

// The models of the cabinet, the factory's refusals and one foreign device.
const char* const kModels[] = {"wmbkd",       "wmbvolcur",        "wmbcharger2", "wmbchargeryfy",
                               "wmbcharger3", "wmbchargerfsbfbi", "wmbcharge",   "wmbdsg"};
constexpr size_t kModelCount = sizeof kModels / sizeof kModels[0];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static StepClock clock;
    static FuzzBoard board;
    FuzzReader in(data, size);
    DeviceList list;
    while (!in.empty()) {
        const char* model = kModels[in.byte() % kModelCount];
        const uint32_t data_id = in.byte();
        list.add(data_id, "dev", model, in.until(0));
    }

    KorvaneFixture f(list);
    const Korvane& k = *f.korvane;
    for (int c = 0; c < kChannelCount; ++c) {
        fuzz_check(k.chg_num(c) <= kModulesPerChannel, "more modules than a channel holds");
        fuzz_check(k.chg_num(c) == 0 || k.charger(c) != nullptr, "a channel with modules but no driver");
    }
    return 0;
}
