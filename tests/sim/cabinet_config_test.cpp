// Cabinet files: the device list and the batteries behind the channels.
#include "cabinet_config.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace {

// The fragment has neither outer braces nor a trailing comma; each test opens the object, adds its
// own comma and members, and closes it.
constexpr const char* kDevices =
    R"("devices": [{"data_id": 1, "model": "wmbkd"},
                   {"data_id": 2, "model": "wmbchargeryfy", "extra_para": {"param1": "40", "param2": "1", "param3": "10"}}])";

TEST(CabinetConfig, TheExampleCabinetLoadsWithDefaultBatteries) {
    const auto cfg = sim::CabinetConfig::from_json_file(std::string(KORVANE_SOURCE_DIR) + "/sim/cabinet.json");
    // The count is tied to sim/cabinet.json, so adding or removing a device there means changing
    // it here.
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
    // The file counts channels from 1 and the array from 0, so channel 2 is found at index 1.
    EXPECT_DOUBLE_EQ(cfg.batteries[1].capacity_ah, 1.5);
    EXPECT_DOUBLE_EQ(cfg.batteries[1].soc, 0.8);
    EXPECT_DOUBLE_EQ(cfg.batteries[1].resistance_ohm, 0.1);
    // The list from the file replaces the default curve instead of adding to it. The size is
    // asserted first because the next check reads the second point.
    ASSERT_EQ(cfg.batteries[1].ocv.size(), 2u);
    EXPECT_DOUBLE_EQ(cfg.batteries[1].ocv[1].second, 28.0);
    // Channels without an entry keep the default battery.
    EXPECT_DOUBLE_EQ(cfg.batteries[0].capacity_ah, sim::BatteryParams{}.capacity_ah);
}

TEST(CabinetConfig, TemplatesSettingsAndSystemValuesComeFromTheFile) {
    TempDir dir;
    const std::string path = dir.write("cabinet.json", std::string("{") + kDevices + R"(,
        "templates": [{"channel": 3, "template": 8, "bat_group_id": "BANK-3", "chg_mode": 2, "chg_size": 2}],
        "settings": {"chg3_cur_prot": 70, "scroll_switch": 0},
        "system": {"data_save_time": 10, "env_temp_protect": 55, "vol_protect": 58.5}})");
    const auto cfg = sim::CabinetConfig::from_json_file(path);
    ASSERT_EQ(cfg.templates.size(), 1u);
    const auto& t = cfg.templates[0];
    // Unlike the index into batteries, a template keeps the channel number as the file gives it,
    // counted from 1.
    EXPECT_EQ(t.channel, 3);
    EXPECT_EQ(t.number, 8);
    // The id is optional, so a template that gives none can be told from one that does.
    EXPECT_EQ(t.bat_group_id, std::optional<std::string>("BANK-3"));
    using Field = std::pair<std::string, uint32_t>;
    // Only the numeric template values land in fields; channel, template and bat_group_id have
    // members of their own. Vectors compare by position, and here file order and alphabetical
    // order agree, so the check does not tell which one the loader keeps.
    EXPECT_EQ(t.fields, (std::vector<Field>{{"chg_mode", 2}, {"chg_size", 2}}));
    EXPECT_EQ(cfg.settings, (std::vector<Field>{{"chg3_cur_prot", 70}, {"scroll_switch", 0}}));
    // The system values are optional as well and differ in type: unsigned, signed and fractional.
    // That is why 58.5 is fine for vol_protect while the refusal cases below turn down 1.5 for
    // env_temp_protect.
    EXPECT_EQ(cfg.system.data_save_time, std::optional<uint32_t>(10));
    EXPECT_EQ(cfg.system.env_temp_protect, std::optional<int32_t>(55));
    EXPECT_EQ(cfg.system.vol_protect, std::optional<double>(58.5));
}

TEST(CabinetConfig, AFileThatCannotBeUsedIsRefusedWithTheReason) {
    struct Case {
        // Text placed after the valid device list, so the refusal can only come from this part.
        std::string extra;
        // A piece of the expected message, not the whole of it. Wrong type and wrong range are
        // told apart: "big" as a capacity must be a number, while 0 must be above 0. The group id
        // in the list has 17 characters, one more than the 16 bytes allowed.
        const char* reason;
    } cases[] = {
        {R"("batteries": [{"channel": 4}])", "channel\" 1..3"},
        {R"("batteries": [{"channel": 1, "capacity_ah": "big"}])", "\"capacity_ah\" must be a number"},
        {R"("batteries": [{"channel": 1, "capacity_ah": 0}])", "capacity_ah must be above 0"},
        {R"("batteries": [{"channel": 1, "ocv": [[0, 40], [1]]}])", "[soc, volts] pairs"},
        {R"("batteries": {"channel": 1})", "\"batteries\" must be a list"},
        {R"("ambient": 25)", "\"ambient\" must be an object"},
        {R"("usb_disk": "yes")", "\"usb_disk\" must be true or false"},
        {R"("templates": [{"channel": 1, "template": 9}])", "\"template\" 1..8"},
        {R"("templates": [{"channel": 1, "template": 1, "chg_cur": -5}])", "\"chg_cur\" must be a whole number"},
        {R"("templates": [{"channel": 1, "template": 1, "chg_cur": 10.5}])", "\"chg_cur\" must be a whole number"},
        {R"("templates": [{"channel": 1, "template": 1, "chg_current": 5}])", "has no field \"chg_current\""},
        {R"("templates": [{"channel": 1, "template": 1, "bat_group_id": "ABCDEFGHIJKLMNOPQ"}])", "at most 16 bytes"},
        {R"("templates": {"channel": 1})", "\"templates\" must be a list"},
        {R"("settings": {"scroll_speed": 3})", "there is no setting \"scroll_speed\""},
        {R"("settings": {"scroll_time": "5"})", "setting \"scroll_time\" must be a whole number"},
        {R"("system": {"cur_protect": 3})", "\"system\" has no value \"cur_protect\""},
        {R"("system": {"env_temp_protect": 1.5})", "\"env_temp_protect\" must be a whole number"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        // Every case overwrites the same file, so nothing from an earlier case remains when the
        // next one loads.
        const std::string path = dir.write("cabinet.json", std::string("{") + kDevices + "," + c.extra + "}");
        try {
            sim::CabinetConfig::from_json_file(path);
            // Reached only if the load did not throw. It records the failure without leaving the
            // loop, so the remaining cases still run.
            ADD_FAILURE() << "accepted " << c.extra;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
            // The message must also name the file, so that a user with several cabinet files knows
            // which one was refused.
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
    }
    // A file that does not exist is reported with the same exception type as bad content, so a
    // caller needs one handler for both.
    EXPECT_THROW(sim::CabinetConfig::from_json_file(dir.file("missing.json")), std::runtime_error);
}

}  // namespace
