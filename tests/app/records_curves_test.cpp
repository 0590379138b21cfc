// The history curves: resampling, scales and axis labels as plain functions; the curve keys
// of the details page for a run with many samples and for one without; page 38 for the
// newest run and redrawn by the history-save notice; the selections of pages 6 and 37.
#include <cmath>

#include "app/app_multi_charger.h"
#include "records_fixture.h"

namespace {

std::vector<float> ramp(int n, float first, float step) {
    std::vector<float> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = first + step * static_cast<float>(i);
    return v;
}

// Both ends are included, so to must be at least from; the sum is kept in double so that long
// ranges do not gather float rounding error.
float mean(const std::vector<float>& v, int from, int to) {
    double s = 0;
    for (int i = from; i <= to; ++i) s += v[static_cast<size_t>(i)];
    return static_cast<float>(s / (to - from + 1));
}

// With 320 samples on 160 points each point covers two steps and shares its last sample with the
// next range: point 0 averages samples 0 to 2 (40.00, 40.05, 40.10, so 40.05). The last range
// would reach sample 320 and is cut to 318 and 319. The random spread may move a point by 0.5 % of
// its average, here about 0.2.
TEST(CurveResampling, DownSamplingAveragesSharedRangesWithinTheSpread) {
    const std::vector<float> in = ramp(320, 40.0f, 0.05f);
    std::vector<float> out(160, -1.0f);
    discretize_curve(in.data(), 320, out.data(), 160, 0.005f);
    bool any_spread = false;
    for (int j = 0; j < 160; ++j) {
        const float a = j < 159 ? mean(in, 2 * j, 2 * j + 2) : mean(in, 318, 319);
        EXPECT_LE(std::fabs(out[static_cast<size_t>(j)] - a), 0.005f * a + 1e-4f) << j;
        // One point off its exact average is enough; output without any spread would pass the
        // tolerance above but fail this check.
        any_spread |= out[static_cast<size_t>(j)] != a;
    }
    EXPECT_TRUE(any_spread) << "the points vary at random";
}

// Both ends are fixed, so point i lies at sample position 99 i / 159. Point 53 falls exactly on
// sample 33 and gives 10 + 0.5 x 33 = 26.5. The same 0.005 spread is passed as for down-sampling,
// and the tight tolerance shows that it has no effect here.
TEST(CurveResampling, UpSamplingInterpolatesWithoutSpread) {
    const std::vector<float> in = ramp(100, 10.0f, 0.5f);
    std::vector<float> out(160, -1.0f);
    discretize_curve(in.data(), 100, out.data(), 160, 0.005f);
    for (int i = 0; i < 160; ++i) {
        const double at = 99.0 * i / 159.0;
        EXPECT_NEAR(out[static_cast<size_t>(i)], 10.0 + 0.5 * at, 1e-4) << i;
    }
    EXPECT_EQ(out[0], in[0]);
    EXPECT_EQ(out[159], in[99]) << "the last point is the last sample";

    // One sample or one point is where the position formula breaks down: (samples - 1) is 0, and
    // for a single point the divisor (points - 1) is 0 too. The sample must then simply be
    // repeated.
    const float one = 7.5f;
    float single[4] = {};
    discretize_curve(&one, 1, single, 4, 0.005f);
    EXPECT_EQ(std::vector<float>(single, single + 4), std::vector<float>(4, 7.5f));
    discretize_curve(&one, 1, single, 1, 0.005f);
    EXPECT_EQ(single[0], 7.5f) << "one point from one sample";
}

// Each call has exactly one bad argument, so each of the four conditions is proved on its own: the
// 9s must survive and every call must log its line once.
TEST(CurveResampling, NothingToResampleLeavesTheOutputAlone) {
    LogCapture log;
    const float in[2] = {1.0f, 2.0f};
    float out[3] = {9.0f, 9.0f, 9.0f};
    discretize_curve(in, 0, out, 3, 0.005f);
    discretize_curve(nullptr, 2, out, 3, 0.005f);
    discretize_curve(in, 2, nullptr, 3, 0.005f);
    discretize_curve(in, 2, out, 0, 0.005f);
    EXPECT_EQ(std::vector<float>(out, out + 3), std::vector<float>(3, 9.0f));
    EXPECT_EQ(log.count("discretize_curve: input or output is NULL or input_size or output_size is 0"), 4u);
}

// The maximum goes up and the minimum down to a multiple of 0.5, and a value already on a half
// stays, so that a scale is not widened needlessly. Halves are exact in float, which is why plain
// equality works.
TEST(CurveLabels, ScalesRoundToHalves) {
    const std::vector<std::pair<float, float>> up = {{63.03f, 63.5f}, {12.0f, 12.0f}, {10.0f * 1.2f, 12.0f},
                                                     {0.0f, 0.0f},    {0.1f, 0.5f},   {63.5f, 63.5f}};
    for (const auto& c : up) EXPECT_EQ(get_valid_max_value(c.first), c.second) << c.first;
    const std::vector<std::pair<float, float>> down = {{63.7f, 63.5f}, {63.4f, 63.0f}, {0.4f, 0.0f}, {2.0f, 2.0f}};
    for (const auto& c : down) EXPECT_EQ(get_valid_min_value(c.first), c.second) << c.first;
}

TEST(CurveLabels, TimeAxisLabels) {
    struct Case {
        double duration;
        bool page_38;
        std::vector<float> labels;
    };
    // Label k is k eighths of the duration, cut down and not rounded: 45 s gives 5.625, shown as
    // 5. Below a minute it is seconds, from a minute on hours x 100 + minutes, so 400 s starts
    // with 50 (seconds) and goes on with 1 (100 s), and 4500 s reads 115. Page 38 writes a short
    // run as minutes x 100 + seconds: 480 s starts with 100. The form follows the whole duration
    // and not the single label, as 600 s shows 1 for its 75 s.
    const std::vector<Case> cases = {
        {45, false, {5, 11, 16, 22, 28, 33, 39, 45}}, {7200, false, {15, 30, 45, 100, 115, 130, 145, 200}},
        {480, false, {1, 2, 3, 4, 5, 6, 7, 8}},  // a minute or more: hhmm
        {400, false, {50, 1, 2, 3, 4, 5, 5, 6}},      {480, true, {100, 200, 300, 400, 500, 600, 700, 800}},
        {600, true, {1, 2, 3, 5, 6, 7, 8, 10}},       {0, true, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.duration) + (c.page_38 ? " page 38" : ""));
        float out[8];
        if (c.page_38)
            manage_divide_time_into_eight_segments_duble(c.duration, out);
        else
            manage_divide_time_into_eight_segments(c.duration, out);
        EXPECT_EQ(std::vector<float>(out, out + 8), c.labels);
    }
}

