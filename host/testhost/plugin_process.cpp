/*
 * Loads a plug-in and runs it in a forked child, so that a crash or hang there ends the child and
 * not the caller. The child sets up its directory, log and environment, calls create and, if
 * asked, start, then runs the body. It answers through a pipe with one status line (OK, BODY or
 * ERR) followed by the report. run_plugin reads until end of file or the deadline, reaps the child
 * and turns the status into a result.
 */
#include "plugin_process.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tool_paths.h"

// The work guard keeps run() from returning while the context has nothing to do.
IoContextThread::IoContextThread() : guard_(boost::asio::make_work_guard(ctx_)), thread_([this] { ctx_.run(); }) {}

IoContextThread::~IoContextThread() {
    guard_.reset();
    // stop() makes run() return without waiting for queued handlers, so those may never run. The
    // join means this must not be destroyed from a handler.
    ctx_.stop();
    if (thread_.joinable()) thread_.join();
}

std::string default_plugin_path() { return installed_library("libKorvane.so"); }

qtx_create_fn load_plugin(const std::string& path) {
    // RTLD_NOW makes an unresolved symbol fail here instead of at a later call. The handle is
    // never closed, which keeps the returned pointer valid.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) throw std::runtime_error(std::string("dlopen failed: ") + dlerror());
    void* sym = dlsym(handle, "create");
    if (!sym) throw std::runtime_error(std::string("no create entry: ") + dlerror());
    return reinterpret_cast<qtx_create_fn>(sym);
}

namespace {

void write_all(int fd, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        // A pipe may take only part of a long report, so the loop goes on from the last byte
        // written.
        ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// The child's side: never returns.
[[noreturn]] void child_main(int fd, const DeviceList& list, const PluginRunOptions& opt,
                             const std::function<std::string(PluginContext&)>& body) {
    std::string status;
    std::string report;
    if (!opt.workdir.empty() && chdir(opt.workdir.c_str()) != 0) {
        write_all(fd, "ERR cannot enter " + opt.workdir + "\n");
        _exit(3);
    }
    int out = ::open("console.log", O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    // If the log cannot be opened, output stays on the inherited descriptors and the run goes on.
    if (out >= 0) {
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        close(out);
    }
    // A file would otherwise be fully buffered, and a child killed at the deadline would lose its
    // last lines.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (opt.board_root.empty())
        unsetenv("KORVANE_ROOT");
    else
        setenv("KORVANE_ROOT", opt.board_root.c_str(), 1);

    bool created = false;
    try {
        auto create_fn = load_plugin(opt.plugin_path.empty() ? default_plugin_path() : opt.plugin_path);
        auto io = make_journal_io();
        // Before create, so that faults and scripts already apply to commands sent from there.
        if (opt.prepare) opt.prepare(*io);
        auto* ctx_thread = new IoContextThread;  // lives until _exit
        // The controller keeps references to this vector and to the context, so neither is freed.
        auto* devices = new std::vector<boost::shared_ptr<device>>(list.devices());
        QTX3rdController* ctrl = nullptr;
        try {
            ctrl = create_fn(io, ctx_thread->context(), *devices);
        } catch (const std::exception& e) {
            throw std::runtime_error(std::string("create threw: ") + e.what());
        }
        if (!ctrl) throw std::runtime_error("create returned null");
        // Set before start(), so an exception from start() is reported as BODY, with the
        // controller counted as created.
        created = true;
        if (opt.call_start) ctrl->start();
        PluginContext pc{ctrl, io, ctx_thread->context(), *devices, opt.workdir};
        if (body) report = body(pc);
        status = "OK";
    } catch (const std::exception& e) {
        status = std::string(created ? "BODY " : "ERR ") + e.what();
    }
    // _exit does not flush stdio buffers.
    fflush(stdout);
    fflush(stderr);
    write_all(fd, status + "\n" + report);
    close(fd);
    _exit(0);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

PluginRunResult run_plugin(const DeviceList& devices, const PluginRunOptions& options,
                           const std::function<std::string(PluginContext&)>& body) {
    PluginRunResult result;
    int fds[2];
    if (pipe(fds) != 0) {
        result.error = "pipe failed";
        return result;
    }
    // Text still buffered at the fork would be copied into the child and written twice.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        result.error = "fork failed";
        return result;
    }
    if (pid == 0) {
        close(fds[0]);
        child_main(fds[1], devices, options, body);
    }
    // End of file comes only once the last write end is closed, so the parent must drop its own.
    close(fds[1]);

    std::string data;
    auto deadline = std::chrono::steady_clock::now() + options.timeout;
    char buf[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // A remainder under 1 ms truncates to 0 and counts as timed out.
        if (left.count() <= 0) {
            result.timed_out = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) continue;
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        data.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    // Must come before waitpid, which would otherwise wait on a hung child without limit.
    if (result.timed_out) kill(pid, SIGKILL);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    // A signal gives its negated number, -9 for SIGKILL. A reported ERR or BODY still exits with
    // 0, so success is read from the status.
    result.exit_code = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -WTERMSIG(wstatus);

    auto nl = data.find('\n');
    std::string status = data.substr(0, nl);
    result.report = nl == std::string::npos ? std::string() : data.substr(nl + 1);
    if (status.rfind("OK", 0) == 0) {
        result.created = true;
    } else if (status.rfind("BODY ", 0) == 0) {
        result.created = true;
        result.error = status.substr(5);
    } else {
        // Drops the four characters of "ERR "; a shorter status means the child ended before it
        // reported.
        result.error = status.size() > 4 ? status.substr(4) : (result.timed_out ? "timed out" : "child ended early");
    }
    if (!options.workdir.empty()) result.console = read_file(options.workdir + "/console.log");
    return result;
}
