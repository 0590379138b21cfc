// The cache client against real redis-server and memcached instances of the test's own,
// including a server that is down and one that restarts.
#include "storage/cache_helper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <hiredis/hiredis.h>

#include <cstring>

#include "support/cache_servers.h"
#include "support/console_capture.h"
#include "support/fake_clock.h"

using ::testing::Contains;
using ::testing::HasSubstr;

namespace {

using Kind = CacheServer::Kind;

// Only the chosen back end's port is set here and the other keeps its default, so the driver name
// and the port have to be picked together.
CacheSettings settings_for(Kind kind, uint16_t port) {
    CacheSettings s;
    s.server_ip = "127.0.0.1";
    if (kind == Kind::redis) {
        s.driver = "redis";
        s.redis_port = port;
    } else {
        s.driver = "memcached";
        s.memcached_port = port;
    }
    return s;
}

// A plain Redis connection of the test, to look at what the client stored.
class RedisProbe {
public:
    // A failed connect still gives a context that carries the error; run() then gets no reply and
    // returns "<io error>".
    explicit RedisProbe(uint16_t port) : c_(redisConnect("127.0.0.1", port)) {}
    ~RedisProbe() { redisFree(c_); }
    // Arguments travel with explicit lengths, so spaces and zero bytes reach the server unchanged.
    // The pointers refer to the caller's strings, which live until the call ends. Use it for
    // commands that answer with one integer, text or nil.
    std::string run(std::initializer_list<std::string> args) {
        std::vector<const char*> argv;
        std::vector<size_t> len;
        for (const auto& a : args) {
            argv.push_back(a.data());
            len.push_back(a.size());
        }
        auto* r =
            static_cast<redisReply*>(redisCommandArgv(c_, static_cast<int>(argv.size()), argv.data(), len.data()));
        if (!r) return "<io error>";
        std::string out = r->type == REDIS_REPLY_INTEGER ? std::to_string(r->integer)
                          : r->type == REDIS_REPLY_NIL   ? "<nil>"
                                                         : std::string(r->str, r->len);
        // The text is copied into `out` first, because freeing the reply also frees r->str.
        freeReplyObject(r);
        return out;
    }

private:
    redisContext* c_;
};

class CacheBackends : public ::testing::TestWithParam<Kind> {};

// The result ends the test name, as in
// Servers/CacheBackends.AnAbsentKeyLeavesTheValueUntouched/redis, so each kind needs its own name
// of letters, digits or underscores.
std::string name_of(const ::testing::TestParamInfo<Kind>& info) {
    return info.param == Kind::redis ? "redis" : "memcached";
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Servers, CacheBackends, ::testing::Values(Kind::redis, Kind::memcached), name_of);

TEST_P(CacheBackends, SavesTheValueAndItsSaveTime) {
    // The clock is set before the save, so the text expected under the ":time" key is known
    // exactly.
    FakeClock clock(1767225600);
    CacheServer server(GetParam());
    CacheHelper cache(settings_for(GetParam(), server.port()));
    ASSERT_TRUE(cache.SaveCache("1001", "abc", 3));
    std::string value, time;
    ASSERT_TRUE(cache.GetCacheValue("1001", value));
    EXPECT_EQ(value, "abc");
    ASSERT_TRUE(cache.GetCacheValue("1001:time", time));
    EXPECT_EQ(time, "1767225600");

    // The length 5 is needed: built from the bare literal, the string would stop at its first zero
    // byte and be empty.
    const std::string binary("\x00\x01\xFF\x00z", 5);
    ASSERT_TRUE(cache.SaveCache("bin", binary));
    ASSERT_TRUE(cache.GetCacheValue("bin", value));
    EXPECT_EQ(value, binary);
    if (GetParam() == Kind::redis) {
        RedisProbe probe(server.port());
        // Redis answers -1 for a key that exists without an expiry and -2 for a missing key, so
        // this also shows that both entries are there.
        EXPECT_EQ(probe.run({"TTL", "1001"}), "-1") << "no expiry";
        EXPECT_EQ(probe.run({"TTL", "1001:time"}), "-1");
    }
}

TEST_P(CacheBackends, AnAbsentKeyLeavesTheValueUntouched) {
    CacheServer server(GetParam());
    CacheHelper cache(settings_for(GetParam(), server.port()));
    std::string value = "before";
    EXPECT_FALSE(cache.GetCacheValue("2002", value));
    EXPECT_EQ(value, "before");
}

TEST_P(CacheBackends, IntegersNeedFourStoredBytes) {
    CacheServer server(GetParam());
    CacheHelper cache(settings_for(GetParam(), server.port()));
    // The int is saved as its raw bytes in the machine's own order. GetCacheInt accepts just that
    // size and does not parse decimal text.
    const int stored = -123456789;
    ASSERT_TRUE(cache.SaveCache("int4", reinterpret_cast<const char*>(&stored), sizeof stored));
    ASSERT_TRUE(cache.SaveCache("int3", "abc", 3));
    int value = 7;
    EXPECT_TRUE(cache.GetCacheInt("int4", value));
    EXPECT_EQ(value, stored);
    // Reset once for both failing reads: neither the three-byte value nor the absent key may
    // change the 7.
    value = 7;
    EXPECT_FALSE(cache.GetCacheInt("int3", value));
    EXPECT_FALSE(cache.GetCacheInt("absent", value));
    EXPECT_EQ(value, 7);
}

TEST_P(CacheBackends, KeysTheStoresCannotTakeAreRefused) {
    CacheServer server(GetParam());
    CacheHelper cache(settings_for(GetParam(), server.port()));
    // The flags say whether a key is accepted, not whether a value is found. Keys may have 250
    // bytes and ":time" adds 5, so 245 is the longest that can be saved.
    struct Case {
        std::string key;
        bool get_ok, save_ok;
    };
    const Case cases[] = {
        {"", false, false},
        {"a b", false, false},
        {"a\nb", false, false},
        {std::string("a\0b", 3), false, false},
        {"\x7f", false, false},
        {std::string(250, 'k'), true, false},  // readable, but its ":time" key would be too long
        {std::string(251, 'k'), false, false},
        {std::string(245, 'k'), true, true},
    };
    auto refusals = [](const std::string& out) {
        size_t n = 0;
        for (size_t at = out.find("refused key"); at != std::string::npos; at = out.find("refused key", at + 1)) ++n;
        return n;
    };
    for (const auto& c : cases) {
        // The trace shows the length, since some keys hold control characters and others are
        // hundreds of bytes long.
        SCOPED_TRACE(c.key.size());
        ConsoleCapture console;
        std::string value;
        EXPECT_EQ(cache.SaveCache(c.key, "v", 1), c.save_ok);
        // At 250 bytes the read is accepted but finds nothing, as the save was refused; that is
        // why save_ok decides here and not get_ok.
        EXPECT_EQ(cache.GetCacheValue(c.key, value), c.save_ok) << "found only when it was stored";
        // One message per refused call: 250 bytes give 1 + 0, 251 bytes give 1 + 1, and 245 bytes
        // give none.
        EXPECT_EQ(refusals(console.out()), size_t(!c.save_ok) + size_t(!c.get_ok));
        if (c.save_ok) {
            EXPECT_TRUE(cache.GetCacheValue(c.key + ":time", value));
        }
    }
}

TEST_P(CacheBackends, ARestartedServerIsReachedAgain) {
    CacheServer server(GetParam());
    CacheHelper cache(settings_for(GetParam(), server.port()));
    // This save proves that the connection worked, so the calls after stop() meet a connection
    // that broke.
    ASSERT_TRUE(cache.SaveCache("3003", "one"));
    server.stop();
    {
        ConsoleCapture console;
        std::string value;
        EXPECT_FALSE(cache.GetCacheValue("3003", value));
        EXPECT_FALSE(cache.SaveCache("3003", "two"));
    }
    server.start();
    // The first call after the restart has to succeed. It writes the key again, because a cache
    // entry need not survive its server.
    EXPECT_TRUE(cache.SaveCache("3003", "three"));
    std::string value;
    EXPECT_TRUE(cache.GetCacheValue("3003", value));
    EXPECT_EQ(value, "three");
}

TEST_P(CacheBackends, ARefusedValueGetsNoSaveTime) {
    CacheServer server(GetParam());
    CacheHelper cache(settings_for(GetParam(), server.port()));
    std::string value;
    if (GetParam() == Kind::redis) {
        // With a one-byte memory limit the server refuses the write but stays reachable, so this
        // is a failed command and not a lost connection. The limit belongs to the server and
        // outlasts the probe.
        RedisProbe(server.port()).run({"CONFIG", "SET", "maxmemory", "1"});
        ConsoleCapture console;
        EXPECT_FALSE(cache.SaveCache("4004", "value"));
        EXPECT_EQ(console.out_lines(), std::vector<std::string>{" SetCacheValue fail:4004"})
            << "told like every failure";
    } else {
        ConsoleCapture console;
        const std::string too_large(2 * 1024 * 1024, 'x');  // above memcached's item size
        EXPECT_FALSE(cache.SaveCache("4004", too_large));
        EXPECT_THAT(console.out(), HasSubstr("memcached set is failed:"));
    }
    // The time may be written only after the value was accepted; otherwise a reader would find a
    // save time for a value that is not there.
    EXPECT_FALSE(cache.GetCacheValue("4004:time", value));
}

TEST(CacheRedis, AServerDownAtStartIsTriedAgainOnEveryCall) {
    // Nothing listens on this port, so the constructor's connection attempt fails. It prints a
    // line and does not throw, which leaves an object that can still be called.
    const uint16_t port = free_loopback_port();
    ConsoleCapture console;
    CacheHelper cache(settings_for(Kind::redis, port));
    EXPECT_EQ(console.out_lines(), std::vector<std::string>{" CacheHelper 连接Redis出错"});
    console.clear();
    std::string value = "kept";
    EXPECT_FALSE(cache.GetCacheValue("5005", value));
    EXPECT_FALSE(cache.GetCacheValue("5005", value));
    EXPECT_FALSE(cache.SaveCache("5005", "x"));
    EXPECT_EQ(value, "kept");
    // One line per call, each with the name of its operation, shows that an earlier failure does
    // not stop later calls from trying.
    EXPECT_EQ(console.out_lines(),
              (std::vector<std::string>{" GetCacheValue 连接Redis出错", " GetCacheValue 连接Redis出错",
                                        " SetCacheValue 连接Redis出错"}));

    // A live server takes the same key from a second client, so the failures above came from the
    // missing server and not from the key.
    CacheServer late(CacheServer::Kind::redis);
    CacheHelper other(settings_for(Kind::redis, late.port()));
    EXPECT_TRUE(other.SaveCache("5005", "now"));
}

TEST(CacheRedis, AnIoErrorIsPrintedAndTheNextCallReconnects) {
    CacheServer server(CacheServer::Kind::redis);
    CacheHelper cache(settings_for(Kind::redis, server.port()));
    ASSERT_TRUE(cache.SaveCache("6006", "v"));
    // SKIPME spares the probe's own connection. The server keeps its data and only the cache's
    // connection is cut.
    RedisProbe(server.port()).run({"CLIENT", "KILL", "TYPE", "normal", "SKIPME", "yes"});
    ConsoleCapture console;
    std::string value;
    // The call that meets the dead connection fails and is not repeated by itself; the reconnect
    // is left to the next call.
    EXPECT_FALSE(cache.GetCacheValue("6006", value));
    EXPECT_THAT(console.out(), HasSubstr("RedisSyncClient::command Exception:"));
    EXPECT_TRUE(cache.GetCacheValue("6006", value));
    EXPECT_EQ(value, "v");
}

TEST(CacheOtherDriver, ContactsNothingAndStoresNothing) {
    CacheSettings s;
    s.driver = "none";
    s.server_ip = "::1";
    CacheHelper cache(s);
    std::string value = "kept";
    EXPECT_FALSE(cache.GetCacheValue("7007", value));
    // With a driver that is neither back end, saving reports success although nothing is kept,
    // while reading reports failure.
    EXPECT_TRUE(cache.SaveCache("7007", "x"));
    EXPECT_EQ(value, "kept");
}

TEST(CacheSettingsTest, TheGlobalsChooseTheBackEnd) {
    // This expects the globals at their defaults, so a test that changes them in the same process
    // has to put them back.
    EXPECT_EQ(cache_driver, "redis");
    EXPECT_EQ(cache_server_ip, "127.0.0.1");
    const CacheSettings s = CacheSettings::from_globals();
    EXPECT_EQ(s.driver, "redis");
    EXPECT_EQ(s.redis_port, 6379);
    EXPECT_EQ(s.memcached_port, 11211);
    // Only the address differs from settings that are otherwise usable, so the exception can be
    // put down to the host name.
    CacheSettings bad = s;
    bad.server_ip = "localhost";
    EXPECT_ANY_THROW(CacheHelper{bad}) << "numeric addresses only";
}