// A damaged record can give any test time: the labels stay defined and are clamped, huge
// for a time beyond what the conversion takes, 0 for a negative one or NaN.
TEST(CurveLabels, TimesADamagedRecordGivesAreClamped) {
    float out[8];
    manage_divide_time_into_eight_segments(1.8e19, out);  // 2^64 s and more
    // The first label is the smallest: an eighth of 1.8e19 s is 2.25e18 s or 6.25e14 hours, and
    // with the hours in the hundreds that is 6.25e16, just above the bound.
    for (float label : out) EXPECT_GE(label, 6e16f);
    manage_divide_time_into_eight_segments_duble(1.8e19, out);
    for (float label : out) EXPECT_GE(label, 6e16f);
    for (const double d : {-100.0, std::nan("")}) {
        manage_divide_time_into_eight_segments_duble(d, out);
        for (float label : out) EXPECT_EQ(label, 0.0f) << d;
    }
}

// Puts runs and samples straight into the database, works the pages by their keys and compares
// what the emulated panel received with values worked out again from the samples.
class Curves : public RecordsTest {
protected:
    // A run of channel 1 whose sample i has the voltage 40 + 0.01 i, the current 10 A and
    // the capacity 0.001 i Ah.
    void add_ramp_run(uint32_t work_id, int samples, uint64_t test_time) {
        // Channel index 0 is channel 1 on the panel. The test time is stored apart from the
        // samples, and the time axis follows it: 300 samples with a test time of 480 s are
        // labelled up to 480 s.
        add_run(work_id, 0, 1, utc("2025-03-07 14:05:09"), test_time);
        add_samples(work_id, samples, [](int i) {
            return Sample{40.0f + 0.01f * static_cast<float>(i), 10.0f, 0.001f * static_cast<float>(i)};
        });
    }
    // The details page of row 0 of channel 1, template 1.
    void open_details() {
        list_group(1, 1);
        tick_row(0);
        press(3);
        ASSERT_EQ(panel->page(), PAGE_33_DATA_INFO);
    }
    // Every point of a curve channel within the spread (and the rounding) of what the
    // samples give: the newest first, each the value over the scale in thousandths.
    void expect_points(uint8_t channel, const std::vector<float>& samples, float scale) {
        // The panel gets the newest point first, so range j of the samples is compared with point
        // 159 - j. With 1000 samples the step is 6.25 and range 1 covers samples 6 to 12; their
        // mean of 40.09 V on a scale of 55 gives about 729, with a tolerance of about 4.6.
        const std::vector<uint16_t> points = panel->curve(channel);
        ASSERT_EQ(points.size(), 160u);
        const int n = static_cast<int>(samples.size());
        const float step = static_cast<float>(n) / 160.0f;
        for (int j = 0; j < 160; ++j) {
            const int start = static_cast<int>(static_cast<float>(j) * step);
            // For the last point (j + 1) x step is n itself, one past the last sample, so the end
            // is held at n - 1.
            const int end = std::min(static_cast<int>(static_cast<float>(j + 1) * step), n - 1);
            const float expected = mean(samples, start, end) / scale * 1000.0f;
            EXPECT_NEAR(points[static_cast<size_t>(159 - j)], expected, 0.005f * expected + 1.0f) << j;
        }
    }
    std::vector<uint16_t> labels(uint16_t addr, size_t n) const { return panel->words(addr, n); }
};

