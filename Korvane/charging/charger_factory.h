// Makes the driver that belongs to a charger-module model name.
#pragma once

#include <memory>
#include <string>

#include "charging/charger_base.h"

std::unique_ptr<ChargerBase> create_charger_fsb();
std::unique_ptr<ChargerBase> create_charger_yfy();

class ChargerFactory {
public:
    // "YFY", "yfy", "wmbchargeryfy" -> YFY; "FSB", "fsb", "wmbcharger2" -> FSB.
    // Throws std::invalid_argument for any other model.
    static std::unique_ptr<ChargerBase> create_charger(const std::string& model);
};
