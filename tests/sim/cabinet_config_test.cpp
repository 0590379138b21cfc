// Cabinet files: the device list and the batteries behind the channels.
#include "cabinet_config.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/temp_dir.h"

namespace {

constexpr const char* kDevices =
    R"("devices": [{"data_id": 1, "model": "wmbkd"},
                   {"data_id": 2, "model": "wmbchargeryfy", "extra_para": {"param1": "40", "param2": "1", "param3": "10"}}])";

TEST(CabinetConfig, TheExampleCabinetLoadsWithDefaultBatteries) {
    const auto cfg = sim::CabinetConfig::from_json_file(std::string(KORVANE_SOURCE_DIR) + "/sim/cabinet.json");
    EXPECT_EQ(cfg.devices.devices().size(), 9u);
    for (const auto& b : cfg.batteries) EXPECT_EQ(sim::check_battery_params(b), "");
}

TEST(CabinetConfig, BatteriesAndAmbientComeFromTheFile) {
    TempDir dir;
    const std::string path = dir.write("cabinet.json", std::string("{") + kDevices + R"(,
        "ambient": {"temperature": 31.5, "humidity": 60},
        "usb_disk": true,
        "batteries": [{"channel": 2, "capacity_ah": 1.5, "soc": 0.8, "resistance_ohm": 0.1,
                       "ocv": [[0, 20.0], [1, 28.0]]}]})");
    const auto cfg = sim::CabinetConfig::from_json_file(path);
    EXPECT_DOUBLE_EQ(cfg.ambient_c, 31.5);
    EXPECT_DOUBLE_EQ(cfg.humidity, 60.0);
    EXPECT_TRUE(cfg.usb_disk);
    EXPECT_DOUBLE_EQ(cfg.batteries[1].capacity_ah, 1.5);
    EXPECT_DOUBLE_EQ(cfg.batteries[1].soc, 0.8);
    EXPECT_DOUBLE_EQ(cfg.batteries[1].resistance_ohm, 0.1);
    ASSERT_EQ(cfg.batteries[1].ocv.size(), 2u);
    EXPECT_DOUBLE_EQ(cfg.batteries[1].ocv[1].second, 28.0);
    // Channels without an entry keep the default battery.
    EXPECT_DOUBLE_EQ(cfg.batteries[0].capacity_ah, sim::BatteryParams{}.capacity_ah);
}

TEST(CabinetConfig, AFileThatCannotBeUsedIsRefusedWithTheReason) {
    struct Case {
        std::string extra;
        const char* reason;
    } cases[] = {
        {R"("batteries": [{"channel": 4}])", "channel\" 1..3"},
        {R"("batteries": [{"channel": 1, "capacity_ah": "big"}])", "\"capacity_ah\" must be a number"},
        {R"("batteries": [{"channel": 1, "capacity_ah": 0}])", "capacity_ah must be above 0"},
        {R"("batteries": [{"channel": 1, "ocv": [[0, 40], [1]]}])", "[soc, volts] pairs"},
        {R"("batteries": {"channel": 1})", "\"batteries\" must be a list"},
        {R"("ambient": 25)", "\"ambient\" must be an object"},
        {R"("usb_disk": "yes")", "\"usb_disk\" must be true or false"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const std::string path = dir.write("cabinet.json", std::string("{") + kDevices + "," + c.extra + "}");
        try {
            sim::CabinetConfig::from_json_file(path);
            ADD_FAILURE() << "accepted " << c.extra;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(sim::CabinetConfig::from_json_file(dir.file("missing.json")), std::runtime_error);
}

}  // namespace
