// Loads the plug-in the way the host does (dlopen, create, start) inside a forked child,
// which, as the host, never destroys the controller (the host's base class has no virtual
// destructor): its threads end with the child. The child runs a caller-given body and
// reports back through a pipe.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device_list.h"
#include "journal_io.h"
#include "qtx/QTX3rdController.h"

// An io_context run on its own thread for as long as the object lives.
class IoContextThread {
public:
    IoContextThread();
    ~IoContextThread();
    IoContextThread(const IoContextThread&) = delete;
    IoContextThread& operator=(const IoContextThread&) = delete;
    boost::asio::io_context& context() { return ctx_; }

private:
    boost::asio::io_context ctx_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
    std::thread thread_;
};

// Loads a plug-in library in this process and returns its create function; throws
// std::runtime_error with dlerror's text when the library or the entry is missing.
qtx_create_fn load_plugin(const std::string& path);

struct PluginContext {
    QTX3rdController* controller;
    std::shared_ptr<JournalIo> io;
    boost::asio::io_context& ctx;
    std::vector<boost::shared_ptr<device>>& devices;
    std::string workdir;
};

struct PluginRunOptions {
    std::string plugin_path;  // empty: default_plugin_path()
    std::string workdir;      // the child's working directory; its console goes to workdir/console.log
    std::string board_root;   // KORVANE_ROOT for the child; empty leaves it unset
    bool call_start = false;
    std::chrono::milliseconds timeout{30000};
    // Runs in the child before create (scripting the journal, for instance).
    std::function<void(JournalIo&)> prepare;
};

struct PluginRunResult {
    bool created = false;  // create returned a controller
    std::string error;     // why not, or what the child reported as its failure
    std::string report;    // what the body returned
    std::string console;   // the child's standard output and error
    bool timed_out = false;
    int exit_code = -1;
};

// The body runs in the child after create (and start, when asked) and returns the report.
PluginRunResult run_plugin(const DeviceList& devices, const PluginRunOptions& options,
                           const std::function<std::string(PluginContext&)>& body);

// The plug-in beside the running program: libKorvane.so in the lib folder next to its bin
// folder, in the build tree as in an installation.
std::string default_plugin_path();
