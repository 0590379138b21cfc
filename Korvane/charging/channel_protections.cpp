/*
 * Checks live values against the template's limits and turns the reason a run ended into a stop
 * code. first_tripped walks kProtections through trips and logs the first row that holds, so the
 * table's order decides when several hold at once.
 */
#include "charging/channel_protections.h"

#include "base/log.h"

bool trips(const Protection& protection, const RealTimeData& data, const TemplateParameters& limits) {
    return std::visit(
        [&](auto quantity, auto limit) {
            switch (protection.comparison) {
                case Comparison::below:
                    return data.*quantity < limits.*limit;
                case Comparison::at_or_above:
                    return data.*quantity >= limits.*limit;
                default:
                    klog::error("未知的保护比较方式:%d", static_cast<int>(protection.comparison));
                    return false;
            }
        },
        protection.quantity, protection.limit);
}

const Protection* first_tripped(int channel, const RealTimeData& data, const TemplateParameters& limits) {
    for (const Protection& protection : kProtections) {
        if (!trips(protection, data, limits)) continue;
        std::visit(
            [&](auto quantity, auto limit) {
                // Visiting again keeps each value's own type, which the row's %d or %f relies on.
                klog::log(protection.level, protection.text, channel, data.*quantity, limits.*limit);
            },
            protection.quantity, protection.limit);
        return &protection;
    }
    return nullptr;
}

int ConvertOverCode(RunOverCode code) {
    // Completion has no row in the table, so it is answered before the search.
    if (code == RUN_OVER_CHARGE_COMPLETE) return kStopCodeComplete;
    for (const Protection& protection : kProtections)
        if (protection.over_code == code) return protection.stop_code;
    // Reached for RUN_OVER_NONE, for example.
    return 0;
}
