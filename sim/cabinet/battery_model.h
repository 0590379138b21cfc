// The battery behind a simulated channel and the charger outputs that feed it.
//
// The battery is an open-circuit voltage that rises with the state of charge (a piecewise
// linear curve), an internal resistance and a capacity in Ah; its temperature follows the
// heat of the internal resistance and relaxes towards the ambient. The charger modules of a
// channel are current-limited voltage sources in parallel: each gives its current limit
// while the terminal voltage lies below its set voltage and holds the voltage once it has
// reached it, so a charge runs at constant current until the terminal voltage meets the set
// voltage and then tapers at constant voltage.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace sim {

struct BatteryParams {
    double capacity_ah = 0.5;     // small, so that a charge ends within minutes
    double soc = 0.3;             // state of charge at the start, 0..1
    double soc_max = 1.2;         // overcharge beyond which the state of charge stops rising
    double resistance_ohm = 0.3;  // internal resistance
    // Open-circuit voltage by state of charge: (soc, V) with rising soc, at least two points;
    // beyond either end the first or last segment is extended.
    std::vector<std::pair<double, double>> ocv = {{0.0, 46.0}, {0.1, 49.5}, {0.9, 54.5}, {1.0, 57.0}, {1.1, 60.0}};
    double heat_capacity_j_per_k = 400.0;
    double cooling_w_per_k = 2.0;
};

// Empty when the parameters are usable, otherwise why not.
std::string check_battery_params(const BatteryParams& p);

// The voltage of a piecewise linear (soc, V) curve at soc.
double ocv_at(const std::vector<std::pair<double, double>>& curve, double soc);

class Battery {
public:
    Battery(BatteryParams params, double ambient_c);

    double soc() const { return soc_; }
    double ocv() const { return ocv_at(params_.ocv, soc_); }
    double resistance() const { return params_.resistance_ohm; }
    double temperature() const { return temperature_; }
    const BatteryParams& params() const { return params_; }
    // Terminal voltage while current (A, charging positive) flows.
    double terminal_voltage(double current) const { return ocv() + current * params_.resistance_ohm; }

    // Takes current (A, charging; negative values count as 0) for dt seconds at the ambient
    // temperature.
    void charge(double current, double dt, double ambient_c);
    void set_soc(double soc);

private:
    BatteryParams params_;
    double soc_;
    double temperature_;
};

// One charger output that is switched on and connected to the battery.
struct Source {
    double v_set = 0.0;    // V
    double i_limit = 0.0;  // A
};

struct OperatingPoint {
    double voltage = 0.0;          // terminal voltage, V
    double current = 0.0;          // total current into the battery, A
    std::vector<double> currents;  // each source's share, A, in the order given
    bool current_limited = false;  // every source at its limit (constant current)
};

// Where the battery (open-circuit voltage ocv, resistance r > 0) meets the sources.
OperatingPoint solve_operating_point(double ocv, double r, const std::vector<Source>& sources);

}  // namespace sim
