// A memcached connection through libmemcached: a value under its key and the save time
// under the key followed by ":time", both without expiry.
#pragma once

#include <cstdint>
#include <string>

struct memcached_st;

class MemcachedClient {
public:
    static constexpr uint16_t kDefaultPort = 11211;

    // Connects to host (a numeric address) on first use; prints
    // "memcached_server_push failed! rc: <code>" when the server cannot be set.
    explicit MemcachedClient(const std::string& host, uint16_t port = kDefaultPort);
    ~MemcachedClient();
    MemcachedClient(const MemcachedClient&) = delete;
    MemcachedClient& operator=(const MemcachedClient&) = delete;

    bool SaveCache(const std::string& key, const char* data, int len);
    bool GetCacheValue(const std::string& key, std::string& value);

private:
    // A fresh handle after a failure, so that a server that went away and came back is
    // reached again at the next call instead of staying disabled.
    void reset();
    memcached_st* memc_;
    std::string host_;
    uint16_t port_;
};
