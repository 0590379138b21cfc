/*
 * Checks how a raw reading is corrected by a record of three linear segments, each with bounds, a
 * gain k and an offset b, and how the shared table of such records behaves. The reading picks a
 * segment by the bounds, and the result is k times the reading plus b, unless the gains are
 * unusable. The table outlives each test, so a test that changes an entry has to put the identity
 * back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "records/app_calibrate.h"
#include "support/log_capture.h"

namespace {
// Joins four calibration points into three segments. For displayed 0 to 10 and actual 0 to 11, k =
// 11 / 10 = 1.1 and b = 0 - 1.1 x 0 = 0. The bounds come from the actual values, not the displayed
// ones.
cal_kb_data from_points(const float disp[4], const float act[4]) {
    cal_kb_data r{};
    for (int s = 0; s < 3; ++s) {
        r.start[s] = act[s];
        r.end[s] = act[s + 1];
        r.k[s] = (act[s + 1] - act[s]) / (disp[s + 1] - disp[s]);
        r.b[s] = act[s] - r.k[s] * disp[s];
    }
    return r;
}
}  // namespace

TEST(CalibrateValue, IdentityAndZeroRecords) {
    const cal_kb_data id = cal_identity();
    const cal_kb_data zero{};
    for (float x : {0.0f, 1.5f, -3.0f, 600.0f}) {
        EXPECT_EQ(calibrate_value(id, x), x);
        EXPECT_EQ(calibrate_value(zero, x), 0.0f);
    }
}

TEST(CalibrateValue, SegmentSelectionByTheActualBounds) {
    const float disp[4] = {0, 10, 20, 30};
    const float act[4] = {0, 11, 22, 33};
    cal_kb_data r = from_points(disp, act);
    // The points lie on one line, so the three segments would give equal results; different
    // offsets reveal which one was used.
    r.b[1] = 1.0f;  // marks segment 1
    r.b[2] = 2.0f;  // marks segment 2
    struct Case {
        float x, expected;
    };
    const Case cases[] = {
        {10.5f, 1.1f * 10.5f},         // segment 0
        {11.0f, 1.1f * 11.0f + 1.0f},  // on an upper bound: next segment
        {25.0f, 1.1f * 25.0f + 2.0f},  // segment 2
        {33.0f, 1.1f * 33.0f + 1.0f},  // at or above end[2]: segment 1
        {-1.0f, 1.1f * -1.0f + 1.0f},  // below everything: segment 1
    };
    for (const auto& c : cases) EXPECT_FLOAT_EQ(calibrate_value(r, c.x), c.expected) << c.x;
}

TEST(CalibrateValue, UnusableGainsPassTheRawValue) {
    cal_kb_data r = cal_identity();
    {
        // In the identity record 7.0 is handled by segment 1, so that is the one to spoil. A gain
        // of exactly 2 is already refused.
        r.k[1] = 2.0f;
        LogCapture log;
        EXPECT_EQ(calibrate_value(r, 7.0f), 7.0f);
        EXPECT_TRUE(log.contains("exceeds the limit of ±2"));
    }
    {
        r.k[1] = 1.0f;
        r.b[1] = std::numeric_limits<float>::quiet_NaN();
        LogCapture log;
        EXPECT_EQ(calibrate_value(r, 7.0f), 7.0f);
        EXPECT_TRUE(log.contains("Invalid gain values detected"));
    }
}

TEST(CalParm, StartsAsIdentityAndCopiesWholeRecords) {
    for (int i = 0; i < kCalRecords; ++i) EXPECT_EQ(cal_parm_get(i).k[1], 1.0f) << i;
    cal_kb_data r = cal_identity();
    r.k[0] = 1.5f;
    cal_parm_set(3, r);
    EXPECT_EQ(cal_parm_get(3).k[0], 1.5f);
    cal_parm_set(3, cal_identity());
    cal_parm_set(99, r);  // out of the table: ignored
    EXPECT_EQ(cal_parm_get(99).k[1], 1.0f);
}
