/*
 * Corrects readings with a piecewise linear gain and offset, and derives those gains from four
 * measured points. calculate_gain turns points that pass validate_cal_data into a record,
 * cal_parm_set puts it into the shared table, and a reader takes a copy with cal_parm_get for
 * calibrate_value. The mutex is held for the copying alone, so the arithmetic runs on a private
 * record.
 */
#include "records/app_calibrate.h"

#include <cmath>
#include <mutex>

#include "base/log.h"

namespace {
std::mutex g_cal_mutex;  // guards cal_parm

struct IdentityTable {
    IdentityTable() {
        for (auto& r : cal_parm) r = cal_identity();
    }
};
}  // namespace

cal_kb_data cal_parm[kCalRecords];
// Without this the table would start zeroed, and a gain of 0 with offset 0 turns every reading
// into 0.
static IdentityTable g_identity_at_load;  // identity until the stored table is loaded

cal_kb_data cal_identity() {
    cal_kb_data r{};
    for (int s = 0; s < 3; ++s) {
        r.start[s] = 0.0f;
        r.end[s] = 0.0f;
        r.k[s] = 1.0f;
        r.b[s] = 0.0f;
    }
    return r;
}

cal_kb_data cal_parm_get(int index) {
    if (index < 0 || index >= kCalRecords) return cal_identity();
    std::lock_guard<std::mutex> lock(g_cal_mutex);
    return cal_parm[index];
}

void cal_parm_set(int index, const cal_kb_data& record) {
    if (index < 0 || index >= kCalRecords) return;
    std::lock_guard<std::mutex> lock(g_cal_mutex);
    cal_parm[index] = record;
}

float calibrate_value(cal_kb_data r, float x) {
    // A value outside all three segments uses the middle one. The identity record relies on this:
    // its segments are empty (0 <= x < 0 never holds), so x comes back as 1 * x + 0.
    int s = 1;
    if (r.start[0] <= x && x < r.end[0])
        s = 0;
    else if (r.start[1] <= x && x < r.end[1])
        s = 1;
    else if (r.start[2] <= x && x < r.end[2])
        s = 2;
    const float k = r.k[s];
    const float b = r.b[s];
    if (std::fabs(k) >= 2.0f) {
        klog::warn("Error:(%.3f) exceeds the limit of ±2. Calibration failed.\n", k);
        return x;
    }
    if (!std::isfinite(k) || !std::isfinite(b)) {
        klog::warn("Warning: Invalid gain values detected (k = %.3f, b = %.3f), using raw disp value.\n", k, b);
        return x;
    }
    return k * x + b;
}

bool validate_cal_data(const cal_data* p) {
    if (!p) return false;
    for (int i = 0; i < 3; ++i) {
        // Written as a negated less-than so that a NaN on either side is refused too.
        if (!(p->disp[i] < p->disp[i + 1])) {
            klog::warn("Error: disp[%d] (%.2f) must be < disp[%d] (%.2f)\n", i, p->disp[i], i + 1, p->disp[i + 1]);
            return false;
        }
        if (!std::isfinite(p->disp[i]) || !std::isfinite(p->act[i])) {
            klog::warn("Error: Invalid number detected in input data.\n");
            return false;
        }
    }
    return true;
}

bool calculate_gain(const cal_data* p, cal_kb_data* out) {
    if (!out || !validate_cal_data(p)) return false;
    for (int s = 0; s < 3; ++s) {
        // Shown 10 and 20 against actual 11 and 22 give k = 11 / 10 = 1.1 and b = 11 - 1.1 * 10 =
        // 0.
        const float dx = p->disp[s + 1] - p->disp[s];
        const float dy = p->act[s + 1] - p->act[s];
        out->start[s] = p->act[s];
        out->end[s] = p->act[s + 1];
        out->k[s] = dx == 0.0f ? 0.0f : dy / dx;
        out->b[s] = p->act[s] - out->k[s] * p->disp[s];
        klog::info("Segment %d: k = %.3f, b = %.3f\n", s + 1, out->k[s], out->b[s]);
    }
    return true;
}
