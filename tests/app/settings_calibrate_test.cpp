// Calibration: the gains computed from four points, and the page's cells and keys 17 to 20
// with their popups, the stored rows and the table the device data are corrected with.
#include <cmath>
#include <limits>

#include "settings_fixture.h"

namespace {

// Copies the bit pattern, because a panel entry carries a float as a raw 32-bit word. A cast would
// convert the value instead: 2.5f must travel as 0x40200000, not as 2.
uint32_t bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// Both lists must hold at least four values, since they are indexed without a check.
cal_data points(std::vector<float> disp, std::vector<float> act) {
    cal_data p{};
    for (int i = 0; i < 4; ++i) p.disp[i] = disp[i], p.act[i] = act[i];
    return p;
}

// Each segment's gain is the rise of the actual values over the rise of the displayed ones, here
// 11 / 10 = 1.1, and b is what is left at a segment's end: 11 - 1.1 * 10 = 0.
TEST(CalculateGain, SegmentsBetweenTheFourPoints) {
    const cal_data p = points({0, 10, 20, 30}, {0, 11, 22, 33});
    cal_kb_data r{};
    ASSERT_TRUE(calculate_gain(&p, &r));
    for (int s = 0; s < 3; ++s) {
        EXPECT_FLOAT_EQ(r.k[s], 1.1f) << s;
        EXPECT_NEAR(r.b[s], 0.0f, 1e-5) << s;
    }
    // The bounds are the actual values, so 10.5 falls in segment 0 and 25 in segment 2.
    EXPECT_EQ(std::vector<float>(r.start, r.start + 3), (std::vector<float>{0, 11, 22}));
    EXPECT_EQ(std::vector<float>(r.end, r.end + 3), (std::vector<float>{11, 22, 33}));

    const cal_data offset = points({1, 2, 4, 8}, {3, 5, 9, 17});  // y = 2x + 1 is a gain of 2
    ASSERT_TRUE(calculate_gain(&offset, &r));
    // Segment 2 runs from (4, 9) to (8, 17): k = 8 / 4 = 2 and b = 9 - 2 * 4 = 1.
    EXPECT_FLOAT_EQ(r.k[2], 2.0f);
    EXPECT_FLOAT_EQ(r.b[2], 1.0f);
    // 10 lies between the bounds 9 and 17 of segment 2, so applying the line would give 2 * 10 + 1
    // = 21. The reading must come back unchanged instead.
    EXPECT_EQ(calibrate_value(r, 10.0f), 10.0f) << "stored, but passed through at run time";
}

TEST(CalculateGain, RefusedPoints) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        cal_data p;
        const char* warning;
    };
    // Comparisons with NaN are false, so a NaN among the displayed values fails the rising-order
    // check and gets that warning, as the last case shows. A NaN among the actual values passes
    // that check and is reported as an invalid number.
    const std::vector<Case> cases = {
        {points({0, 10, 10, 30}, {0, 1, 2, 3}), "Error: disp[1] (10.00) must be < disp[2] (10.00)\n"},
        {points({5, 4, 6, 7}, {0, 1, 2, 3}), "Error: disp[0] (5.00) must be < disp[1] (4.00)\n"},
        {points({0, 10, 20, 30}, {0, nan, 2, 3}), "Error: Invalid number detected in input data.\n"},
        {points({0, nan, 20, 30}, {0, 1, 2, 3}), "Error: disp[0] (0.00) must be < disp[1] (nan)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.warning);
        LogCapture log;
        // Starting from the identity makes a partial write visible: the first segment of the first
        // case would have set k[0] to 1 / 10 = 0.1.
        cal_kb_data r = cal_identity();
        EXPECT_FALSE(calculate_gain(&c.p, &r));
        EXPECT_EQ(r.k[0], 1.0f) << "the record is untouched";
        EXPECT_EQ(log.texts(spdlog::level::warn), std::vector<std::string>{c.warning});
    }
    // The actual values need not rise, and the last point's finiteness is not asked for.
    const cal_data falling = points({0, 10, 20, 30}, {9, 5, 1, nan});
    cal_kb_data r{};
    EXPECT_TRUE(validate_cal_data(&falling));
    EXPECT_TRUE(calculate_gain(&falling, &r));
}

