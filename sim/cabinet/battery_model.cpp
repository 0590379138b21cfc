#include "battery_model.h"

#include <algorithm>
#include <cmath>

namespace sim {
namespace {

// Each source gives way linearly over this resistance once the terminal voltage reaches its
// set voltage: small enough to look ideal, large enough to share a voltage between sources.
constexpr double kDroopOhm = 0.001;
constexpr int kBisections = 60;

double source_current(const Source& s, double v) { return std::clamp((s.v_set - v) / kDroopOhm, 0.0, s.i_limit); }

bool usable(const Source& s) { return s.i_limit > 0.0 && s.v_set > 0.0; }

}  // namespace

std::string check_battery_params(const BatteryParams& p) {
    if (!(p.capacity_ah > 0.0)) return "capacity_ah must be above 0";
    if (!(p.soc >= 0.0 && p.soc <= 1.0)) return "soc must lie in 0..1";
    if (!(p.soc_max >= 1.0)) return "soc_max must be at least 1";
    if (!(p.resistance_ohm > 0.0)) return "resistance_ohm must be above 0";
    if (!(p.heat_capacity_j_per_k > 0.0) || !(p.cooling_w_per_k >= 0.0))
        return "heat_capacity_j_per_k must be above 0 and cooling_w_per_k at least 0";
    if (p.ocv.size() < 2) return "ocv needs at least two points";
    for (size_t i = 1; i < p.ocv.size(); ++i)
        if (!(p.ocv[i].first > p.ocv[i - 1].first)) return "ocv points need rising soc";
    for (const auto& pt : p.ocv)
        if (!std::isfinite(pt.first) || !std::isfinite(pt.second)) return "ocv points must be numbers";
    return std::string();
}

double ocv_at(const std::vector<std::pair<double, double>>& curve, double soc) {
    if (curve.empty()) return 0.0;
    if (curve.size() == 1) return curve.front().second;
    // The segment that holds soc; the end segments extend beyond the curve.
    size_t i = 1;
    while (i + 1 < curve.size() && soc > curve[i].first) ++i;
    const auto& a = curve[i - 1];
    const auto& b = curve[i];
    return a.second + (b.second - a.second) * (soc - a.first) / (b.first - a.first);
}

Battery::Battery(BatteryParams params, double ambient_c)
    : params_(std::move(params)), soc_(params_.soc), temperature_(ambient_c) {}

void Battery::charge(double current, double dt, double ambient_c) {
    if (!(dt > 0.0)) return;
    const double i = std::max(0.0, current);
    soc_ = std::min(params_.soc_max, soc_ + i * dt / (params_.capacity_ah * 3600.0));
    const double heat = i * i * params_.resistance_ohm;
    const double loss = params_.cooling_w_per_k * (temperature_ - ambient_c);
    temperature_ += (heat - loss) * dt / params_.heat_capacity_j_per_k;
}

void Battery::set_soc(double soc) { soc_ = std::clamp(soc, 0.0, params_.soc_max); }

OperatingPoint solve_operating_point(double ocv, double r, const std::vector<Source>& sources) {
    OperatingPoint op;
    op.voltage = ocv;
    op.currents.assign(sources.size(), 0.0);
    double v_max = 0.0;
    double limits = 0.0;
    for (const auto& s : sources)
        if (usable(s)) {
            v_max = std::max(v_max, s.v_set);
            limits += s.i_limit;
        }
    if (!(r > 0.0) || v_max <= ocv) return op;

    // The sources' current falls and the battery's rises with the terminal voltage: the
    // voltage where both meet lies between ocv and the highest set voltage.
    double lo = ocv, hi = v_max;
    for (int k = 0; k < kBisections; ++k) {
        const double v = 0.5 * (lo + hi);
        double supplied = 0.0;
        for (const auto& s : sources)
            if (usable(s)) supplied += source_current(s, v);
        if (supplied > (v - ocv) / r)
            lo = v;
        else
            hi = v;
    }
    op.voltage = 0.5 * (lo + hi);
    for (size_t i = 0; i < sources.size(); ++i) {
        op.currents[i] = usable(sources[i]) ? source_current(sources[i], op.voltage) : 0.0;
        op.current += op.currents[i];
    }
    op.current_limited = op.current >= limits * (1.0 - 1e-6);
    return op;
}

}  // namespace sim
