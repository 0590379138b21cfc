#include "app/app_manage_curve.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <new>
#include <random>
#include <vector>

#include "app/app_manage_pages.h"
#include "app/app_page_table.h"
#include "app/app_public_popup.h"
#include "base/bytes.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/saturate.h"
#include "records/app_manage.h"
#include "storage/sqlite_db.h"

dwin_curve* curve[CURVE_CHANNELS] = {};
dwin_num* num_curve_xy_data[4 * CURVE_LABELS] = {};
dwin_num* num_curve_real_xy_data[CURVE_LABELS] = {};
dwin_num* num_curve_multi_chg_xy_data[CURVE_DOUBLE_LABELS] = {};
dwin_num_input* num_input_curve_batv_dsp[6] = {};
dwin_num_input* num_input_curve_all_dsp[9] = {};
dwin_num* num_curve_all_dsp[9] = {};
dwin_interface* iface_multi_chg_curve = nullptr;

uint16_t batv_dsp[6] = {1, 1, 2, 3, 4, 5};
uint16_t all_dsp[9] = {0, 1, 2, 3, 4, 5, 0, 0, 0};

namespace {

constexpr const char* kSourcePath = "app/app_manage";
// Samples read at a time, each page continuing after the last sample read.
constexpr int kSamplePage = 500;
constexpr int kFramePoints = CURVE_POINTS / 2;
constexpr uint32_t kFramePauseMs = 100;
constexpr uint8_t kComponents = 8;
constexpr float kNoMinimum = 9999999.0f;
// The entries of page 6 that are four exclusive choices, in choice order 1..4.
constexpr uint8_t kAllDspChoices[4] = {0, 6, 7, 8};
constexpr uint8_t kNoChoiceEntry = 0xFF;  // an entry that is none of the four
constexpr size_t kNoticePayload = 9;      // the message's payload starts here
constexpr size_t kNoticeWorkId = 4;       // the work id's offset in the notice

void assert_component(uint8_t component, int line) {
    if (component >= kComponents) klog::error("Assertion failed: %s (%s:%d)", "ch_curve < 8", kSourcePath, line);
}

constexpr int kSampleValues = 3;  // voltage, current, capacity

// The values of a run's samples, oldest first, as far as they have been read: a later read
// continues after the last sample read, so a run that grows is read once in all.
struct RunSamples {
    uint32_t work_id = 0;
    uint32_t after_id = 0;           // the last sample read
    float last[kSampleValues] = {};  // a blob too short for a value repeats the one before
    std::vector<float> values[kSampleValues];

