// A stored charge template and the settings snapshots turned into a channel's working
// parameters, with the maximum current the channel was handed: no controller.
#include "records/template_conv.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "records/iface_settings.h"
#include "storage/records.h"
#include "support/channel_fixture.h"
#include "support/log_capture.h"

namespace {

TEST(TemplateConv, StrategyNumbers) {
    const std::pair<unsigned, unsigned> cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 0}, {7, 0}, {0xFFFFFFFF, 0}};
    for (const auto& c : cases) EXPECT_EQ(convertChgMode(c.first), c.second) << c.first;
}

TEST(TemplateConv, TheStoredTemplateAndTheSettingsMakeTheWorkingParameters) {
    set_system_data system = set_system.get();
    system.env_temp_protect = -5;
    system.vol_protect = 580;
    system.data_save_time = 7;
    set_system.set(system);
    set_system_mchg_data mchg = set_system_mchg.get();
    mchg.chg1_cur_prot = 11;
    mchg.chg2_cur_prot = 22;
    mchg.chg3_cur_prot = 33;
    mchg.temp_comp_switch = 1;
    mchg.temp_bat_type = 2;
    mchg.temp_bat_num = 24;
    set_system_mchg.set(mchg);

    auto t = boost::make_shared<wmb_multi_chg>(stored_charge_template(2, 5));
    TemplateParameters d;
    template_conv(&d, t, 30);
    EXPECT_EQ(d.template_no, 5u);
    EXPECT_EQ(d.chg_mode, 1u);
    EXPECT_FLOAT_EQ(d.equ_chg_vol, 253.5f);
    EXPECT_FLOAT_EQ(d.float_chg_vol, 54.0f);
    EXPECT_FLOAT_EQ(d.chg_cur, 50.5f);
    EXPECT_EQ(d.chg_time, 36000u);
    EXPECT_FLOAT_EQ(d.chg_cap, 100.0f);
    EXPECT_EQ(d.group_max_cur, 30u);  // the channel's maximum current handed in
    EXPECT_FLOAT_EQ(d.protect_temp, -5.0f);
    EXPECT_FLOAT_EQ(d.protect_vol, 580.0f);
    EXPECT_FLOAT_EQ(d.protect_cur, 22.0f);
    EXPECT_EQ(d.save_interval, 7u);
    EXPECT_EQ(d.temp_comp_switch, 1u);
    EXPECT_EQ(d.temp_bat_type, 2u);
    EXPECT_EQ(d.temp_bat_num, 24u);
    EXPECT_EQ(d.eqf_chg_ratio, 20u);

    // A template of no channel keeps what the destination held for the channel's values.
    TemplateParameters kept;
    kept.group_max_cur = 77;
    kept.protect_cur = 9.0f;
    t->channel_id = 4;
    LogCapture log;
    template_conv(&kept, t, 30);
    EXPECT_EQ(kept.group_max_cur, 77u);
    EXPECT_FLOAT_EQ(kept.protect_cur, 9.0f);
    EXPECT_EQ(log.texts(spdlog::level::warn).size(), 1u);
}

}  // namespace