TEST_F(Curves, CurveKeysDrawARunWithManySamples) {
    add_ramp_run(1, 1000, 5000);
    std::vector<float> voltage, current, capacity;
    for (int i = 0; i < 1000; ++i) {
        voltage.push_back(40.0f + 0.01f * static_cast<float>(i));
        current.push_back(10.0f);
        capacity.push_back(0.001f * static_cast<float>(i));
    }
    // The cases hold references to the sample vectors above, which must be filled first and
    // outlive them.
    struct Case {
        uint16_t key, opens;
        uint8_t channel;
        const std::vector<float>& samples;
        float scale;
        std::vector<uint16_t> values;  // the five value labels
    };
    // The scale is the highest sample x 1.1, rounded up to a half: 49.99 V gives 54.989 and so 55.
    // The labels are its five fifths in tenths: 11.0 V is sent as 110. For the capacity 1.0989
    // becomes 1.5, with steps of 0.3 sent as 3.
    const std::vector<Case> cases = {
        {9, PAGE_34_DATA_CURVE_VOL, 0, voltage, 55.0f, {110, 220, 330, 440, 550}},  // 49.99 V x 1.1
        {11, PAGE_35_DATA_CURVE_CUR, 1, current, 11.0f, {22, 44, 66, 88, 110}},
        {12, PAGE_36_DATA_CURVE_CAP, 2, capacity, 1.5f, {3, 6, 9, 12, 15}},  // 0.999 Ah x 1.1
    };
    // An eighth of 5000 s is 625 s, a little over 10 minutes; the sixth label is 3750 s, 1 hour 2
    // minutes, so 102.
    const std::vector<uint16_t> time = {10, 20, 31, 41, 52, 102, 112, 123};  // of 5000 s
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        open_details();
        panel->clear_frames();
        // Counted after the clearing and just before the key, so that the check below sees this
        // key's frames alone.
        const size_t before = panel->curve_writes().size();
        press(c.key);
        EXPECT_EQ(panel->page(), c.opens);
        EXPECT_EQ(popup_texts(),
                  (std::vector<std::string>{"读取数据库中......ID:1", "读取数据库完成 共有：1000 条数据"}));
        expect_points(c.channel, c.samples, c.scale);
        std::vector<uint16_t> expected = time;
        expected.insert(expected.end(), c.values.begin(), c.values.end());
        // Each curve channel has its own label block, 0x100 apart: eight time labels, then five
        // value labels.
        EXPECT_EQ(labels(static_cast<uint16_t>(CURVE_XY_VP + 0x100 * c.channel), 13), expected);
        EXPECT_EQ(labels(CURVE_REAL_XY_VP, 13), expected) << "page 6 shows the last drawing's labels";
        // Two frames of 80 points.
        const auto writes = panel->curve_writes();
        ASSERT_EQ(writes.size(), before + 2);
        for (size_t i = before; i < writes.size(); ++i) {
            const auto& w = writes[i];
            EXPECT_EQ(w.channel, c.channel);
            EXPECT_EQ(w.points.size(), 80u);
        }
        press(0);
        EXPECT_EQ(panel->page(), PAGE_33_DATA_INFO);
        press(0);
    }
}