    size_t size() const { return values[0].size(); }
    void reset(uint32_t id) {
        work_id = id;
        after_id = 0;
        std::fill(last, last + kSampleValues, 0.0f);
        for (auto& v : values) v.clear();
    }
};

// Reads the samples of the run stored after the last one read, up to CURVE_SAMPLE_LIMIT in
// all. A database error ends the read with what was read before it.
void read_new_samples(RunSamples& s) {
    Sqlite_db& db = SqliteDbHolder::Instance();
    std::vector<history_point> page;
    while (s.size() < CURVE_SAMPLE_LIMIT) {
        if (!db.HistoryVectorGetSamplesAfter(s.work_id, s.after_id, kSamplePage, page)) break;
        for (const history_point& p : page) {
            if (s.size() >= CURVE_SAMPLE_LIMIT) break;
            s.after_id = p.id;
            for (int c = 0; c < kSampleValues; ++c) {
                if (p.size >= 4u * (c + 1)) s.last[c] = read_f32_le(p.data + 4 * c);
                s.values[c].push_back(s.last[c]);
            }
        }
        if (page.size() < static_cast<size_t>(kSamplePage)) break;
    }
}

// read_new_samples, or no samples at all when their buffers cannot be had.
void read_samples_or_none(RunSamples& s) {
    try {
        read_new_samples(s);
    } catch (const std::bad_alloc&) {
        klog::error("history_calculate_curve: no buffer for work_id:%d", s.work_id);
        s.reset(s.work_id);
    }
}

// One component of the samples resampled into out_size points, with the samples' maximum and
// smallest value other than 0; components 3..7 (cell curves, which the 12-byte sample does
// not carry) are 0 for every sample.
void resample(const RunSamples& s, uint8_t component, float* output, uint32_t out_size, float* maximum,
              float* minimum) {
    float max = 0.0f, min = kNoMinimum;
    const size_t n = s.size();
    klog::debug("total_length = %d out_size = %d", static_cast<int>(n), out_size);
    if (component < kSampleValues) {
        for (float v : s.values[component]) {
            max = std::max(max, v);
            if (v != 0.0f) min = std::min(min, v);
        }
        discretize_curve(s.values[component].data(), static_cast<int>(n), output, static_cast<int>(out_size),
                         CURVE_SPREAD);
    } else if (n > 0) {
        const std::vector<float> zeros(n, 0.0f);
        discretize_curve(zeros.data(), static_cast<int>(n), output, static_cast<int>(out_size), CURVE_SPREAD);
    }
    if (maximum) *maximum = max;
    if (minimum) *minimum = min;
}

// Points of a curve: the newest value first, in thousandths of the scale.
void send_points(dwin_curve* c, const float* values, float scale) {
    uint16_t points[CURVE_POINTS] = {};
    if (scale > 0.0f)
        for (int i = 0; i < CURVE_POINTS; ++i)
            points[CURVE_POINTS - 1 - i] = saturate_cast<uint16_t>(values[i] / scale * 1000.0f);
    dwin_curve_show(c, points, kFramePoints);
    dwin_delay(kFramePauseMs);
    dwin_curve_show(c, points + kFramePoints, kFramePoints);
    dwin_delay(kFramePauseMs);
}

// The five value labels: the fifths of the scale in tenths of its unit.
void value_labels(float scale, uint16_t out[5]) {
    for (int k = 1; k <= 5; ++k) out[k - 1] = saturate_cast<uint16_t>(scale * 10.0f * static_cast<float>(k) / 5.0f);
}

// The eight times of the time axis: the first seven eighths, then the whole run.
void eighths(double duration, double out[8]) {
    for (int i = 0; i < 7; ++i) out[i] = duration / 8.0 * (i + 1);
    out[7] = duration;
}

// The whole seconds of a time that a stored record gives: a damaged one may give any value,
// so it is clamped to what the conversion can take (0 for a negative time or NaN).
int64_t whole_seconds(double a) {
    constexpr double kLimit = 9.2e18;  // below 2^63
    if (!(a > 0.0)) return 0;
    return a >= kLimit ? static_cast<int64_t>(kLimit) : static_cast<int64_t>(a);
}

double hhmm(double a) {
    const int64_t s = whole_seconds(a);
    const int64_t label = (s / 3600) * 100 + (s % 3600) / 60;  // whole hours and minutes
    return static_cast<double>(label);
}

void write_labels(dwin_num* const* labels, const float time[8], const uint16_t values[5]) {
    for (int i = 0; i < 8; ++i) dwin_num_set_value_u16(labels[i], saturate_cast<uint16_t>(time[i]));
    for (int k = 0; k < 5; ++k) dwin_num_set_value_u16(labels[8 + k], values[k]);
}

void clear_all_curves() {
    for (auto* c : curve) dwin_curve_clear(c);
}

// A curve of page 38 from samples already read: voltage (0) or current (1) with its margin
// and labels.
void draw_double(dwin_curve* c, const RunSamples& s, uint8_t component, float duration) {
    assert_component(component, __LINE__);
    dwin_curve_clear(c);
    float values[CURVE_POINTS] = {};
    float max = 0.0f, min = 0.0f;
    resample(s, component, values, CURVE_POINTS, &max, &min);
    klog::debug("当前曲线最高为:%f 增加10%%作为显示范围:%f", max, max * 1.1f);
    klog::debug("当前曲线最低为:%f 增加20%%作为显示范围:%f", min, min * 0.8f);
    const float margin = component == 0 ? 1.1f : component == 1 ? 1.2f : 1.0f;
    const float scale = get_valid_max_value(max * margin);
    display_duble_curve_real_xy_data(component, duration, scale);
    send_points(c, values, scale);
}

// The samples of the run page 38 shows, kept between drawings: a history-save notice reads
// only the samples saved since the drawing before. Display thread only.
RunSamples& page_38_samples() {
    static RunSamples* samples = new RunSamples();  // kept for the life of the process
    return *samples;
}

// Both curves of page 38 for a run, from one read of its samples: all of them when `fresh` or
// when the run is another than the one drawn before, otherwise the new ones.
void draw_page_38(const manage_data& run, bool fresh) {
    RunSamples& s = page_38_samples();
    if (fresh || s.work_id != run.work_id) s.reset(run.work_id);
    const size_t before = s.size();
    read_samples_or_none(s);
    clear_all_curves();
    klog::debug("获取WORK_ID:%d，测试时间:%d", run.work_id, run.test_time);
    klog::debug("page 38 work_id:%d samples:%d new:%d", run.work_id, static_cast<int>(s.size()),
                static_cast<int>(s.size() - std::min(before, s.size())));
    const float duration = static_cast<float>(run.test_time);
    draw_double(curve[0], s, 0, duration);
    draw_double(curve[1], s, 1, duration);
}

}  // namespace