class CalibratePage : public SettingsPages {
protected:
    // An entry is 32 bits wide and takes two words, hence the factor 2: cell 5 lies at word offset
    // 10, the 0x0A in the console line checked in CellEntries.
    void cell(int n, uint32_t value) {
        number_on(PAGE_13_SET_CALIBRATE, static_cast<uint16_t>(SYS_CAL_INPUT_VP + 2 * n), value);
    }
    // Displayed and actual values alternate, the displayed one first. Current points start at cell
    // 0 and voltage points at cell 8, so the last voltage point fills cells 14 and 15.
    void enter_points(int first_cell, std::vector<float> disp, std::vector<float> act) {
        for (int i = 0; i < 4; ++i) {
            cell(first_cell + 2 * i, bits(disp[i]));
            cell(first_cell + 2 * i + 1, bits(act[i]));
        }
    }
    // The old popup is cleared first, so the text read afterwards comes from this key.
    void cal_key(uint16_t code) {
        clear_popup();
        settings_key(PAGE_13_SET_CALIBRATE, code);
    }
    // Rows count from 1 in the database, while cal_parm_get counts from 0. The check is an EXPECT
    // because an ASSERT cannot be used in a function that returns a value.
    cal_kb_data stored(int row) {
        cal_kb_data r{};
        EXPECT_EQ(iface_db_read_calibrate_param(row, r), 0);
        return r;
    }
};

// Both channels are 0 at the start of a test because TearDown resets cal_cur and cal_vol. The keys
// must then leave each stored row at the identity gain of 1.
TEST_F(CalibratePage, KeysNeedAChannel) {
    for (uint16_t code : {17, 18, 19, 20}) {
        SCOPED_TRACE(code);
        log.clear();
        cal_key(code);
        EXPECT_EQ(trimmed(popup()), "通道错误");
        EXPECT_EQ(log.texts(spdlog::level::warn).size(), 1u);
    }
    for (int row = 1; row <= kCalRecords; ++row) EXPECT_EQ(stored(row).k[0], 1.0f) << row;
}

TEST_F(CalibratePage, CurrentCalibrationIsStoredAndUsed) {
    cell(SYS_CAL_CUR_CHANNEL_CELL, 3);
    enter_points(0, {0, 10, 20, 30}, {0, 11, 22, 33});
    EXPECT_EQ(cal_cur.channel, 3u);
    EXPECT_EQ(cal_cur.act[3], 33.0f);
    log.clear();
    cal_key(E_SET_SYSTEM_KEY_CAL_CUR);
    EXPECT_EQ(trimmed(popup()), "校准成功");
    EXPECT_TRUE(log.contains("System calibrate CUR ok\r\n"));

    // The voltage rows of channels 1 to 8 come first and the current rows follow, so channel 3 has
    // its current in row 8 + 3 = 11 and in table entry 10.
    const cal_kb_data row = stored(11);  // current of channel 3
    EXPECT_FLOAT_EQ(row.k[1], 1.1f);
    EXPECT_EQ(row.end[2], 33.0f);
    // 10.5 falls in the first segment, 0 to 11, and gives 10.5 * 1.1 = 11.55.
    EXPECT_FLOAT_EQ(calibrate_value(cal_parm_get(10), 10.5f), 11.55f);
    EXPECT_EQ(stored(3).k[0], 1.0f) << "the voltage row of channel 3 is another";

    // Reset: the identity, stored; the page's current cells cleared, the points kept.
    cal_key(E_SET_SYSTEM_KEY_CAL_CUR_RESET);
    EXPECT_EQ(trimmed(popup()), "复位成功");
    const cal_kb_data reset = stored(11);
    const cal_kb_data identity = cal_identity();
    EXPECT_EQ(std::memcmp(&reset, &identity, sizeof reset), 0);
    EXPECT_EQ(calibrate_value(cal_parm_get(10), 10.5f), 10.5f);
    // Eight current cells of two words each make the 16 words.
    EXPECT_EQ(panel->words(SYS_CAL_INPUT_VP, 16), std::vector<uint16_t>(16, 0));
    EXPECT_EQ(cal_cur.act[3], 33.0f);
}

