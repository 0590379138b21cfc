// Reading the host's device list: which device is the relay board, which are the group
// boards, which charger modules feed which channel.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>

#include "support/board_fixtures.h"
#include "support/korvane_fixture.h"
#include "support/log_capture.h"

namespace {

// Puts the four values into a parameter object as quoted strings, the form in which most cases
// here pass them. p("1", "40", "1", "15") gives
// {"addr":"1","param1":"40","param2":"1","param3":"15"}. The values are pasted in unescaped, so an
// argument with a quote or a backslash would break the JSON.
std::string p(const std::string& addr, const std::string& p1, const std::string& p2, const std::string& p3) {
    return "{\"addr\":\"" + addr + "\",\"param1\":\"" + p1 + "\",\"param2\":\"" + p2 + "\",\"param3\":\"" + p3 + "\"}";
}

TEST(DeviceInit, RegistersRelayGroupsAndModulesOfTheExampleCabinet) {
    // The capture has to exist before the fixture, because the device list is read and logged
    // while the fixture is being built.
    LogCapture log;
    KorvaneFixture f(sample_cabinet());
    Korvane& k = *f.korvane;
    EXPECT_EQ(k.do_data_id(), 100u);
    EXPECT_EQ(k.group_data_id(0), 201u);
    EXPECT_EQ(k.group_data_id(2), 203u);
    // Channels are counted from 0 in these calls, while the device parameters and the log lines
    // count them from 1; chg_num(1) is the "通道:2" of the log line checked below.
    EXPECT_EQ(k.chg_num(0), 2);
    EXPECT_EQ(k.chg_num(1), 3);
    EXPECT_EQ(k.chg_num(2), 0);
    EXPECT_EQ(k.chg_data_id(1, 2), 23u);
    ASSERT_NE(k.charger(0), nullptr);
    EXPECT_EQ(k.charger(0)->get_model(), "FSB");
    ASSERT_NE(k.charger(1), nullptr);
    EXPECT_EQ(k.charger(1)->get_model(), "YFY");
    EXPECT_EQ(k.charger(2), nullptr);
    EXPECT_EQ(k.chg_module_max_cur(1), 50);
    // The total in this line is a running one: it is written when index 0 is registered and says
    // 1, although the channel ends up with three modules.
    EXPECT_TRUE(log.contains("编号:3 充电仪型号: wmbchargeryfy 通道:2 索引:0 通道:2 共计 1 个充电模块"));
    // Five modules are registered but only two of these lines appear, in step with the two
    // channels that have a driver.
    EXPECT_EQ(log.count("注册成功"), 2u);
    EXPECT_TRUE(log.contains(std::string("Korvane.so init success ... ") + KORVANE_PROJECT_VERSION));
}

TEST(DeviceInit, DeviceNamesAndModelsArePrintedAndLoggedEscaped) {
    LogCapture log;
    StdCapture out(STDOUT_FILENO);
    DeviceList d;
    d.add(100, "relay\n[info] forged\x1b[2J", "wmbkd", "{}");
    d.add(7, "other", "meter\r\n[error] x", "{}");
    KorvaneFixture f(d);
    const std::string o = out.text();
    EXPECT_NE(o.find("Korvane device_name:relay\\n[info] forged\\x1B[2J data_id:100\n"), std::string::npos) << o;
    // The leading newline matters: without it the search would also match inside the "Korvane
    // device_name:" line above and would not prove that a second line was printed.
    EXPECT_NE(o.find("\ndevice_name:relay\\n[info] forged\\x1B[2J data_id:100\n"), std::string::npos) << o;
    EXPECT_EQ(o.find("forged\x1b"), std::string::npos);
    EXPECT_TRUE(log.contains("属于其他设备型号:meter\\r\\n[error] x"));
}

// The last argument of charger() holds channel and module index as decimal digits: 10, 11 and 12
// are modules 0, 1 and 2 of channel 1. The modules differ in current on purpose (40, 60, 80), so
// the 40 can only come from the first one.
TEST(DeviceInit, ThreeFsbModulesShareOneDriverAndTheFirstModulesCurrent) {
    DeviceList d;
    d.charger(7, "wmbcharger2", 1, 40, 1, 10)
        .charger(8, "wmbcharger2", 2, 60, 1, 11)
        .charger(9, "wmbcharger2", 3, 80, 1, 12);
    LogCapture log;
    KorvaneFixture f(d);
    EXPECT_EQ(f.korvane->chg_num(0), 3);
    EXPECT_EQ(f.korvane->chg_data_id(0, 0), 7u);
    EXPECT_EQ(f.korvane->chg_data_id(0, 2), 9u);
    EXPECT_EQ(f.korvane->chg_module_max_cur(0), 40);
    EXPECT_EQ(log.count("create_charger_fsb,model=wmbcharger2"), 1u);
    EXPECT_EQ(f.korvane->do_data_id(), 0u);  // no relay board in the list
}

// A board's address minus 2 is its channel index, so both boards with address 3 claim index 1. The
// ratios have to be replaced together with the data id; otherwise readings of board 32 would be
// scaled with the 2 and 5 of board 31.
TEST(DeviceInit, LaterGroupBoardWithTheSameAddressWins) {
    DeviceList d;
    d.group(31, 3, 2, 5).group(32, 3, 4, 6);
    KorvaneFixture f(d);
    EXPECT_EQ(f.korvane->group_data_id(1), 32u);
    EXPECT_EQ(f.korvane->group_vol_ratio(1), 4);
    EXPECT_EQ(f.korvane->group_cur_ratio(1), 6);
}

// One device that must be turned away, with the exact log line and level it has to leave. The text
// in why is also turned into the test's name, so it must be non-empty and stay unique after
// case_name has replaced its punctuation.
struct RefusedCase {
    const char* why;
    std::string model;
    std::string extra;
    spdlog::level::level_enum level;
    std::string log_line;
};

class DeviceInitRefuses : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(DeviceInitRefuses, LogsAndRegistersNothing) {
    const RefusedCase& c = GetParam();
    DeviceList d;
    d.add(55, "dev", c.model, c.extra);
    LogCapture log;
    KorvaneFixture f(d);
    // All three channels are searched, since a badly decoded channel number would register the
    // device somewhere other than where the case points.
    for (int ch = 0; ch < 3; ++ch) {
        EXPECT_EQ(f.korvane->chg_num(ch), 0) << c.why;
        EXPECT_EQ(f.korvane->charger(ch), nullptr) << c.why;
        EXPECT_EQ(f.korvane->group_data_id(ch), 0u) << c.why;
    }
    bool found = false;
    for (const auto& l : log.lines()) found = found || (l.level == c.level && l.text == c.log_line);
    EXPECT_TRUE(found) << c.why << ": expected \"" << c.log_line << "\"";
}

// Test names may hold only letters, digits and underscores, so "module index 5" becomes
// "module_index_5". The cast is needed because isalnum is undefined for negative char values.
std::string case_name(const ::testing::TestParamInfo<RefusedCase>& info) {
    std::string n;
    for (const char* p = info.param.why; *p; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return n;
}

// For modules, param3 divided by 10 is the channel (1 to 3) and the remainder is the index (0 to
// 4): 15 is channel 1, index 5, and 40 is channel 4, index 0. 2571 gives channel 257, which cut to
// eight bits would be 1 and pass, so the range check must come before any narrowing. Division
// truncates toward zero, so -11 gives -1 and -1. A param2 of 0 marks a discharger.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceInitRefuses,
    ::testing::Values(
        RefusedCase{"module index 5", "wmbcharger2", p("1", "40", "1", "15"), spdlog::level::warn,
                    "Invalid channel 1 or channel_idx 5 for wmbcharger"},
        RefusedCase{"channel 4", "wmbcharger2", p("1", "40", "1", "40"), spdlog::level::warn,
                    "Invalid channel 4 or channel_idx 0 for wmbcharger"},
        RefusedCase{"channel that would wrap to 1 in eight bits", "wmbcharger2", p("1", "40", "1", "2571"),
                    spdlog::level::warn, "Invalid channel 257 or channel_idx 1 for wmbcharger"},
        RefusedCase{"negative param3", "wmbcharger2", p("1", "40", "1", "-11"), spdlog::level::warn,
                    "Invalid channel -1 or channel_idx -1 for wmbcharger"},
        RefusedCase{"discharger module", "wmbcharger2", p("1", "40", "0", "10"), spdlog::level::info,
                    "放电机型号: wmbcharger2"},
        RefusedCase{"model the factory does not know", "wmbcharger3", p("1", "40", "1", "10"), spdlog::level::err,
                    "不支持的充电设备型号：wmbcharger3"},
        RefusedCase{"group address 5", "wmbvolcur", p("5", "1", "1", "0"), spdlog::level::err,
                    "Invalid addr 5 for wmbvolcur (expected 2 or 3 or 4)"},
        RefusedCase{"unparsable parameters read as zero", "wmbvolcur", "{\"addr\":", spdlog::level::err,
                    "Invalid addr 0 for wmbvolcur (expected 2 or 3 or 4)"},
        RefusedCase{"parameters that are not an object", "wmbvolcur", "[3]", spdlog::level::err,
                    "Invalid addr 0 for wmbvolcur (expected 2 or 3 or 4)"},
        RefusedCase{"boolean member counts as zero", "wmbvolcur", "{\"addr\":true}", spdlog::level::err,
                    "Invalid addr 0 for wmbvolcur (expected 2 or 3 or 4)"},
        RefusedCase{"other model", "wmbups", p("1", "1", "1", "1"), spdlog::level::warn, "属于其他设备型号:wmbups"}),
    case_name);

TEST(DeviceInit, UnparsableParametersDoNotReuseThePreviousDevicesValues) {
    DeviceList d;
    d.charger(41, "wmbcharger2", 1, 40, 1, 10).add(42, "bad", "wmbcharger2", "not json");
    LogCapture log;
    KorvaneFixture f(d);
    // With the first module's values reused the second would register on channel 1 too;
    // read as zero it is a discharger module.
    EXPECT_EQ(f.korvane->chg_num(0), 1);
    // Data id 0 stands for an empty place.
    EXPECT_EQ(f.korvane->chg_data_id(0, 1), 0u);
    EXPECT_TRUE(log.contains("放电机型号: wmbcharger2"));
}

// The same members as unquoted numbers. 31 is channel 3, index 1, hence chg_num(2); the current of
// 35 is taken from the first module registered, even though its index is not 0.
TEST(DeviceInit, NumericMembersAreReadAsTheirValue) {
    DeviceList d;
    d.add(61, "num", "wmbcharger2", "{\"addr\":2,\"param1\":35,\"param2\":1,\"param3\":31}");
    KorvaneFixture f(d);
    EXPECT_EQ(f.korvane->chg_num(2), 1);
    EXPECT_EQ(f.korvane->chg_module_max_cur(2), 35);
}

// Indexes 0 and 2 leave 1 out. The gap is only reported, once for the channel, and both modules
// still count.
TEST(DeviceInit, AGapInAChannelsModuleIndexesIsReported) {
    DeviceList d;
    d.charger(71, "wmbcharger2", 1, 40, 1, 10).charger(72, "wmbcharger2", 2, 40, 1, 12);
    LogCapture log;
    KorvaneFixture f(d);
    EXPECT_EQ(f.korvane->chg_num(0), 2);
    EXPECT_EQ(log.count("通道 1 充电模块索引不连续"), 1u);
}

// The extra module has the valid index 0, so its param3 alone gives no ground for refusal; the
// channel is simply full. Unlike a repeated group board, it must not displace the earlier device,
// so index 0 keeps data id 80.
TEST(DeviceInit, ASixthModuleOfAChannelIsRefused) {
    DeviceList d;
    for (int m = 0; m < 5; ++m) d.charger(80 + m, "wmbchargeryfy", m, 30, 1, 20 + m);
    d.charger(90, "wmbchargeryfy", 9, 30, 1, 20);
    LogCapture log;
    KorvaneFixture f(d);
    EXPECT_EQ(f.korvane->chg_num(1), 5);
    EXPECT_EQ(f.korvane->chg_data_id(1, 0), 80u);
    EXPECT_TRUE(log.contains("已有 5 个充电模块"));
}

TEST(DeviceInit, DeviceIoControlAnswersZeroAndCommandsNothing) {
    KorvaneFixture f(sample_cabinet());
    EXPECT_EQ(f.korvane->DeviceIoControl(123456789LL, 7, "anything"), 0);
    EXPECT_EQ(f.korvane->DeviceIoControl(-1, -1, ""), 0);
    EXPECT_TRUE(f.io->entries().empty());
}

}  // namespace
