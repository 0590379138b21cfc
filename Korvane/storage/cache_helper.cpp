/*
 * Checks each key, then passes reads and writes to the back end chosen at construction, one
 * operation at a time under a single lock. For Redis, an operation first makes sure of a
 * connection; if the exchange then throws, the client is replaced and the call returns false
 * without a retry, so the next call starts on a fresh connection. A Redis save is two separate SET
 * commands, the value and then its time. With no back end, reads miss and saves report success.
 */
#include "storage/cache_helper.h"

#include <cstring>
#include <iostream>
#include <stdexcept>
#include <vector>

#include "base/clock.h"
#include "base/console_line.h"

std::string cache_driver = "redis";
std::string cache_server_ip = "127.0.0.1";

namespace {

// The terminator is not counted, so this is 5 and the longest key for a save is 250 - 5 = 245
// bytes.
constexpr size_t kTimeSuffixLength = sizeof ":time" - 1;

bool key_is_valid(const std::string& key, size_t max_length) {
    if (key.empty() || key.size() > max_length) return false;
    // The unsigned type lets UTF-8 bytes above 0x7F through; as signed values they would be
    // negative and refused as control bytes.
    for (unsigned char ch : key)
        if (ch <= 0x20 || ch == 0x7F) return false;
    return true;
}

bool refuse_key(const char* operation, const std::string& key) {
    // Only the size is printed, since the key itself may hold control bytes.
    ConsoleLine(std::cout) << operation << ": refused key of " << key.size()
                           << " bytes (empty, too long, blank or control byte)";
    return false;
}

}  // namespace

// The globals are copied, so changing them later does not affect a helper that already exists.
CacheSettings CacheSettings::from_globals() {
    CacheSettings s;
    s.driver = cache_driver;
    s.server_ip = cache_server_ip;
    return s;
}

CacheHelper::CacheHelper() : CacheHelper(CacheSettings::from_globals()) {}

// The address is parsed before the driver is looked at, so a malformed one throws even when no
// back end is selected.
CacheHelper::CacheHelper(const CacheSettings& settings)
    : address_(boost::asio::ip::make_address(settings.server_ip)), port_(settings.redis_port) {
    if (settings.driver == "memcached") {
        backend_ = Backend::memcached;
        memcached_ = std::make_shared<MemcachedClient>(settings.server_ip, settings.memcached_port);
    } else if (settings.driver == "redis") {
        backend_ = Backend::redis;
        // A failure here does not stop construction; ensure_connected tries again at the next
        // operation.
        reconnect(" CacheHelper 连接Redis出错");
    }
}

bool CacheHelper::reconnect(const char* failure) {
    // The new client takes the old one's place even if connecting fails, so redis_ being set does
    // not mean connected; ensure_connected tests both.
    redis_ = std::make_shared<RedisSyncClient>();
    std::string error;
    if (redis_->connect(address_, port_, error)) return true;
    ConsoleLine(std::cout) << failure;
    return false;
}

bool CacheHelper::ensure_connected(const char* failure) {
    if (redis_ && redis_->isConnected()) return true;
    return reconnect(failure);
}

bool CacheHelper::GetCacheValue(const std::string& key, std::string& value) {
    if (!key_is_valid(key, kMaxKeyLength)) return refuse_key("GetCacheValue", key);
    std::lock_guard<std::mutex> guard(lock_);
    switch (backend_) {
        case Backend::memcached:
            return memcached_->GetCacheValue(key, value);
        case Backend::redis: {
            if (!ensure_connected(" GetCacheValue 连接Redis出错")) return false;
            RedisValue reply;
            try {
                reply = redis_->command("GET", {key});
            } catch (const std::runtime_error&) {
                reconnect(" GetCacheValue 连接Redis出错");
                return false;
            }
            // A missing key or an error reply is simply a miss: the connection is kept and value
            // stays untouched.
            if (reply.isNull() || reply.isError()) return false;
            value = reply.toString();
            return true;
        }
        case Backend::none:
            return false;
    }
    return false;
}

bool CacheHelper::GetCacheInt(const std::string& key, int& value) {
    std::string bytes;
    // Longer values are accepted and the bytes after the first sizeof(int) ignored.
    if (!GetCacheValue(key, bytes) || bytes.size() < sizeof(int)) return false;
    std::memcpy(&value, bytes.data(), sizeof(int));
    return true;
}

bool CacheHelper::SaveCache(const std::string& key, const char* data, unsigned len) {
    if (!key_is_valid(key, kMaxKeyLength - kTimeSuffixLength)) return refuse_key("SaveCache", key);
    // Null data is saved as an empty value, whatever len says.
    if (!data) len = 0;
    std::lock_guard<std::mutex> guard(lock_);
    switch (backend_) {
        case Backend::memcached:
            return memcached_->SaveCache(key, data ? data : "", static_cast<int>(len));
        case Backend::redis: {
            if (!ensure_connected(" SetCacheValue 连接Redis出错")) return false;
            // A SET the server refuses (or that fails on the way) is told and the client
            // replaced, for the value and its save time alike; a refused value gets no save time.
            auto refused = [&] {
                ConsoleLine(std::cout) << " SetCacheValue fail:" << key;
                reconnect(" SetCacheValue 连接Redis出错");
                return false;
            };
            try {
                // The explicit length keeps zero bytes inside the value.
                if (redis_->command("SET", {key, std::string(data ? data : "", len)}).isError()) return refused();
                // If this second SET fails, the call returns false although the new value is
                // already stored.
                if (redis_->command("SET", {key + ":time", std::to_string(kclock::wall_now())}).isError())
                    return refused();
            } catch (const std::runtime_error&) {
                reconnect(" SetCacheValue 连接Redis出错");
                return false;
            }
            return true;
        }
        case Backend::none:
            return true;
    }
    return true;
}

bool CacheHelper::SaveCache(const std::string& key, const std::string& value) {
    // No lock is taken here, because the overload takes it and it is not recursive.
    return SaveCache(key, value.data(), static_cast<unsigned>(value.size()));
}
