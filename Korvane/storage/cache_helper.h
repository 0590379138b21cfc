// The key/value cache client: a value under its key and its save time (decimal Unix
// seconds) under the key followed by ":time", in Redis or memcached on this host.
//
// Keys that are empty, longer than 250 bytes (245 for a save, so that the ":time" key fits
// too) or that hold blanks or control bytes are refused. The Redis connection is made at
// construction and, whenever a call finds it lost, once again at the start of that call.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "storage/memcached_client.h"
#include "storage/never_destroyed.h"
#include "storage/redis_sync_client.h"

// The cache settings: the back end and its server's address.
extern std::string cache_driver;
extern std::string cache_server_ip;

struct CacheSettings {
    std::string driver;     // "redis", "memcached"; anything else: no back end
    std::string server_ip;  // numeric IPv4 or IPv6 address
    uint16_t redis_port = 6379;
    uint16_t memcached_port = MemcachedClient::kDefaultPort;

    // cache_driver and cache_server_ip with the standard ports.
    static CacheSettings from_globals();
};

class CacheHelper {
public:
    static constexpr size_t kMaxKeyLength = 250;

    CacheHelper();  // from the global settings
    // Throws when server_ip is not a numeric address.
    explicit CacheHelper(const CacheSettings& settings);
    CacheHelper(const CacheHelper&) = delete;
    CacheHelper& operator=(const CacheHelper&) = delete;

    // True and value set when the key was found; value untouched otherwise.
    bool GetCacheValue(const std::string& key, std::string& value);
    // The first four bytes of the stored value as a native-endian int; false when fewer.
    bool GetCacheInt(const std::string& key, int& value);
    // True when both entries were stored (and always, storing nothing, without a back end).
    bool SaveCache(const std::string& key, const char* data, unsigned len);
    bool SaveCache(const std::string& key, const std::string& value);

private:
    enum class Backend { none, redis, memcached };
    // A fresh Redis client connected to the server; prints `failure` when that fails.
    bool reconnect(const char* failure);
    // The connected Redis client, reconnecting once when the connection is lost.
    bool ensure_connected(const char* failure);

    std::mutex lock_;  // one operation at a time, reconnects included
    Backend backend_ = Backend::none;
    std::shared_ptr<MemcachedClient> memcached_;
    boost::asio::ip::address address_;
    uint16_t port_ = 6379;
    std::shared_ptr<RedisSyncClient> redis_;
};

KORVANE_SINGLETON_NEVER_DESTROYED(CacheHelper)

using CacheHelperHolder = Loki::SingletonHolder<CacheHelper>;