TEST_F(Curves, ARunWithoutSamplesDrawsZeros) {
    add_run(1, 0, 1, utc("2025-03-07 14:05:09"), 45);
    // The 99s stand for labels of an earlier drawing; they must all be overwritten, the value
    // labels with 0.
    for (uint16_t i = 0; i < 13; ++i) panel->set_word(static_cast<uint16_t>(CURVE_XY_VP + i), 99);
    open_details();
    panel->clear_frames();
    press(10);
    EXPECT_EQ(panel->page(), PAGE_34_DATA_CURVE_VOL);
    // Without samples the highest value and with it the scale are 0; the curve must still be drawn
    // in full length, as zeros.
    EXPECT_EQ(panel->curve(0), std::vector<uint16_t>(160, 0));
    EXPECT_EQ(labels(CURVE_XY_VP, 13), (std::vector<uint16_t>{5, 11, 16, 22, 28, 33, 39, 45, 0, 0, 0, 0, 0}));
    EXPECT_EQ(popup(), "读取数据库完成 共有：0 条数据");
}

TEST_F(Curves, CurveKeysWithoutATickedRowDrawNothing) {
    add_ramp_run(1, 20, 100);
    list_group(1, 1);
    // press takes the key address from the page shown, so this key arrives at the list page and
    // not at the details page.
    press(9);
    EXPECT_EQ(panel->page(), PAGE_32_DATA_LIST);
    EXPECT_EQ(popup(), "未勾选任何数据...");
    EXPECT_TRUE(panel->curve_writes().empty());
}

// Adds the live curve on page 38, reached by its key on page 67 or redrawn by a history-save
// notice, which the tests send themselves.
class LiveCurve : public Curves {
protected:
    void SetUp() override {
        Curves::SetUp();
        // A fatal failure in the base set-up ends only that function, so it must be asked for here
        // before going on.
        if (HasFatalFailure()) return;
        idle_channels(3);
    }
    // The curve key of page 67.
    void curve_key() {
        panel->set_page(PAGE_67_MULTI_CHARGER_MAIN);
        key(static_cast<uint16_t>(MULTI_CHARGER_KEY_VP + 0x300), 51);
    }
    // The history-save notice of a channel, while the panel shows page_id.
    void notice(uint16_t page_id, uint32_t work_id) {
        panel->set_page(page_id);
        // The work id travels as two words, the low one first: run 1 ends the record with 1, 0.
        const uint16_t record[4] = {1, 0, static_cast<uint16_t>(work_id & 0xFFFF),
                                    static_cast<uint16_t>(work_id >> 16)};
        ASSERT_EQ(display.dwin_interface_send(IFACE_MULTI_CHG_CURVE_VP, 0x7612, record, sizeof record), 0);
        ASSERT_TRUE(dispatch_one());
        sync();
    }
    // Has to give the same values as the sample functions in the tests, 0.01 V per sample.
    std::vector<float> voltages(int n, float first) {
        std::vector<float> v;
        for (int i = 0; i < n; ++i) v.push_back(first + 0.01f * static_cast<float>(i));
        return v;
    }
};

TEST_F(LiveCurve, NewestRunWithoutTestTimeWaitsForData) {
    for (uint8_t c = 0; c < 2; ++c) {
        // Points left from an earlier drawing: only with them does an empty curve afterwards show
        // that the key cleared it.
        const uint16_t points[2] = {5, 6};
        dwin_curve_show(curve[c], points, 2);
    }
    add_run(1, 0, 1, utc("2025-03-07 14:05:09"), 0);
    curve_key();
    EXPECT_EQ(panel->page(), PAGE_38_MULTI_CHARGER_CURVE);
    EXPECT_EQ(popup(), "等待数据更新中...");
    EXPECT_TRUE(panel->curve(0).empty());
    EXPECT_TRUE(panel->curve(1).empty());
}

