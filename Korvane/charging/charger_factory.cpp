/*
 * Maps a model name to a new driver that the caller alone owns and must set up with charge_init
 * before charging.
 */
#include "charging/charger_factory.h"

#include <stdexcept>

#include "base/log.h"
#include "charging/charger_fsb.h"
#include "charging/charger_yfy.h"

std::unique_ptr<ChargerBase> create_charger_fsb() {
    klog::debug("******* create_charger_fsb *******");
    return std::make_unique<ChargerFSB>();
}

std::unique_ptr<ChargerBase> create_charger_yfy() {
    klog::debug("******* create_charger_yfy *******");
    return std::make_unique<ChargerYFY>();
}

std::unique_ptr<ChargerBase> ChargerFactory::create_charger(const std::string& model) {
    // The comparison is exact, so a spelling such as "Yfy" matches neither list and ends in the
    // throw.
    if (model == "YFY" || model == "yfy" || model == "wmbchargeryfy") {
        klog::info("++++++++++++++++++++  create_charger_yfy,model=%s ++++++++++++++++++++", model);
        return create_charger_yfy();
    }
    if (model == "FSB" || model == "fsb" || model == "wmbcharger2") {
        klog::info("++++++++++++++++++++  create_charger_fsb,model=%s ++++++++++++++++++++", model);
        return create_charger_fsb();
    }
    // Throwing means a caller never receives an empty pointer for an unsupported model.
    throw std::invalid_argument("不支持的充电设备型号：" + model);
}
