// A redis-server or memcached of a test's own: started on a free loopback port, without
// persistence, and stopped by the test (or at the latest by the destructor).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "support/temp_dir.h"

// A loopback TCP port nothing listens on at the moment of the call.
uint16_t free_loopback_port();

class CacheServer {
public:
    enum class Kind { redis, memcached };

    // Starts the server and waits until it accepts connections; throws when it does not.
    explicit CacheServer(Kind kind);
    ~CacheServer();
    CacheServer(const CacheServer&) = delete;
    CacheServer& operator=(const CacheServer&) = delete;

    uint16_t port() const { return port_; }
    bool running() const { return pid_ > 0; }
    // Ends the server and waits for it; start() brings it back on the same port, empty.
    void stop();
    void start();

private:
    Kind kind_;
    uint16_t port_;
    pid_t pid_ = -1;
    TempDir dir_;  // the server's working folder
};
