/*
 * Checks which model names ChargerFactory turns into a driver and which it refuses with an
 * exception that names the model.
 */
#include "charging/charger_factory.h"

#include <gtest/gtest.h>

#include <stdexcept>

// Names match only in the listed spellings: FSB and fsb are accepted, the mixed Fsb is not.
TEST(ChargerFactory, ModelNamesTable) {
    struct Case {
        const char* model;
        const char* driver;  // nullptr: refused
    };
    const Case cases[] = {
        {"YFY", "YFY"},   {"yfy", "YFY"},           {"wmbchargeryfy", "YFY"},
        {"FSB", "FSB"},   {"fsb", "FSB"},           {"wmbcharger2", "FSB"},
        {"Fsb", nullptr}, {"wmbcharger3", nullptr}, {"wmbchargerfsbfbi", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        if (c.driver) {
            auto d = ChargerFactory::create_charger(c.model);
            ASSERT_TRUE(d) << c.model;
            EXPECT_EQ(d->get_model(), c.driver) << c.model;
            // The factory only builds the driver; it still needs charge_init before it can command
            // anything.
            EXPECT_FALSE(d->initialised()) << c.model;
        } else {
            // Caught by hand because the message is compared too, not just the exception type.
            try {
                ChargerFactory::create_charger(c.model);
                ADD_FAILURE() << c.model << " accepted";
            } catch (const std::invalid_argument& e) {
                EXPECT_EQ(std::string(e.what()), std::string("不支持的充电设备型号：") + c.model);
            }
        }
    }
}
