// Uses the host library's ABI as a host application does: the time function, a controller
// on the base class, and the installed plug-in's entries looked up by name.
#include <dlfcn.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <cstdio>

#include "qtx/QTX3rdController.h"

namespace {

// Answers 0 to each command and ignores its arguments, so a controller can be built and called
// with no hardware behind it.
struct NoDevices : QTXDeviceIoControl {
    int SendCommand(unsigned int, int, std::string, int) override { return 0; }
    int QueryDevice(unsigned int, std::string&) override { return 0; }
    int ResetDevice(unsigned int) override { return 0; }
    int LockDevice(unsigned int, int) override { return 0; }
    int ReportEvent(unsigned int, const std::string&, const std::string&) override { return 0; }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: host_app PLUGIN\n");
        return 2;
    }
    const ttime_t t = get_ttime(boost::posix_time::time_from_string("2025-05-20 12:34:56"));
    std::printf("ttime %04u-%02u-%02u %02u:%02u:%02u\n", t.year, t.month, t.day, t.hour, t.minute, t.second);

    boost::asio::io_context ctx;
    std::vector<boost::shared_ptr<device>> devices;
    // ctx and devices are declared before base, so they are destroyed after it.
    QTX3rdController base(std::make_shared<NoDevices>(), ctx, devices);
    std::printf("base SendDeviceData %d\n", base.SendDeviceData(1, E_DEVICE_DATA_TYPE_READING, 0, nullptr, 0));

    // RTLD_NOW resolves the plug-in's undefined symbols during the load, so a missing host symbol
    // fails here and not at a first call. RTLD_LOCAL keeps its names out of global lookup, which
    // is why dlsym below needs the handle.
    void* plugin = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!plugin) {
        std::printf("dlopen failed: %s\n", dlerror());
        return 1;
    }
    // dlsym takes the names unmangled, so both entries must have C linkage.
    const bool entries = dlsym(plugin, "create") && dlsym(plugin, "calibrate_value");
    std::printf("plugin entries %s\n", entries ? "found" : "missing");
    return entries ? 0 : 1;
}