TEST_F(CalibratePage, ACalibrationThatCannotBeStoredIsNotUsed) {
    cell(SYS_CAL_CUR_CHANNEL_CELL, 3);
    enter_points(0, {0, 10, 20, 30}, {0, 11, 22, 33});
    {
        WriteLock lock(folder.history_file());  // another writer, for longer than every attempt
        cal_key(E_SET_SYSTEM_KEY_CAL_CUR);
        EXPECT_EQ(popup(), "保存失败");
    }
    EXPECT_EQ(stored(11).k[1], 1.0f);
    EXPECT_EQ(calibrate_value(cal_parm_get(10), 10.5f), 10.5f) << "readings keep the calibration that is stored";
    // The points are not entered again: they stay in cal_cur after the failed save, so pressing
    // the key once more is enough when the lock is gone.
    cal_key(E_SET_SYSTEM_KEY_CAL_CUR);
    EXPECT_EQ(trimmed(popup()), "校准成功");
    EXPECT_FLOAT_EQ(calibrate_value(cal_parm_get(10), 10.5f), 11.55f);
}

TEST_F(CalibratePage, VoltageCalibrationRefusedKeepsTheRow) {
    cell(SYS_CAL_VOL_CHANNEL_CELL, 2);
    // The second and third displayed values are equal, which would mean dividing by zero for the
    // segment between them.
    enter_points(8, {0, 10, 10, 30}, {0, 1, 2, 3});
    log.clear();
    cal_key(E_SET_SYSTEM_KEY_CAL_VOL);
    EXPECT_EQ(trimmed(popup()), "校准失败");
    EXPECT_TRUE(log.contains("输入校准数据错误"));
    EXPECT_TRUE(log.contains("System calibrate VOL ok\r\n"));
    EXPECT_EQ(stored(2).k[0], 1.0f);

    enter_points(8, {0, 10, 20, 30}, {0, 12, 24, 36});
    cal_key(E_SET_SYSTEM_KEY_CAL_VOL);
    // The gain is 12 / 10 = 1.2. It has to arrive in both places, row 2 of the database and entry
    // 1 of the table in use.
    EXPECT_FLOAT_EQ(stored(2).k[0], 1.2f);
    EXPECT_FLOAT_EQ(cal_parm_get(1).k[0], 1.2f);

    log.clear();
    cal_key(E_SET_SYSTEM_KEY_CAL_VOL_RESET);
    EXPECT_EQ(stored(2).k[0], 1.0f);
    EXPECT_TRUE(log.contains("RST VOL CH:2"));
    // The voltage cells start at cell 8, which is word 16.
    EXPECT_EQ(panel->words(SYS_CAL_INPUT_VP + 16, 16), std::vector<uint16_t>(16, 0));
}

TEST_F(CalibratePage, CellEntries) {
    // Channels outside 1..8 keep the old channel.
    cell(SYS_CAL_CUR_CHANNEL_CELL, 8);
    struct Case {
        int cell;
        uint32_t value;
        const char* popup;
    };
    const std::vector<Case> cases = {
        {SYS_CAL_CUR_CHANNEL_CELL, 0, "电流通道错误应为:1-8"},
        {SYS_CAL_CUR_CHANNEL_CELL, 9, "电流通道错误应为:1-8"},
        {SYS_CAL_VOL_CHANNEL_CELL, 9, "电压通道错误应为:1-8"},
    };
    for (const auto& c : cases) {
        clear_popup();
        cell(c.cell, c.value);
        EXPECT_EQ(popup(), c.popup);
    }
    // The 8 entered before the cases is the upper limit and was accepted; the refused 0 and 9 did
    // not replace it. The voltage channel never got a valid entry and is still 0.
    EXPECT_EQ(cal_cur.channel, 8u);
    EXPECT_EQ(cal_vol.channel, 0u);

    // The read-outs' addresses take no entry; nor does anything past the last cell.
    console.clear();
    cell(16, bits(5.0f));
    cell(17, bits(5.0f));
    EXPECT_EQ(console.count("INPUT REG ERROR...\t\t[\33[32mFail\33[0m]"), 2u);
    // These two go straight to the callback, since the cell helper only forms addresses counted
    // from the first cell.
    num_input_sys_cal_callback(0x5D28, 1);
    num_input_sys_cal_callback(0x5C00, 1);
    EXPECT_EQ(console.count("input val ERROR..."), 2u);

    log.clear();
    cell(5, bits(2.5f));
    // Cell 5 is odd and so an actual value: 5 = 2 * 2 + 1 makes it the third point, act[2].
    EXPECT_EQ(cal_cur.act[2], 2.5f);
    EXPECT_EQ(console.count("input reg 0x0A val 2.500000..."), 1u);
    EXPECT_EQ(log.count("CUR:"), 9u);
    EXPECT_EQ(log.count("VOL:"), 9u);
}

}  // namespace