TEST_F(LiveCurve, NewestRunIsDrawnAndEachNoticeRedrawsItsRun) {
    add_ramp_run(1, 300, 480);
    // Run 2 is the newest by work id as well as by begin time.
    add_run(2, 1, 1, utc("2025-03-07 16:00:00"), 7200);
    add_samples(2, 50, [](int i) { return Sample{50.0f + 0.01f * static_cast<float>(i), 20.0f, 1.0f}; });
    curve_key();
    EXPECT_EQ(panel->page(), PAGE_38_MULTI_CHARGER_CURVE);
    // The newest run: 7200 s, 50.49 V x 1.1 and 20 A x 1.2.
    expect_points(0, voltages(50, 50.0f), 56.0f);
    expect_points(1, std::vector<float>(50, 20.0f), 24.0f);
    // Eight time labels, five for the voltage and five for the current. 50.49 V x 1.1 is 55.539,
    // rounded up to 56, with steps of 11.2 sent as 112. The current has the factor 1.2 here, not
    // the 1.1 of the details page: 24 A in steps of 4.8, sent as 48.
    EXPECT_EQ(labels(CURVE_MULTI_CHG_XY_VP, 18), (std::vector<uint16_t>{15, 30, 45, 100, 115, 130, 145, 200, 112, 224,
                                                                        336, 448, 560, 48, 96, 144, 192, 240}));

    // A notice of run 1 while page 38 is shown: its curves, and the notice on the panel.
    notice(PAGE_38_MULTI_CHARGER_CURVE, 1);
    expect_points(0, voltages(300, 40.0f), 47.5f);  // 42.99 V x 1.1
    expect_points(1, std::vector<float>(300, 10.0f), 12.0f);
    // The 480 s are written as minutes and seconds, 100 for one minute; 47.5 V gives steps of 9.5
    // and 12 A steps of 2.4.
    EXPECT_EQ(labels(CURVE_MULTI_CHG_XY_VP, 18), (std::vector<uint16_t>{100, 200, 300, 400, 500, 600, 700, 800, 95, 190,
                                                                        285, 380, 475, 24, 48, 72, 96, 120}));
    EXPECT_EQ(panel->words(0x7612, 4), (std::vector<uint16_t>{1, 0, 1, 0}));

    // On another page the notice is dropped; a run deleted meanwhile draws nothing.
    const size_t drawn = panel->curve_writes().size();
    // Run 2 is still stored and could be drawn, so it is the page alone that makes the notice
    // drop.
    notice(PAGE_67_MULTI_CHARGER_MAIN, 2);
    EXPECT_EQ(panel->curve_writes().size(), drawn);
    notice(PAGE_38_MULTI_CHARGER_CURVE, 77);
    EXPECT_EQ(panel->curve_writes().size(), drawn);
    EXPECT_EQ(panel->curve(0).size(), 160u) << "the curves stay as they were";
}

TEST_F(LiveCurve, ANoticeOfTheShownRunReadsOnlyItsNewSamples) {
    add_run(2, 1, 1, utc("2025-03-07 16:00:00"), 7200);
    add_samples(2, 50, [](int i) { return Sample{50.0f + 0.01f * static_cast<float>(i), 20.0f, 1.0f}; });
    curve_key();
    EXPECT_TRUE(log.contains("page 38 work_id:2 samples:50 new:50"));

    // Five more samples saved: the notice reads those five and draws all 55.
    auto history = folder.open(folder.history_file());
    // Copies the first five samples of the run as new rows behind the other 50. The highest
    // voltage stays 50.49 V, so the scale stays 56, and the expected curve below ends with the
    // first five values again.
    history->exec(
        "INSERT INTO wmb_device_history_vector(data_id, work_id, original_data, added_datetime) "
        "SELECT data_id, work_id, original_data, added_datetime FROM wmb_device_history_vector "
        "WHERE work_id = 2 ORDER BY id LIMIT 5");
    log.clear();
    notice(PAGE_38_MULTI_CHARGER_CURVE, 2);
    EXPECT_TRUE(log.contains("page 38 work_id:2 samples:55 new:5"));
    std::vector<float> v = voltages(50, 50.0f);
    for (int i = 0; i < 5; ++i) v.push_back(v[static_cast<size_t>(i)]);
    expect_points(0, v, 56.0f);

    // A notice of another run reads that run whole.
    add_ramp_run(1, 30, 480);
    log.clear();
    notice(PAGE_38_MULTI_CHARGER_CURVE, 1);
    // The count of samples already read belongs to one run: although 55 were read for run 2, all
    // 30 of run 1 count as new.
    EXPECT_TRUE(log.contains("page 38 work_id:1 samples:30 new:30"));
}

