/*
 * Runs a cache server as a child process. The constructor picks a port and calls start(), which
 * forks, execs and polls the port until a connection succeeds, the child ends or 10 seconds pass.
 * pid_ tells whether there is a child to signal and reap; it goes back to -1 once the child is
 * reaped, so that a reused process id is not signalled. The port is kept across a stop, so start()
 * can bring the server back there.
 */
#include "support/cache_servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

bool accepts_connections(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    const sockaddr_in a = loopback(port);
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

uint16_t free_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    // Port 0 lets the kernel choose a free port, which getsockname() reads back. Nothing reserves
    // it after the close.
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("no free loopback port");
    }
    ::close(fd);
    return ntohs(a.sin_port);
}

CacheServer::CacheServer(Kind kind) : kind_(kind), port_(free_loopback_port()) {
    // Another test may take the free port first; a server that cannot bind ends at once.
    for (int attempt = 1;; ++attempt) {
        try {
            start();
            return;
        } catch (const std::runtime_error&) {
            // The fifth failure goes to the caller. The destructor does not run then, so start()
            // must have reaped its child before it throws.
            if (attempt == 5) throw;
            port_ = free_loopback_port();
        }
    }
}

CacheServer::~CacheServer() { stop(); }

void CacheServer::start() {
    if (running()) return;
    const std::string port = std::to_string(port_);
    std::vector<std::string> args;
    if (kind_ == Kind::redis) {
        args = {
            "redis-server", "--port", port,        "--bind",      "127.0.0.1", "--save",           "",  "--appendonly",
            "no",           "--dir",  dir_.path(), "--daemonize", "no",        "--protected-mode", "no"};
    } else {
        args = {"memcached", "-p", port, "-U", "0", "-l", "127.0.0.1"};
        // memcached refuses to run as root unless a user is named.
        if (::geteuid() == 0) args.insert(args.end(), {"-u", "root"});
    }
    const std::string log = dir_.file("server.log");
    // Everything the child needs is ready before the fork: it only opens, duplicates and execs.
    std::vector<char*> argv;
    // These pointers lead into the strings of args, which must stay unchanged until the exec.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Appending keeps the output of earlier attempts in the log.
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            ::dup2(fd, STDOUT_FILENO);
            ::dup2(fd, STDERR_FILENO);
        }
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    pid_ = pid;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!accepts_connections(port_)) {
        int status = 0;
        // A failed exec shows up here too, as exit code 127.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error(args[0] + " ended at start; see " + log);
        }
        if (std::chrono::steady_clock::now() > deadline) {
            stop();
            throw std::runtime_error(args[0] + " did not accept connections on port " + port);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void CacheServer::stop() {
    if (!running()) return;
    // memcached only looks at a stop request once a second; a scratch instance may just go.
    ::kill(pid_, kind_ == Kind::memcached ? SIGKILL : SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    // waitpid() returns 0 while the child still runs; after five seconds it is killed and reaped
    // without a time limit.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
}
