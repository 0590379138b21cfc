/*
 * Runs the installed wpa_supplicant as a child process. Both the probe in unavailable() and
 * start() go through the same shell line, which builds the veth pair and address in a fresh
 * network namespace before running its last command, so a passing probe has exercised the setup
 * start() depends on. The constructor writes the configuration that start() passes to the daemon.
 * pid_ links the calls: it is positive from a successful spawn until stop() has reaped the child.
 */
#include "support/real_wpa_supplicant.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wpa_ctrl.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "support/eventually.h"

extern char** environ;

namespace {

const char* const kDaemonPaths[] = {"/usr/sbin/wpa_supplicant", "/sbin/wpa_supplicant"};

std::string daemon_path() {
    for (const char* p : kDaemonPaths)
        if (::access(p, X_OK) == 0) return p;
    return std::string();
}

// Starts argv with standard output and error in `output` (or /dev/null); the child's pid,
// -1 when it could not be started.
int spawn(const std::vector<std::string>& argv, const std::string& output) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // posix_spawnp finds the end of the arguments by this null; the other pointers borrow from
    // argv, which outlives the call.
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = output.empty() ? "/dev/null" : output;
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // Must follow the open above: standard error copies whatever standard output refers to at that
    // moment.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

int wait_for(int pid) {
    int status = 0;
    // A signal can interrupt the wait before the child ends, so EINTR alone repeats it.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal has no exit code and gives -1, which callers see as failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The commands that make wlan0 in a new network namespace, then `then` in it.
std::vector<std::string> in_namespace(const std::string& then) {
    return {"unshare",
            "--net",
            "--",
            "/bin/sh",
            "-c",
            "ip link add wlan0 type veth peer name wlan0peer && ip link set wlan0peer up && ip link set wlan0 up && "
            "ip addr add " +
                std::string(RealWpaSupplicant::kAddress) + "/24 dev wlan0 && " + then};
}

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

const std::string& RealWpaSupplicant::unavailable() {
    // The static runs the probe once per process; later calls return the stored reason.
    static const std::string why = [] {
        if (::geteuid() != 0) return std::string("not root: no network namespace can be made");
        if (daemon_path().empty()) return std::string("wpa_supplicant is not installed");
        const int pid = spawn(in_namespace("true"), "");
        if (pid < 0 || wait_for(pid) != 0) return std::string("no network namespace with a veth pair can be made");
        return std::string();
    }();
    return why;
}

RealWpaSupplicant::RealWpaSupplicant(const std::string& root)
    : root_(root), config_path_(root + "/wpa_supplicant.conf") {
    std::filesystem::create_directories(root_ + "/var/run");
    std::filesystem::create_directories(root_ + "/tmp");  // the client's end of the socket
    // The wired driver cannot scan: the network is taken as it is configured.
    std::ofstream(config_path_) << "ctrl_interface=" << root_
                                << "/var/run/wpa_supplicant\nupdate_config=1\nap_scan=0\n";
}

RealWpaSupplicant::~RealWpaSupplicant() { stop(); }

bool RealWpaSupplicant::start() {
    if (running()) return true;
    // exec replaces the shell with the daemon, so pid_ is the daemon's own pid and the SIGTERM in
    // stop() reaches it directly.
    pid_ = spawn(in_namespace("exec " + daemon_path() + " -D wired -i wlan0 -c " + config_path_),
                 root_ + "/wpa_supplicant.out");
    if (pid_ < 0) return false;
    const std::string socket = root_ + "/var/run/wpa_supplicant/wlan0";
    const std::string client = root_ + "/tmp";
    // The socket appears some time after the spawn, so a failed open just means another try until
    // the deadline.
    return eventually([&] {
        wpa_ctrl* c = wpa_ctrl_open2(socket.c_str(), client.c_str());
        if (!c) return false;
        char reply[16];
        size_t len = sizeof reply;
        const bool pong = wpa_ctrl_request(c, "PING", 4, reply, &len, nullptr) == 0 && len >= 4;
        wpa_ctrl_close(c);
        return pong;
    });
}

void RealWpaSupplicant::stop() {
    if (!running()) return;
    ::kill(pid_, SIGTERM);
    // Reaping comes before pid_ is cleared, so no zombie remains and a second stop(), such as the
    // destructor's, returns at once.
    wait_for(pid_);
    pid_ = -1;
}

std::string RealWpaSupplicant::config() const { return read_file(config_path_); }
std::string RealWpaSupplicant::output() const { return read_file(root_ + "/wpa_supplicant.out"); }
