// FSB driver: byte-exact command journals for start, set-voltage and finish, the retry and
// lock brackets, and frame decoding.
#include "charging/charger_fsb.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/bytes.h"
#include "journal_io.h"
#include "support/log_capture.h"

namespace {

// A driver initialised on the first modules of ids, with a journal in place of the hardware. The
// driver writes decoded frames into data, so the tests read the results there.
struct FsbFixture {
    explicit FsbFixture(uint8_t modules, float max_cur = 40.0f) : io(make_journal_io()) {
        EXPECT_EQ(drv.charge_init(ids, modules, max_cur, io, &data), 0);
    }
    // The command lines only: "send <id> <code> [payload] 5".
    std::vector<std::string> sends() const {
        std::vector<std::string> out;
        for (const auto& e : io->sends()) out.push_back(e.str());
        return out;
    }
    uint32_t ids[5] = {11, 12, 13, 14, 15};
    DVNS_G_Data_t data{};
    std::shared_ptr<JournalIo> io;
    // Declared last, so it is destroyed before the ids and data it was given pointers to.
    ChargerFSB drv;
};

// 30 A over three modules is 10 A each, and 10 of 40 A is 250 per mille, sent low byte first as FA
// 00. Each step goes to all modules before the next begins, so no module is switched on before
// voltage and current are set on all three.
TEST(ChargerFsb, ThirtyAmpsOnThreeModulesSharesTheCurrent) {
    FsbFixture f(3);
    EXPECT_EQ(f.drv.charge_start_eq(30.0f, 56.4f), 0);
    const std::vector<std::string> expected = {
        "send 11 50 [34 02] 5", "send 12 50 [34 02] 5", "send 13 50 [34 02] 5",  // 564 = 56.4 V
        "send 11 52 [FA 00] 5", "send 12 52 [FA 00] 5", "send 13 52 [FA 00] 5",  // 250 per mille
        "send 11 58 [00 00] 5", "send 12 58 [00 00] 5", "send 13 58 [00 00] 5",  // power on
    };
    EXPECT_EQ(f.sends(), expected);
    auto all = f.io->entries();
    ASSERT_EQ(all.front().kind, JournalEntry::Event);
    // Entry 0 is the event; after it the journal runs in groups of lock, send and unlock, nine
    // commands making 27 entries.
    EXPECT_EQ(all.front().str(), "event 11 启动充电开始 | 充电电流:30 A 充电电压:56.4 V 启用模块数:3 电流百分比:25 %");
    // Every command is bracketed by a lock of its module.
    ASSERT_EQ(all.size(), 1u + 9u * 3u);
    for (size_t i = 1; i < all.size(); i += 3) {
        EXPECT_EQ(all[i].str(), "lock " + std::to_string(all[i + 1].data_id) + " 1");
        EXPECT_EQ(all[i + 2].str(), "lock " + std::to_string(all[i + 1].data_id) + " 0");
    }
}

// One module takes the whole 10 A, again 250 per mille of 40 A. The spare modules are switched off
// before the charging one is switched on. For code 58, 01 00 means off and 00 00 means on.
TEST(ChargerFsb, BelowTwentyAmpsOneModuleChargesAndTheOthersAreSwitchedOff) {
    FsbFixture f(3);
    EXPECT_EQ(f.drv.charge_start_eq(10.0f, 56.4f), 0);
    const std::vector<std::string> expected = {
        "send 11 50 [34 02] 5", "send 11 52 [FA 00] 5", "send 12 58 [01 00] 5",
        "send 13 58 [01 00] 5", "send 11 58 [00 00] 5",
    };
    EXPECT_EQ(f.sends(), expected);
}

TEST(ChargerFsb, OneModuleOnlyNeedsNoSwitchOff) {
    FsbFixture f(1);
    EXPECT_EQ(f.drv.charge_start_eq(10.0f, 56.4f), 0);
    const std::vector<std::string> expected = {"send 11 50 [34 02] 5", "send 11 52 [FA 00] 5", "send 11 58 [00 00] 5"};
    EXPECT_EQ(f.sends(), expected);
}

// 100 A over two modules is 50 A each, and 50 of 40 A is 1250 per mille, or 0x04E2. Index 2 is the
// first current command, after the two voltage commands.
TEST(ChargerFsb, PerMilleAboveOneThousandIsSentUncapped) {
    FsbFixture f(2);
    EXPECT_EQ(f.drv.charge_start_eq(100.0f, 56.4f), 0);
    EXPECT_EQ(f.sends()[2], "send 11 52 [E2 04] 5");  // 1250
}

TEST(ChargerFsb, ASetPointIsRoundedToOneDecimalInSinglePrecision) {
    FsbFixture f(1);
    EXPECT_EQ(f.drv.charge_set_voltage(57.3f, 0.0f), 0);
    EXPECT_EQ(f.sends(), std::vector<std::string>{"send 11 50 [3D 02] 5"});  // 573
    f.io->clear();
    EXPECT_EQ(f.drv.charge_set_voltage(57.26f, 0.0f), 0);
    EXPECT_EQ(f.sends(), std::vector<std::string>{"send 11 50 [3D 02] 5"});  // rounds to 57.3
    f.io->clear();
    EXPECT_EQ(f.drv.charge_set_voltage(-5.0f, 0.0f), 0);
    EXPECT_EQ(f.sends(), std::vector<std::string>{"send 11 50 [00 00] 5"});  // saturates at 0
}

// Module 12 is tried three times and then the start gives up with 9: module 13 gets no voltage,
// and no current or switch-on command follows for any module.
TEST(ChargerFsb, AModuleRefusingThreeTimesEndsTheCommandThere) {
    FsbFixture f(3);
    f.io->constant(12, 50, -1);
    LogCapture log;
    EXPECT_EQ(f.drv.charge_start_eq(30.0f, 56.4f), 9);
    const std::vector<std::string> expected = {"send 11 50 [34 02] 5", "send 12 50 [34 02] 5", "send 12 50 [34 02] 5",
                                               "send 12 50 [34 02] 5"};
    EXPECT_EQ(f.sends(), expected);
    EXPECT_EQ(log.count("模块2 命令下发失败，错误码:-1"), 3u);
    EXPECT_TRUE(log.contains("模块2 命令下发失败（已重试3次）"));
}

// Here a positive answer such as 1 is a failure too, unlike the YFY driver, which takes zero or
// more as success.
TEST(ChargerFsb, AnyNonZeroAnswerIsAFailureAndRetriesStopAtTheFirstSuccess) {
    FsbFixture f(1);
    f.io->script(11, 58, {1, -3, 0});
    EXPECT_EQ(f.drv.charge_finish(), 0);
    EXPECT_EQ(f.sends().size(), 3u);
}

// A command code that module 11 refuses, and what charge_start_eq then returns.
struct StepFailure {
    int code;
    int result;
};

class ChargerFsbStepFails : public ::testing::TestWithParam<StepFailure> {};

// 30 A on two modules stays on the shared path, so code 58 is sent here only as a switch-on.
TEST_P(ChargerFsbStepFails, ReportsTheStepsCode) {
    FsbFixture f(2);
    f.io->constant(11, GetParam().code, -2);
    EXPECT_EQ(f.drv.charge_start_eq(30.0f, 56.4f), GetParam().result);
}

// A refused voltage gives 9, a refused current 10 and a refused switch-on 11.
INSTANTIATE_TEST_SUITE_P(Steps, ChargerFsbStepFails,
                         ::testing::Values(StepFailure{50, 9}, StepFailure{52, 10}, StepFailure{58, 11}));

// Code 58 serves for both directions; refused while finishing it gives 13, refused during a start
// 11.
TEST(ChargerFsb, FinishFailureIsThirteen) {
    FsbFixture f(2);
    f.io->constant(12, 58, -1);
    EXPECT_EQ(f.drv.charge_finish(), 13);
}

// Unlike a set-point, a power-off does not stop at the first refusing module, because the modules
// after it would keep charging. The failure is still reported once every module has been told.
TEST(ChargerFsb, APowerOffGoesToEveryModuleWhateverAnEarlierOneAnswered) {
    FsbFixture f(3);
    f.io->constant(11, 58, -1);
    LogCapture log;
    EXPECT_EQ(f.drv.charge_finish(), 13);
    const std::vector<std::string> expected = {"send 11 58 [01 00] 5", "send 11 58 [01 00] 5", "send 11 58 [01 00] 5",
                                               "send 12 58 [01 00] 5", "send 13 58 [01 00] 5"};
    EXPECT_EQ(f.sends(), expected);
    EXPECT_TRUE(log.contains("模块1 命令下发失败（已重试3次）"));
    EXPECT_FALSE(log.contains("所有3个模块命令下发成功"));

    // The spare modules of a one-module start are switched off the same way.
    FsbFixture g(3);
    g.io->constant(12, 58, -1);
    // 10 A selects one module, so 12 and 13 are spare. 12 refuses and the start returns 11, yet 13
    // gets its switch-off once.
    EXPECT_EQ(g.drv.charge_start_eq(10.0f, 56.4f), 11);
    int told_13 = 0;
    for (const auto& e : g.io->sends()) told_13 += e.data_id == 13 && e.code == 58 ? 1 : 0;
    EXPECT_EQ(told_13, 1);
}

// Each of the three init calls lacks one requirement: a maximum current above zero, at least one
// module, or the io. After them the driver still counts as uninitialised, and every command
// returns -1 without touching the journal.
TEST(ChargerFsb, AnUninitialisedDriverCommandsNothing) {
    auto io = make_journal_io();
    ChargerFSB drv;
    uint32_t ids[5] = {1};
    DVNS_G_Data_t data{};
    EXPECT_EQ(drv.charge_init(ids, 1, 0.0f, io, &data), -1);
    EXPECT_EQ(drv.charge_init(ids, 0, 40.0f, io, &data), -1);
    EXPECT_EQ(drv.charge_init(ids, 1, 40.0f, nullptr, &data), -1);
    EXPECT_EQ(drv.charge_start_eq(10.0f, 50.0f), -1);
    EXPECT_EQ(drv.charge_start_fl(10.0f, 50.0f), -1);
    EXPECT_EQ(drv.charge_start_dc(10.0f, 50.0f), -1);
    EXPECT_EQ(drv.charge_set_voltage(50.0f, 0.0f), -1);
    EXPECT_EQ(drv.charge_finish(), -1);
    unsigned char frame[24] = {};
    EXPECT_EQ(drv.charge_get_data(0, 0, frame, 24), -1);
    EXPECT_TRUE(io->entries().empty());
}

TEST(ChargerFsb, FloatAndDcStartsAreEqualizeStarts) {
    FsbFixture f(1);
    LogCapture log;
    EXPECT_EQ(f.drv.charge_start_fl(5.0f, 54.0f), 0);
    EXPECT_EQ(f.drv.charge_start_dc(5.0f, 54.0f), 0);
    EXPECT_TRUE(log.contains("进入浮充模式......"));
    EXPECT_TRUE(log.contains("进入直流屏模式......"));
    // Two starts of one module, each with voltage, current and switch-on.
    EXPECT_EQ(f.sends().size(), 6u);
}

// First and last module count from 1 and are both included, so 2 to 4 sends three commands,
// beginning with id 2. A range of 3 to 2 is empty and succeeds, but a last module of 0 is refused
// with 1, as are an unknown command and missing ids.
TEST(ChargerFsb, IssueSpecificRangeTable) {
    auto io = make_journal_io();
    uint32_t ids[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(fsb_issue_specific_cmd(io, ids, FSB_CMD_POWER_OFF, 2, 4, 0), 0);
    EXPECT_EQ(io->sends().size(), 3u);
    EXPECT_EQ(io->sends().front().data_id, 2u);
    EXPECT_EQ(fsb_issue_specific_cmd(io, ids, FSB_CMD_POWER_OFF, 3, 2, 0), 0);  // empty range
    EXPECT_EQ(fsb_issue_specific_cmd(io, ids, FSB_CMD_POWER_OFF, 1, 0, 0), 1);
    EXPECT_EQ(fsb_issue_specific_cmd(io, ids, 7, 1, 1, 0), 1);
    EXPECT_EQ(fsb_issue_specific_cmd(io, nullptr, FSB_CMD_POWER_OFF, 1, 1, 0), 1);
    EXPECT_EQ(fsb_issue_cmd(io, ids, 9, 1, 0), 1);
    EXPECT_EQ(fsb_issue_cmd(io, ids, FSB_CMD_POWER_ON, 0, 0), 1);
    // Still the three sends of the first call: neither the empty range nor the refused calls sent
    // anything.
    EXPECT_EQ(io->sends().size(), 3u);
}

// Per mille is the current per used module over the module maximum, truncated: 19.99 / 40 gives
// 499.75 and so 499, while 20 / 3 / 40 gives 166.67 and so 166.
TEST(ChargerFsb, CurrentShareTable) {
    struct Case {
        uint8_t modules;
        float current;
        uint16_t max;
        int result;
        uint8_t used;
        uint16_t permille;
    };
    const Case cases[] = {
        {3, 30.0f, 40, 1, 3, 250},                             // shared by all
        {3, 19.99f, 40, 1, 1, 499},                            // one module below 20 A, truncated
        {3, 20.0f, 40, 1, 3, 166},                             // 20 A is shared
        {2, 100.0f, 40, 1, 2, 1250},                           // not capped
        {1, 0.0f, 40, 1, 1, 0},      {0, 30.0f, 40, 0, 9, 9},  // refused: outputs untouched
        {3, 30.0f, 0, 0, 9, 9},
    };
    for (const auto& c : cases) {
        // 9 is a marker that shows whether a refused call left the outputs alone.
        uint8_t used = 9;
        uint16_t permille = 9;
        EXPECT_EQ(fsb_current_cal(c.modules, c.current, c.max, &used, &permille), c.result) << c.current;
        EXPECT_EQ(used, c.used) << c.current;
        EXPECT_EQ(permille, c.permille) << c.current;
    }
    EXPECT_EQ(fsb_current_cal(1, 1.0f, 40, nullptr, nullptr), 0);
}

// A frame holds little-endian floats for voltage at byte 4, current at 12 and capacity at 16, and
// the status at byte 20. The first four modules use slot 4 x channel + module, so module 2 on
// channel 1 lands in slot 6. Shorter than 24 bytes gives -3, a module or channel out of range -2.
TEST(ChargerFsb, FrameDecodingTable) {
    FsbFixture f(3);
    unsigned char frame[24] = {};
    write_f32_le(frame + 4, 53.5f);
    write_f32_le(frame + 12, 12.25f);
    write_f32_le(frame + 16, 3.5f);
    frame[20] = 0x5A;
    struct Case {
        uint8_t module, channel;
        int length;
        int result;
        int slot;  // where the values land, -1 none
    };
    const Case cases[] = {
        {0, 0, 24, 0, 0},   {2, 1, 24, 0, 6},   {1, 2, 30, 0, 9},
        {0, 0, 23, -3, -1}, {3, 0, 24, -2, -1}, {0, 3, 24, -2, -1},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so values left by an earlier frame cannot pass for a result, and
        // a refused frame can be shown to write nothing.
        std::memset(&f.data, 0, sizeof f.data);
        EXPECT_EQ(f.drv.charge_get_data(c.module, c.channel, frame, c.length), c.result) << int(c.module);
        if (c.slot >= 0) {
            EXPECT_FLOAT_EQ(f.data.module_voltage[c.slot], 53.5f);
            EXPECT_FLOAT_EQ(f.data.module_current[c.slot], 12.25f);
            EXPECT_FLOAT_EQ(f.data.module_capacity[c.slot], 3.5f);
            EXPECT_EQ(f.data.module_status[c.slot], 0x5A);
        } else {
            DVNS_G_Data_t zero{};
            EXPECT_EQ(std::memcmp(&f.data, &zero, sizeof zero), 0);
        }
    }
    EXPECT_EQ(f.drv.charge_get_data(0, 0, nullptr, 24), -1);
}

// By the regular rule module 4 on channel 0 would get slot 4, which belongs to module 0 on channel
// 1. It uses slot 12 + channel instead, which gives 14 for channel 2.
TEST(ChargerFsb, FifthModuleLivesBehindTheRegularSlots) {
    FsbFixture f(5);
    unsigned char frame[24] = {};
    write_f32_le(frame + 12, 7.0f);
    EXPECT_EQ(f.drv.charge_get_data(4, 2, frame, 24), 0);
    EXPECT_FLOAT_EQ(f.data.module_current[14], 7.0f);
    EXPECT_EQ(f.drv.charge_get_data(4, 0, frame, 24), 0);
    EXPECT_FLOAT_EQ(f.data.module_current[12], 7.0f);
}

}  // namespace
