// A minimal host: loads the plug-in with the devices of a cabinet file, calls create and
// start, and keeps the process alive for a number of seconds or until interrupted.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "device_list.h"
#include "journal_io.h"
#include "panel_emulator.h"
#include "plugin_process.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

void usage() {
    std::cout << "usage: korvane-host [--plugin PATH] [--seconds N] CABINET.json\n"
                 "Loads the plug-in with the cabinet's device list in the working directory,\n"
                 "starts it and runs until interrupted or for N seconds.\n"
                 "  --plugin PATH  the plug-in to load (default: "
              << default_plugin_path() << ")\n";
}
}  // namespace

int main(int argc, char** argv) {
    std::string plugin = default_plugin_path();
    std::string cabinet;
    long seconds = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--plugin" && i + 1 < argc) {
            plugin = argv[++i];
        } else if (a == "--seconds" && i + 1 < argc) {
            char* end = nullptr;
            seconds = std::strtol(argv[++i], &end, 10);
            if (!end || *end || seconds < 0) {
                usage();
                return 2;
            }
        } else if (a == "-h" || a == "--help") {
            usage();
            return 0;
        } else if (cabinet.empty()) {
            cabinet = a;
        } else {
            usage();
            return 2;
        }
    }
    if (cabinet.empty()) {
        usage();
        return 2;
    }

    try {
        auto* devices = new DeviceList(DeviceList::from_json_file(cabinet));
        auto create_fn = load_plugin(plugin);
        auto io = make_journal_io();
        auto* ctx = new IoContextThread;
        // A board root without a panel of its own gets the emulated one (it lives until _exit).
        const char* root = std::getenv("KORVANE_ROOT");
        if (root && *root && access((std::string(root) + "/dev/tolvexSP005").c_str(), F_OK) != 0) {
            auto* panel = new PanelEmulator(root);
            std::cout << "korvane-host: panel emulator on " << panel->link_path() << "\n";
        }
        QTX3rdController* ctrl = create_fn(io, ctx->context(), devices->devices());
        if (!ctrl) {
            std::cerr << "korvane-host: create returned no controller\n";
            return 1;
        }
        ctrl->start();
        std::signal(SIGINT, on_signal);
        std::signal(SIGTERM, on_signal);
        for (long waited = 0; !g_stop && (seconds == 0 || waited < seconds * 10); ++waited) usleep(100000);
        std::cout << "korvane-host: " << io->entries().size() << " device commands journalled\n";
    } catch (const std::exception& e) {
        std::cerr << "korvane-host: " << e.what() << "\n";
        return 1;
    }
    std::fflush(stdout);
    _exit(0);  // as a host, never destroys the controller: its threads end with the process
}