void manage_curve_init() {
    for (int c = 0; c < CURVE_CHANNELS; ++c) {
        const uint16_t id = c < 3 ? static_cast<uint16_t>(PAGE_34_DATA_CURVE_VOL + c) : PAGE_37_DATA_CURVE_BATV;
        curve[c] = dwin_curve_create(page[id], static_cast<uint16_t>(c));
        dwin_curve_clear(curve[c]);
    }
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < CURVE_LABELS; ++i)
            num_curve_xy_data[j * CURVE_LABELS + i] =
                dwin_num_create(page[PAGE_34_DATA_CURVE_VOL + j], static_cast<uint16_t>(CURVE_XY_VP + 0x100 * j + i),
                                DWIN_NUM_TYPE_U16);
    for (int i = 0; i < CURVE_LABELS; ++i)
        num_curve_real_xy_data[i] =
            dwin_num_create(page[PAGE_6_CURVE_ALL], static_cast<uint16_t>(CURVE_REAL_XY_VP + i), DWIN_NUM_TYPE_U16);
    for (int i = 0; i < CURVE_DOUBLE_LABELS; ++i)
        num_curve_multi_chg_xy_data[i] = dwin_num_create(
            page[PAGE_38_MULTI_CHARGER_CURVE], static_cast<uint16_t>(CURVE_MULTI_CHG_XY_VP + i), DWIN_NUM_TYPE_U16);
    for (int i = 0; i < 6; ++i)
        num_input_curve_batv_dsp[i] =
            dwin_num_input_create(page[PAGE_37_DATA_CURVE_BATV], static_cast<uint16_t>(CURVE_BATV_DSP_VP + i),
                                  num_input_curve_batv_dsp_callback);
    for (int i = 0; i < 9; ++i)
        num_input_curve_all_dsp[i] =
            dwin_num_input_create(page[PAGE_6_CURVE_ALL], static_cast<uint16_t>(CURVE_ALL_DSP_INPUT_VP + i),
                                  num_input_curve_all_dsp_callback);
    for (int i = 0; i < 9; ++i)
        num_curve_all_dsp[i] =
            dwin_num_create(page[PAGE_6_CURVE_ALL], static_cast<uint16_t>(CURVE_ALL_DSP_VP + i), DWIN_NUM_TYPE_U16);
    iface_multi_chg_curve = dwin_interface_create(page[PAGE_38_MULTI_CHARGER_CURVE], IFACE_MULTI_CHG_CURVE_VP,
                                                  iface_multi_chg_curve_callback);

    const uint16_t batv[6] = {1, 1, 2, 3, 4, 5};
    const uint16_t all[9] = {0, 1, 2, 3, 4, 5, 0, 0, 0};
    std::copy(batv, batv + 6, batv_dsp);
    std::copy(all, all + 9, all_dsp);
}

void history_calculate_curve(uint32_t work_id, uint8_t component, uint8_t cell, float* output, uint32_t out_size,
                             uint32_t* count, float* maximum, float* minimum) {
    assert_component(component, __LINE__);
    klog::info("begin history_calculate_curve work_id:%d ch_curve:%d ch_bat:%d", work_id, component, cell);
    RunSamples s;
    s.reset(work_id);
    read_samples_or_none(s);
    resample(s, component, output, out_size, maximum, minimum);
    if (count) *count = static_cast<uint32_t>(s.size());
}

