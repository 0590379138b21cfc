// A synchronous Redis client over hiredis: one connection, one command at a time, with
// time-outs so that a server that stops answering cannot hold the caller for long.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

struct redisContext;

// A reply: null (GET of a missing key), an error (an error reply, or a failed exchange
// with empty text) or a value whose text is the reply's bytes.
struct RedisValue {
    enum class Kind { null, error, value };
    Kind kind = Kind::null;
    std::string text;

    bool isNull() const { return kind == Kind::null; }
    bool isError() const { return kind == Kind::error; }
    const std::string& toString() const { return text; }
};

class RedisSyncClient {
public:
    static constexpr std::chrono::milliseconds kTimeout{1000};

    RedisSyncClient() = default;
    ~RedisSyncClient();
    RedisSyncClient(const RedisSyncClient&) = delete;
    RedisSyncClient& operator=(const RedisSyncClient&) = delete;

    // True when the TCP connection stands; otherwise error holds why.
    bool connect(const boost::asio::ip::address& address, uint16_t port, std::string& error);
    bool isConnected() const { return context_ != nullptr; }

    // Runs one command. Throws std::runtime_error when not connected. A failed exchange
    // prints "RedisSyncClient::command Exception:" with the reason, drops the connection
    // (a later call must connect again) and returns an error value with empty text.
    RedisValue command(const std::string& name, const std::vector<std::string>& args);

private:
    void disconnect();
    redisContext* context_ = nullptr;
};
