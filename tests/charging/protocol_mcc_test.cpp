/*
 * Checks what the MCC protocol functions send and return, using the recorded sends and scripted
 * answers of a simulated controller. The layout command goes out as JSON, a setting as two raw
 * bytes. Failed settings are tried again, whereas a failed read is handed straight back to the
 * caller.
 */
#include "charging/protocol_mcc.h"

#include <gtest/gtest.h>

#include "support/korvane_fixture.h"
#include "support/log_capture.h"

TEST(ProtocolMcc, LayoutCommandsTable) {
    struct Case {
        uint16_t cells, groups, per_module, direction;
        const char* payload;
    };
    // The number is cells x groups / per_module: 32 x 2 / 16 = 4. It is kept in 8 bits, so 2 x 300
    // / 1 = 600 becomes 600 - 512 = 88. With per_module 0 the result is 0 and no division takes
    // place.
    const Case cases[] = {
        {32, 2, 16, 1, "{\"direction\":1,\"number\":4,\"section\":16}\n"},
        {2, 300, 1, 0, "{\"direction\":0,\"number\":88,\"section\":1}\n"},  // 600 in 8 bits
        {16, 4, 0, 2, "{\"direction\":2,\"number\":0,\"section\":0}\n"},
    };
    for (const auto& c : cases) {
        KorvaneFixture f(DeviceList{});
        EXPECT_EQ(protocol_mcc_init(77, c.cells, c.groups, c.per_module, c.direction), 0);
        auto s = f.io->sends();
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s[0].data_id, 77u);
        EXPECT_EQ(s[0].code, 68);
        EXPECT_EQ(s[0].payload, c.payload);
    }
}

TEST(ProtocolMcc, SettingsAreTwoBytesAndRetriedThreeTimes) {
    KorvaneFixture f(DeviceList{});
    EXPECT_EQ(protocol_mcc_set_info(5, 64, 3, 0, 0), 0);
    // The value 3 is sent low byte first, as 03 00.
    EXPECT_EQ(f.io->sends().at(0).str(), "send 5 64 [03 00] 5");
    f.io->constant(5, 52, -1);
    LogCapture log;
    EXPECT_EQ(protocol_mcc_set_info(5, 52, 0x1234, 0, 0), 1);
    // One send from the accepted setting plus three failed tries. The function then returns 1, not
    // the -1 of the controller.
    EXPECT_EQ(f.io->sends().size(), 4u);
    EXPECT_EQ(log.count("MCC模块,设置信息失败,返回码为:-1"), 3u);
}

TEST(ProtocolMcc, ReadsReturnTheAnswer) {
    KorvaneFixture f(DeviceList{});
    f.io->script(9, 60, {17, -5});
    EXPECT_EQ(protocol_mcc_get_info(9, 60, 0), 17);
    LogCapture log;
    EXPECT_EQ(protocol_mcc_get_info(9, 60, 0), -5);
    EXPECT_TRUE(log.contains("MCC模块:9 下发命令:60失败，错误码为:-5"));
    EXPECT_EQ(f.io->sends().size(), 2u);
}