TEST_F(Curves, CombinedPageChoicesAreExclusive) {
    panel->set_page(PAGE_6_CURVE_ALL);
    // Reads the marks of the four choices that exclude one another: entries 0, 6, 7 and 8.
    const auto marks = [&] {
        std::vector<uint16_t> m;
        for (uint16_t i : {0, 6, 7, 8}) m.push_back(panel->word(static_cast<uint16_t>(CURVE_ALL_DSP_VP + i)));
        return m;
    };
    number(CURVE_ALL_DSP_INPUT_VP + 7, 1);
    EXPECT_EQ(marks(), (std::vector<uint16_t>{0, 0, 1, 0}));
    EXPECT_EQ(panel->word(CURVE_ALL_DSP_INPUT_VP + 7), 1);
    // Choosing entry 0 takes the mark from entry 7, and the input 3 is stored and shown as 1.
    number(CURVE_ALL_DSP_INPUT_VP + 0, 3);
    EXPECT_EQ(marks(), (std::vector<uint16_t>{1, 0, 0, 0}));
    EXPECT_EQ((std::vector<uint16_t>{all_dsp[0], all_dsp[6], all_dsp[7], all_dsp[8]}),
              (std::vector<uint16_t>{1, 0, 0, 0}));
    // Switching the chosen entry off leaves none chosen; no other one takes its place.
    number(CURVE_ALL_DSP_INPUT_VP + 0, 0);
    EXPECT_EQ(marks(), (std::vector<uint16_t>{0, 0, 0, 0}));
    EXPECT_EQ(all_dsp[0], 0);

    number(CURVE_ALL_DSP_INPUT_VP + 2, 0x17);  // cell number 7, from the low 4 bits
    EXPECT_EQ(panel->word(CURVE_ALL_DSP_VP + 2), 7);
    EXPECT_EQ(all_dsp[2], 7);
    EXPECT_TRUE(panel->curve_writes().empty()) << "the selection draws nothing";
}

TEST_F(Curves, CellCurvesOfTheTickedRunCarryNoData) {
    add_ramp_run(1, 20, 100);
    open_details();
    panel->set_page(PAGE_37_DATA_CURVE_BATV);
    log.clear();
    // Entry i of the selection belongs to curve channel i + 2, so entry 3 empties channel 5. The
    // four others are worked out again, one log line each, and are zeros although the run has
    // samples.
    number(CURVE_BATV_DSP_VP + 3, 0);  // cell curve 5 off
    EXPECT_EQ(batv_dsp[3], 0);
    for (uint8_t c = 3; c < 8; ++c)
        EXPECT_EQ(panel->curve(c), c == 5 ? std::vector<uint16_t>{} : std::vector<uint16_t>(160, 0)) << int(c);
    EXPECT_EQ(log.count("begin history_calculate_curve work_id:1"), 4u);

    number(CURVE_BATV_DSP_VP + 0, 0);  // switched off: inputs shown, curves emptied
    // Entry 0 switches all five curves together but keeps the single choices: each entry shows its
    // own number, and entry 3, switched off before, stays 0.
    EXPECT_EQ(panel->words(CURVE_BATV_DSP_VP + 1, 5), (std::vector<uint16_t>{1, 2, 0, 4, 5}));
    for (uint8_t c = 3; c < 8; ++c) EXPECT_TRUE(panel->curve(c).empty()) << int(c);
}

}  // namespace
