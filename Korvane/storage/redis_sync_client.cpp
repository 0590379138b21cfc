/*
 * Keeps at most one hiredis connection and turns each reply into a RedisValue that owns its text.
 * A caller connects first and then sends commands; a failed exchange closes the connection, while
 * an error reply from the server leaves it open. A null context_ is the sole mark of being
 * disconnected.
 */
#include "storage/redis_sync_client.h"

#include <hiredis/hiredis.h>
#include <sys/time.h>

#include <iostream>
#include <stdexcept>

#include "base/console_line.h"

namespace {
timeval to_timeval(std::chrono::milliseconds ms) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
    // The remainder is scaled to microseconds: 1500 ms gives 1 second and 500000 microseconds.
    tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
    return tv;
}
}  // namespace

RedisSyncClient::~RedisSyncClient() { disconnect(); }

void RedisSyncClient::disconnect() {
    if (context_) redisFree(context_);
    // Clearing the pointer lets the destructor or connect call this again without a second free.
    context_ = nullptr;
}

bool RedisSyncClient::connect(const boost::asio::ip::address& address, uint16_t port, std::string& error) {
    disconnect();
    redisContext* c = redisConnectWithTimeout(address.to_string().c_str(), port, to_timeval(kTimeout));
    if (!c) {
        error = "cannot allocate a connection";
        return false;
    }
    // A refused connection, or one whose reply time-out cannot be set.
    if (c->err || redisSetTimeout(c, to_timeval(kTimeout)) != REDIS_OK) {
        // The message lies inside the context, so it is copied before redisFree.
        error = c->errstr;
        redisFree(c);
        return false;
    }
    context_ = c;
    return true;
}

RedisValue RedisSyncClient::command(const std::string& name, const std::vector<std::string>& args) {
    if (!context_) throw std::runtime_error("RedisSyncClient: not connected");
    // These pointers borrow from name and args, which outlive the call. The separate lengths let
    // arguments hold spaces or zero bytes.
    std::vector<const char*> argv{name.c_str()};
    std::vector<size_t> lengths{name.size()};
    for (const auto& a : args) {
        argv.push_back(a.data());
        lengths.push_back(a.size());
    }
    auto* reply = static_cast<redisReply*>(
        redisCommandArgv(context_, static_cast<int>(argv.size()), argv.data(), lengths.data()));
    RedisValue v;
    if (!reply) {
        // The reason is read from the context, so it is printed before disconnect frees it.
        ConsoleLine(std::cout) << "RedisSyncClient::command Exception:" << context_->errstr;
        disconnect();
        v.kind = RedisValue::Kind::error;
        return v;
    }
    switch (reply->type) {
        case REDIS_REPLY_NIL:
            v.kind = RedisValue::Kind::null;
            break;
        case REDIS_REPLY_ERROR:
            v.kind = RedisValue::Kind::error;
            v.text.assign(reply->str, reply->len);
            break;
        case REDIS_REPLY_STRING:
        case REDIS_REPLY_STATUS:
            v.kind = RedisValue::Kind::value;
            v.text.assign(reply->str, reply->len);
            break;
        case REDIS_REPLY_INTEGER:
            v.kind = RedisValue::Kind::value;
            // Integers become decimal text, so a reply of 42 reads as "42".
            v.text = std::to_string(reply->integer);
            break;
        default:  // arrays: no command of this client answers with one
            v.kind = RedisValue::Kind::value;
            break;
    }
    // The text was copied into v above, so the reply can go.
    freeReplyObject(reply);
    return v;
}
