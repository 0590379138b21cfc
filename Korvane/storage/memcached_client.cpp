/*
 * Stores and fetches cache values through one libmemcached handle, which is replaced after any
 * failure other than a missing key. SaveCache makes two separate writes, the value and then its
 * time, so they are not atomic. Failed calls are not repeated; the caller gets false and the next
 * call uses the fresh handle.
 */
#include "storage/memcached_client.h"

#include <libmemcached/memcached.h>

#include <cstdlib>
#include <iostream>

#include "base/clock.h"
#include "base/console_line.h"

namespace {
constexpr uint64_t kTimeoutMs = 1000;
}

MemcachedClient::MemcachedClient(const std::string& host, uint16_t port)
    : memc_(memcached_create(nullptr)), host_(host), port_(port) {
    memcached_behavior_set(memc_, MEMCACHED_BEHAVIOR_CONNECT_TIMEOUT, kTimeoutMs);
    memcached_behavior_set(memc_, MEMCACHED_BEHAVIOR_POLL_TIMEOUT, kTimeoutMs);
    memcached_return_t rc = MEMCACHED_SUCCESS;
    memcached_server_st* servers = memcached_server_list_append(nullptr, host.c_str(), port, &rc);
    rc = memcached_server_push(memc_, servers);
    if (rc != MEMCACHED_SUCCESS) ConsoleLine(std::cout) << "memcached_server_push failed! rc: " << static_cast<int>(rc);
    // The push copied the server entries into the handle, so the list is released here.
    memcached_server_list_free(servers);
}

MemcachedClient::~MemcachedClient() { memcached_free(memc_); }

void MemcachedClient::reset() {
    MemcachedClient fresh(host_, port_);
    // The old handle moves into the local object, whose destructor frees it.
    std::swap(memc_, fresh.memc_);
}

bool MemcachedClient::SaveCache(const std::string& key, const char* data, int len) {
    const std::string now = std::to_string(kclock::wall_now());
    memcached_return_t rc =
        memcached_set(memc_, key.data(), key.size(), data, len > 0 ? static_cast<size_t>(len) : 0, 0, 0);
    if (rc != MEMCACHED_SUCCESS) {
        // The error text is looked up through the old handle, so this must come before reset.
        ConsoleLine(std::cout) << "memcached set is failed:" << memcached_strerror(memc_, rc);
        reset();
        return false;
    }
    const std::string time_key = key + ":time";
    // If this write fails, the result is false although the new value is already stored.
    rc = memcached_set(memc_, time_key.data(), time_key.size(), now.data(), now.size(), 0, 0);
    if (rc != MEMCACHED_SUCCESS) {
        ConsoleLine(std::cout) << "memcached timekey set is failed:" << memcached_strerror(memc_, rc);
        reset();
        return false;
    }
    return true;
}

bool MemcachedClient::GetCacheValue(const std::string& key, std::string& value) {
    size_t length = 0;
    uint32_t flags = 0;
    memcached_return_t rc = MEMCACHED_SUCCESS;
    char* bytes = memcached_get(memc_, key.data(), key.size(), &length, &flags, &rc);
    if (rc != MEMCACHED_SUCCESS) {
        std::free(bytes);
        // A missing key is an ordinary miss and keeps the connection.
        if (rc != MEMCACHED_NOTFOUND) reset();
        return false;
    }
    value.assign(bytes ? bytes : "", bytes ? length : 0);
    std::free(bytes);
    return true;
}
