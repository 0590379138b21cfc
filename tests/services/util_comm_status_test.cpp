// The age test of a device's last data through the cache, against a real redis-server.
#include <gtest/gtest.h>
#include <unistd.h>

#include "services/util.h"
#include "storage/cache_helper.h"
#include "support/board_fixtures.h"
#include "support/cache_servers.h"
#include "support/fake_clock.h"

TEST(DeviceCommStatus, AgeOfTheSavedTimeTable) {
    CacheServer server(CacheServer::Kind::redis);
    CacheSettings settings;
    settings.driver = "redis";
    settings.server_ip = "127.0.0.1";
    settings.redis_port = server.port();
    CacheHelper cache(settings);
    FakeClock clock(1767225600);

    struct Case {
        const char* saved;  // nullptr: no entry
        unsigned limit;
        int expected;
    };
    const Case cases[] = {
        {"1767225590", 10, 0},                          // 10 s old, limit 10: not lost
        {"1767225589", 10, 1},                          // 11 s old: lost
        {"1767225700", 10, 0},                          // saved in the future: negative age
        {"17672x", 10, 5},                              // not a number
        {"", 10, 5},           {" 1767225590", 10, 5},  // not the whole text a number
        {nullptr, 10, 5},
    };
    int id = 500;
    for (const auto& c : cases) {
        ++id;
        if (c.saved) {
            ASSERT_TRUE(cache.SaveCache(std::to_string(id) + ":time", std::string(c.saved)));
        }
        EXPECT_EQ(util_get_device_comm_status(cache, id, c.limit), c.expected) << (c.saved ? c.saved : "none");
    }
}

TEST(DeviceCommStatus, AServerThatIsDownCountsAsUnreadable) {
    CacheSettings settings;
    settings.driver = "redis";
    settings.server_ip = "127.0.0.1";
    settings.redis_port = free_loopback_port();
    CacheHelper cache(settings);
    StdCapture console(STDOUT_FILENO);
    EXPECT_EQ(util_get_device_comm_status(cache, 7, 60), 5);
    EXPECT_NE(console.text().find("------ util_get_device_comm_status data_id:7 fail ----"), std::string::npos);
}