namespace {
// The spread's noise in [0, 1]: one generator for every caller, seeded once from the clock.
float noise() {
    static std::mutex mutex;
    static std::minstd_rand generator(static_cast<std::minstd_rand::result_type>(kclock::wall_now()));
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<float>(generator() - std::minstd_rand::min()) /
           static_cast<float>(std::minstd_rand::max() - std::minstd_rand::min());
}
}  // namespace

void discretize_curve(const float* input, int n, float* output, int m, float spread) {
    if (!input || !output || n <= 0 || m <= 0) {
        klog::warn("discretize_curve: input or output is NULL or input_size or output_size is 0");
        return;
    }
    if (m < n) {
        const float step = static_cast<float>(n) / static_cast<float>(m);
        for (int j = 0; j < m; ++j) {
            const int start = static_cast<int>(static_cast<float>(j) * step);
            const int end = std::min(static_cast<int>(static_cast<float>(j + 1) * step), n - 1);
            float a = 0.0f;
            if (start <= end) {
                double sum = 0.0;
                for (int k = start; k <= end; ++k) sum += input[k];
                a = static_cast<float>(sum / (end - start + 1));
            }
            const float r = noise();
            output[j] = a + spread * (2.0f * r - 1.0f) * std::fabs(a);
        }
        return;
    }
    // Position i of the output lies at (n - 1) / (m - 1) x i of the input.
    for (int i = 0; i < m; ++i) {
        const double at = m > 1 ? static_cast<double>(n - 1) * i / (m - 1) : 0.0;
        const int k = static_cast<int>(at);
        if (k < n - 1) {
            const double f = at - k;
            output[i] = static_cast<float>(input[k] * (1.0 - f) + input[k + 1] * f);
        } else {
            output[i] = input[n - 1];
        }
    }
}

float get_valid_max_value(float value) { return std::ceil(value * 2.0f) / 2.0f; }

float get_valid_min_value(float value) { return std::floor(value * 2.0f) / 2.0f; }

int curve_display(dwin_curve* c, uint32_t work_id, uint8_t component, uint8_t cell, float duration) {
    assert_component(component, __LINE__);
    dwin_curve_clear(c);
    float values[CURVE_POINTS] = {};
    uint32_t count = 0;
    float max = 0.0f, min = 0.0f;
    history_calculate_curve(work_id, component, cell, values, CURVE_POINTS, &count, &max, &min);
    const float scale = get_valid_max_value(max * 1.1f);
    display_curve_xy_data(component, duration, scale);
    display_curve_real_xy_data(duration, scale);
    send_points(c, values, scale);
    return static_cast<int>(count);
}

int curve_double_display(dwin_curve* c, uint32_t work_id, uint8_t component, float duration) {
    RunSamples s;
    s.reset(work_id);
    read_samples_or_none(s);
    draw_double(c, s, component, duration);
    return static_cast<int>(s.size());
}

void manage_divide_time_into_eight_segments(double duration, float out[8]) {
    double a[8];
    eighths(duration, a);
    for (int i = 0; i < 8; ++i) out[i] = static_cast<float>(a[i] >= 60.0 ? hhmm(a[i]) : std::floor(a[i]));
}

void manage_divide_time_into_eight_segments_duble(double duration, float out[8]) {
    double a[8];
    eighths(duration, a);
    for (int i = 0; i < 8; ++i) {
        if (duration >= 600.0) {
            out[i] = static_cast<float>(hhmm(a[i]));
        } else {
            const int64_t s = whole_seconds(a[i]);
            const int64_t label = (s / 60) * 100 + s % 60;  // whole minutes and seconds
            out[i] = static_cast<float>(label);
        }
    }
}

void display_curve_xy_data(uint8_t page_index, float duration, float scale) {
    const int p = std::min<int>(page_index, 3);
    float time[8];
    uint16_t values[5];
    manage_divide_time_into_eight_segments(duration, time);
    value_labels(scale, values);
    write_labels(&num_curve_xy_data[p * CURVE_LABELS], time, values);
}

void display_curve_real_xy_data(float duration, float scale) {
    float time[8];
    uint16_t values[5];
    manage_divide_time_into_eight_segments(duration, time);
    value_labels(scale, values);
    write_labels(num_curve_real_xy_data, time, values);
}

void display_duble_curve_real_xy_data(uint8_t side, float duration, float scale) {
    float time[8];
    uint16_t values[5];
    manage_divide_time_into_eight_segments_duble(duration, time);
    value_labels(scale, values);
    for (int i = 0; i < 8; ++i)
        dwin_num_set_value_u16(num_curve_multi_chg_xy_data[i], saturate_cast<uint16_t>(time[i]));
    const int first = side == 0 ? 8 : 13;
    for (int k = 0; k < 5; ++k) dwin_num_set_value_u16(num_curve_multi_chg_xy_data[first + k], values[k]);
}

void display_page_38_multi_charger_curve() {
    manage_data run{};
    manage_db_get_last_data(&run);
    if (run.test_time == 0) {
        clear_all_curves();
        klog::debug("获取WORK_ID:%d，测试时间:%d", run.work_id, run.test_time);
        windows_popup_info_print("等待数据更新中...");
        return;
    }
    draw_page_38(run, true);
}

void iface_multi_chg_curve_callback(uint8_t* frame, uint8_t len) {
    if (!frame || len < kNoticePayload + kNoticeWorkId + 4) return;
    const uint32_t work_id = read_u32_le(&frame[kNoticePayload + kNoticeWorkId]);
    manage_data run{};
    if (manage_db_read_work_id(work_id, &run) != 0) return;  // deleted meanwhile: nothing to draw
    draw_page_38(run, false);
}

void num_input_curve_batv_dsp_callback(int addr, uint32_t value) {
    const int i = addr & 0xF;
    if (i >= 6) return;
    batv_dsp[i] = static_cast<uint16_t>(value & 0xF);
    klog::debug("id:%d    kv:%d", i, batv_dsp[i]);
    if (i == 0) {
        for (int k = 1; k < 6; ++k) dwin_num_input_write_char(num_input_curve_batv_dsp[k], batv_dsp[k]);
        for (int c = 3; c < CURVE_CHANNELS; ++c) dwin_curve_clear(curve[c]);
    }
    if (batv_dsp[0] != 1) return;
    const manage_data* run = manage_ticked_entry();
    for (int k = 1; k < 6; ++k) {
        if (batv_dsp[k] != 0 && run)
            curve_display(curve[k + 2], run->work_id, static_cast<uint8_t>(k + 2), static_cast<uint8_t>(batv_dsp[k]),
                          static_cast<float>(run->test_time));
        else
            dwin_curve_clear(curve[k + 2]);
    }
}

void num_input_curve_all_dsp_callback(int addr, uint32_t value) {
    const int i = addr & 0xF;
    if (i >= 9) return;
    const uint16_t v = static_cast<uint16_t>(value & 0xF);
    all_dsp[i] = v;
    klog::info("num_input_curve_all_dsp_callback id:%d kv:%d", i, v);
    if (i >= 1 && i <= 5) {
        dwin_num_set_value_u16(num_curve_all_dsp[i], v);
        return;
    }
    const auto* at = std::find(kAllDspChoices, kAllDspChoices + 4, i);
    const uint8_t choice = static_cast<uint8_t>(at - kAllDspChoices + 1);
    if (v == 0) {
        clear_page6_icon(0);
        return;
    }
    for (uint8_t entry : kAllDspChoices) all_dsp[entry] = entry == i ? 1 : 0;
    clear_page6_icon(choice);
}

void manage_curve_clear() {
    for (int i = 1; i <= 5; ++i) dwin_num_set_value_u16(num_curve_all_dsp[i], all_dsp[i]);
    clear_all_curves();
}

void clear_page6_icon(uint8_t choice) {
    // Choice 0 (or none of 1..4) names an entry outside the four: all of them are unmarked.
    clear_other_num_input_curve(choice >= 1 && choice <= 4 ? kAllDspChoices[choice - 1] : kNoChoiceEntry);
}

void clear_other_curve(uint8_t index) {
    for (int c = 0; c < CURVE_CHANNELS; ++c)
        if (c != index) dwin_curve_clear(curve[c]);
}

void clear_other_num_input_curve(uint8_t index) {
    for (uint8_t entry : kAllDspChoices) {
        const uint16_t mark = entry == index ? 1 : 0;
        dwin_num_input_write_char(num_input_curve_all_dsp[entry], mark);
        dwin_num_set_value_u16(num_curve_all_dsp[entry], mark);
    }
}
