// Charge templates on the emulated panel with the test databases' templates (48 V groups
// of 42..58 V, 100 Ah, 10.0 A, 600 min): the overview, the field, time and id entries with
// their limits, the validation in its order and the save.
#include <functional>
#include <sstream>

#include "pages_fixture.h"

namespace {

// The editable fields of a template in one line.
std::string fields(const wmb_multi_chg& t) {
    // Comparing the fields as one string also catches a change to a field the test did not touch,
    // as when a new rate alters the current. The group id, the battery type and the update time
    // are not part of it.
    std::ostringstream s;
    s << "min" << t.bat_group_min_vol << " max" << t.bat_group_max_vol << " size" << t.bat_size << " mode" << t.chg_mode
      << " equ" << t.equ_cha_val << " float" << t.float_chg_val << " cur" << t.chg_cur << " cap" << t.chg_size
      << " rate" << t.chg_rate << " cut" << t.chg_cut_rate << " eqf" << t.eqf_chg_ratio << " first" << t.first_chg_rate
      << " time" << t.chg_time;
    return s.str();
}

// The group limits are whole volts, while the charge voltages and the current are in tenths:
// equ564 is 56.4 V and cur100 is 10.0 A.
const std::string kStored = "min42 max58 size100 mode0 equ564 float540 cur100 cap1000 rate10 cut2 eqf80 first5 time600";

class Templates : public PagesTest {
protected:
    void SetUp() override {
        // The base class must come first, since the next line already uses the panel.
        PagesTest::SetUp();
        panel->set_page(PAGE_66_MULTI_CHARGER_TEMPLATE_SET);  // the edit page's inputs take part
    }
    // Template t of channel c in memory, as the overview loads it.
    void load(uint8_t c, uint8_t t) {
        // Emptied before the overview is loaded, so that a warning or popup raised by the load
        // itself can still be checked.
        clear_popup();
        log.clear();
        // Reads the template from the database again, which discards unsaved edits in memory. Both
        // indexes count from 0 and the stored ids from 1: load(2, 4) gives channel 3, template 5.
        multi_chg_template_overview_display(c, t);
        sync();
    }
    // Field i of the edit page; the number is also the position of its value among the words at
    // MODEL_SET_VP.
    uint16_t field_input(int i) const { return static_cast<uint16_t>(MODEL_SET_INPUT_VP + i); }
};

TEST_F(Templates, StartUpShowsTemplateOneOfChannelOne) {
    // Stops the test here if nothing was loaded, because the next lines dereference the template.
    ASSERT_TRUE(multi_chg_tmp);
    EXPECT_EQ(multi_chg_tmp->channel_id, 1u);
    EXPECT_EQ(multi_chg_tmp->template_no, 1u);
    EXPECT_EQ(text(MODEL_NAME_VP, 16), "CH1-T1");
    EXPECT_EQ(text(MODEL_CHG_MODE_VP, 16), "三阶段充电");
    EXPECT_EQ(panel->words(MODEL_CHOSE_ICON_VP, 8), (std::vector<uint16_t>{1, 0, 0, 0, 0, 0, 0, 0}));
    // The overview has an order of its own: the mode is the sixth word here but the fourth on the
    // edit page.
    EXPECT_EQ(panel->words(MODEL_DATA_VP, 7), (std::vector<uint16_t>{100, 564, 540, 100, 10, 0, 1000}));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(text(static_cast<uint16_t>(0x9000 + 0x10 * i), 16), "待机状态");
}

TEST_F(Templates, ChoosingATemplateCellShowsItsOverview) {
    // Counts from 0, so 1 is the CH2 in the names below.
    chl_id = 1;
    // SetUp left the panel on the edit page, but the template cells belong to this one.
    panel->set_page(PAGE_65_MULTI_CHARGER_TEMPLATE_CHOOSE);
    struct Case {
        uint16_t cell;
        const char* name;
        const char* mode;
    };
    // The last digit of the cell is the template index: 0x9133 is index 3 and shows T4. The cells
    // are not in sequence, so each choice has to move the mark and not just add one.
    const std::vector<Case> cases = {
        {0x9133, "CH2-T4", "浮充电"},
        {0x9131, "CH2-T2", "恒流恒压充电"},
        {0x9137, "CH2-T8", "三阶段充电"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        number(c.cell, 1);
        const int index = c.cell - MODEL_CHOSE_INPUT_VP;
        EXPECT_EQ(tmp_id, index);
        ASSERT_TRUE(multi_chg_tmp);
        EXPECT_EQ(multi_chg_tmp->template_no, static_cast<uint32_t>(index + 1));
        EXPECT_EQ(text(MODEL_NAME_VP, 16), c.name);
        EXPECT_EQ(text(MODEL_CHG_MODE_VP, 16), c.mode);
        // Exactly one of the eight icons may be lit, so the mark of the choice before must be
        // gone.
        std::vector<uint16_t> marks(8, 0);
        marks[static_cast<size_t>(index)] = 1;
        EXPECT_EQ(panel->words(MODEL_CHOSE_ICON_VP, 8), marks);
    }
}

TEST_F(Templates, OverviewRefusesWhatItCannotShow) {
    // There are eight templates for each of three channels, so 8 and, below, channel 3 are the
    // first indexes out of range.
    load(0, 8);
    EXPECT_EQ(log.texts(spdlog::level::warn),
              std::vector<std::string>{"mlti_chg_template_overview_display tmp error:8"});
    load(3, 0);
    EXPECT_EQ(log.texts(spdlog::level::warn),
              std::vector<std::string>{"mlti_chg_template_overview_display chl error:3"});
    EXPECT_EQ(multi_chg_tmp->template_no, 1u) << "the template in memory stays";

    // An unnamed template with an unknown mode.
    auto t = db().MultiChgGetEvent(2, 3);
    t->bat_group_id.clear();
    t->chg_mode = 9;
    // The update returns something that tests true on an error, hence ASSERT_FALSE.
    ASSERT_FALSE(db().MultiChgUpdateEvent(*t));
    // The same row as MultiChgGetEvent(2, 3) above, with indexes that count from 0.
    load(1, 2);
    EXPECT_EQ(text(MODEL_NAME_VP, 16), "未设置");
    EXPECT_EQ(text(MODEL_CHG_MODE_VP, 16), "未知充电模式");
}

TEST_F(Templates, WithoutAStoredTemplateNothingChanges) {
    db().MultiChgRemoveEvent();
    load(0, 1);
    // The failed load empties the template in memory, unlike a refused index, which keeps it.
    EXPECT_FALSE(multi_chg_tmp);
    EXPECT_EQ(log.texts(spdlog::level::warn),
              std::vector<std::string>{"mlti_chg_template_overview_display multi_chg error:1,2"});
    EXPECT_EQ(panel->words(MODEL_DATA_VP, 7), (std::vector<uint16_t>{100, 564, 540, 100, 10, 0, 1000}))
        << "the page keeps its numbers";

    log.clear();
    // A field, the charge time and the battery type are each edited without a template; the three
    // attempts make up the count of 3 below.
    number(field_input(2), 50);
    entry(MODEL_SET_TIME_INPUT_VP, "1;00");
    app_multi_charger_set_page_flash(0);
    EXPECT_FALSE(check_template(multi_chg_tmp));
    EXPECT_EQ(log.count("multi_chg_template_set_display tmp error"), 3u);
    // check_template has its own guard and message for the null template.
    EXPECT_EQ(log.count("check_template tmpl is null, error"), 1u);
    EXPECT_EQ(popup(), "") << "a missing template shows no popup";
}

TEST_F(Templates, FieldEditsKeepTheirLimits) {
    using Setup = std::function<void(wmb_multi_chg&)>;
    // setup changes the template in memory after it is loaded, field is the number of the input,
    // value is what the panel sends, and expected is the whole template afterwards.
    struct Case {
        const char* why;
        Setup setup;
        int field;
        uint32_t value;
        std::string expected;
        std::string popup;
    };
    const Setup none = [](wmb_multi_chg&) {};
    // Voltages are entered in tenths and compared with whole volts: 580 equals 58 V and passes,
    // 585 does not. The charge rate sets the current to capacity x rate, in tenths of an ampere:
    // 100 x 2 = 200, or 20.0 A. The first rate sets it to a tenth of that: 150 x 5 / 10 = 75, or
    // 7.5 A. 0x10005 loses its high word and becomes 5.
    const std::vector<Case> cases = {
        {"group limits come from the battery type", none, 0, 30, kStored, ""},
        {"group limits come from the battery type", none, 1, 70, kStored, ""},
        {"capacity", none, 2, 80,
         "min42 max58 size80 mode0 equ564 float540 cur100 cap1000 rate10 cut2 eqf80 first5 time600", ""},
        {"mode 2", none, 3, 2,
         "min42 max58 size100 mode2 equ564 float540 cur100 cap1000 rate10 cut2 eqf80 first5 time600", ""},
        {"mode beyond 3", none, 3, 4, kStored, ""},
        {"equalize within the group", none, 4, 575,
         "min42 max58 size100 mode0 equ575 float540 cur100 cap1000 rate10 cut2 eqf80 first5 time600", ""},
        {"equalize at the maximum", none, 4, 580,
         "min42 max58 size100 mode0 equ580 float540 cur100 cap1000 rate10 cut2 eqf80 first5 time600", ""},
        {"equalize above", none, 4, 585, kStored, "均充电压58.5,超出范围:42V~58V"},
        {"float below", none, 5, 419, kStored, "浮充电压41.9,超出范围:42V~58V"},
        {"float at the minimum", none, 5, 420,
         "min42 max58 size100 mode0 equ564 float420 cur100 cap1000 rate10 cut2 eqf80 first5 time600", ""},
        {"current", none, 6, 55,
         "min42 max58 size100 mode0 equ564 float540 cur55 cap1000 rate10 cut2 eqf80 first5 time600", ""},
        {"current in initial charge: told, still taken", [](wmb_multi_chg& t) { t.chg_mode = 2; }, 6, 55,
         "min42 max58 size100 mode2 equ564 float540 cur55 cap1000 rate10 cut2 eqf80 first5 time600",
         "初充电模式下,只需设置标称容量和初充电率"},
        {"capacity limit, cut to 16 bits", none, 7, 0x10005,
         "min42 max58 size100 mode0 equ564 float540 cur100 cap5 rate10 cut2 eqf80 first5 time600", ""},
        {"rate sets the current", none, 8, 2,
         "min42 max58 size100 mode0 equ564 float540 cur200 cap1000 rate2 cut2 eqf80 first5 time600", ""},
        {"rate without capacity", [](wmb_multi_chg& t) { t.bat_size = 0; }, 8, 2,
         "min42 max58 size0 mode0 equ564 float540 cur100 cap1000 rate2 cut2 eqf80 first5 time600",
         "电池容量为0,无法设置充电率"},
        {"rate 0 changes nothing", none, 8, 0, kStored, ""},
        {"cut rate", none, 9, 7,
         "min42 max58 size100 mode0 equ564 float540 cur100 cap1000 rate10 cut7 eqf80 first5 time600", ""},
        {"ratio 0", none, 10, 0, kStored, "均浮充转化比0%,应取0%~95%"},
        {"ratio 96", none, 10, 96, kStored, "均浮充转化比96%,应取0%~95%"},
        {"ratio 95", none, 10, 95,
         "min42 max58 size100 mode0 equ564 float540 cur100 cap1000 rate10 cut2 eqf95 first5 time600", ""},
        {"first rate 10 sets the current", none, 11, 10,
         "min42 max58 size100 mode0 equ564 float540 cur100 cap1000 rate10 cut2 eqf80 first10 time600", ""},
        {"first rate 5", [](wmb_multi_chg& t) { t.bat_size = 150; }, 11, 5,
         "min42 max58 size150 mode0 equ564 float540 cur75 cap1000 rate10 cut2 eqf80 first5 time600", ""},
        {"first rate 7", none, 11, 7,
         "min42 max58 size100 mode0 equ564 float540 cur70 cap1000 rate10 cut2 eqf80 first7 time600", ""},
        {"first rate 3", none, 11, 3, kStored, "初充电率0.03%,应取0.05C~0.1C"},
        {"first rate 11 is only logged", none, 11, 11, kStored, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.why) + ", field " + std::to_string(c.field) + " = " + std::to_string(c.value));
        // Starts each case from the stored template; otherwise the edits would add up from case to
        // case.
        load(0, 0);
        // Has to follow load, which replaces the template in memory. The stored row is not
        // touched.
        c.setup(*multi_chg_tmp);
        number(field_input(c.field), c.value);
        EXPECT_EQ(fields(*multi_chg_tmp), c.expected);
        EXPECT_EQ(popup(), c.popup);
    }
    // load clears the log at the start of each case, so this line is still there only because the
    // case with 11 is the last in the table.
    EXPECT_TRUE(log.contains("first_chg_rate error:11"));
}

TEST_F(Templates, EveryEditRefillsTheEditPage) {
    load(0, 0);
    number(field_input(8), 3);
    // The words follow the field numbers. The new rate 3 is in word 8, and word 6 shows the
    // current it brought along: 100 x 3 = 300.
    EXPECT_EQ(panel->words(MODEL_SET_VP, 12),
              (std::vector<uint16_t>{42, 58, 100, 0, 564, 540, 300, 1000, 3, 2, 80, 5}));
    EXPECT_EQ(panel->text(MODEL_SET_ID_VP, 16), "CH1-T1");
    EXPECT_EQ(panel->text(MODEL_SET_TIME_VP, 16), "10H 00M");
    // Fields show their low 16 bits.
    multi_chg_tmp->chg_size = 70000;
    // Field 0 accepts no value, yet the attempt fills the page again, which brings the new
    // chg_size to the panel.
    number(field_input(0), 1);
    // 70000 needs 17 bits, so the panel shows 4464.
    EXPECT_EQ(panel->word(MODEL_SET_VP + 7), 70000 - 65536);

    log.clear();
    // The fields are 0 to 11. The callback is called directly to reach numbers beyond them.
    num_input_model_set_callback(MODEL_SET_INPUT_VP + 12, 1);  // no cell of the page sends these
    num_input_model_set_callback(MODEL_SET_INPUT_VP + 15, 1);
    EXPECT_EQ(log.texts(spdlog::level::warn), (std::vector<std::string>{"num_input_model_set_callback key error:12",
                                                                        "num_input_model_set_callback key error:15"}));
}

TEST_F(Templates, ChargeTimeEntry) {
    struct Case {
        const char* entry;
        uint32_t minutes;
        const char* shown;
        bool refused;
    };
    // Hours x 60 + minutes: 123;5 is 7380 + 5 = 7385. 71582788;15 gives exactly 4294967295, the
    // largest 32-bit value, and one minute more is refused instead of wrapping to 0. Minutes end
    // at 59, and the separator must be a semicolon.
    const std::vector<Case> cases = {
        {"2;30", 150, "02H 30M", false},
        {"0;59", 59, "00H 59M", false},
        {"123;5", 7385, "123H 05M", false},
        {"71582788;15", 4294967295u, "71582788H 15M", false},
        {"2;60", 0, "00H 00M", true},
        {"2:30", 0, "00H 00M", true},
        {"-1;0", 0, "00H 00M", true},
        {"abc", 0, "00H 00M", true},
        {"5;", 0, "00H 00M", true},
        {"71582788;16", 0, "00H 00M", true},
        {"99999999999999999999;0", 0, "00H 00M", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        // Brings the time back to 600, so that a 0 below comes from the refused entry and not from
        // the case before.
        load(0, 0);
        entry(MODEL_SET_TIME_INPUT_VP, c.entry);
        // A refused entry sets the time to 0 instead of keeping the old one, and check_template
        // later refuses a template whose time is 0.
        EXPECT_EQ(multi_chg_tmp->chg_time, c.minutes);
        EXPECT_EQ(panel->text(MODEL_SET_TIME_VP, 16), c.shown);
        EXPECT_EQ(popup(), c.refused ? "格式错误,应该为HH;MM" : "");
    }
}

TEST_F(Templates, GroupIdOfAtMostSixteenBytes) {
    load(0, 0);
    // 17 letters, one more than allowed; the id from the database must stay.
    entry(MODEL_SET_ID_INPUT_VP, "ABCDEFGHIJKLMNOPQ");
    EXPECT_EQ(multi_chg_tmp->bat_group_id, "CH1-T1");
    EXPECT_EQ(log.texts(spdlog::level::warn), std::vector<std::string>{"gbk_input_set_id len error:17"});
    entry(MODEL_SET_ID_INPUT_VP, "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(multi_chg_tmp->bat_group_id, "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(panel->text(MODEL_SET_ID_VP, 16), "ABCDEFGHIJKLMNOP");
    // The limit counts bytes, not characters: these five characters take 10 bytes in GBK.
    const std::string name = gbk("一号电池组");
    entry(MODEL_SET_ID_INPUT_VP, name);
    EXPECT_EQ(multi_chg_tmp->bat_group_id, name) << "the panel's GBK bytes are kept as they are";
    EXPECT_EQ(text(MODEL_SET_ID_VP, 16), "一号电池组");

    log.clear();
    char typed[] = "XY";
    // Each callback answers to its own input address only. They are called directly here with
    // addresses one beyond those, and the id must not change.
    gbk_input_model_set_id_callback(0x9231, typed, 2);
    gbk_input_model_set_time_callback(0x9251, typed, 2);
    EXPECT_EQ(log.texts(spdlog::level::warn),
              (std::vector<std::string>{"gbk_input_set_id error:0x9231", "gbk_input_set_time error:0x9251"}));
    EXPECT_EQ(multi_chg_tmp->bat_group_id, name);
}

TEST_F(Templates, BatteryTypeSetsTheGroupLimits) {
    load(0, 0);
    app_multi_charger_set_page_flash(1);  // the second limit set: 21..29 V
    sync();
    // The type is kept as the index that was passed in, and its limits replace the 42 and 58 of
    // the loaded template.
    EXPECT_EQ(multi_chg_tmp->bat_group_type, 1u);
    EXPECT_EQ(multi_chg_tmp->bat_group_min_vol, 21u);
    EXPECT_EQ(multi_chg_tmp->bat_group_max_vol, 29u);
    EXPECT_EQ(panel->words(MODEL_SET_VP, 2), (std::vector<uint16_t>{21, 29}));
    EXPECT_TRUE(log.contains("bat_type = 1,bat_voltage_min = 21,bat_voltage_max = 29"));
    // 6 is no known type: it is logged and the earlier type 1 stays.
    app_multi_charger_set_page_flash(6);
    EXPECT_EQ(multi_chg_tmp->bat_group_type, 1u);
    EXPECT_TRUE(log.contains("app_multi_charger_set_page_flash bat_type error:6"));
}

TEST_F(Templates, ValidationRulesInTheirOrder) {
    using Setup = std::function<void(wmb_multi_chg&)>;
    // setup breaks a template that would otherwise pass, so the popup and the warning belong to
    // that one change.
    struct Case {
        const char* why;
        Setup setup;
        std::string popup;
        std::string warn;  // "" for none
    };
    // The table follows the order of the checks: capacity, current, time, capacity limit, the
    // first rate in mode 2, the two voltages and last the lower limit of the first rate. The
    // voltages are stored in tenths, so 419 is 41.9 V and just below 42 V. The initial charge case
    // shows a popup without a warning.
    const std::vector<Case> cases = {
        {"no capacity", [](wmb_multi_chg& t) { t.bat_size = 0; }, "标称容量不能为空",
         "check_template failed: bat_size is 0"},
        {"the first failing rule wins",
         [](wmb_multi_chg& t) {
             // Two faults at once: the missing capacity is reported and the missing current is
             // not.
             t.bat_size = 0;
             t.chg_cur = 0;
         },
         "标称容量不能为空", "check_template failed: bat_size is 0"},
        {"no current", [](wmb_multi_chg& t) { t.chg_cur = 0; }, "充电电流不能为空",
         "check_template failed: chg_cur is 0"},
        {"no time", [](wmb_multi_chg& t) { t.chg_time = 0; }, "充电时间不能为空",
         "check_template failed: chg_time is 0"},
        {"no capacity limit", [](wmb_multi_chg& t) { t.chg_size = 0; }, "充电容量不能为空",
         "check_template failed: chg_size is 0"},
        {"initial charge without its rate",
         [](wmb_multi_chg& t) {
             t.chg_mode = 2;
             t.first_chg_rate = 0;
         },
         "初充电模式下：初充电率不能为空", ""},
        {"equalize below the group", [](wmb_multi_chg& t) { t.equ_cha_val = 419; }, "均衡充电电压必须在标称电压范围内",
         "check_template failed: equ_cha_val[41.900000] out of range [42.000000 ~ 58.000000]"},
        {"equalize above the group", [](wmb_multi_chg& t) { t.equ_cha_val = 581; }, "均衡充电电压必须在标称电压范围内",
         "check_template failed: equ_cha_val[58.100000] out of range [42.000000 ~ 58.000000]"},
        {"float above the group", [](wmb_multi_chg& t) { t.float_chg_val = 581; }, "浮动充电电压必须在标称电压范围内",
         "check_template failed: float_chg_val[58.100000] out of range [42.000000 ~ 58.000000]"},
        {"a low first rate fails in the three-stage mode too", [](wmb_multi_chg& t) { t.first_chg_rate = 4; },
         "初充电率不能低于5", "check_template failed: first_chg_rate[4] < 5, too low"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        load(0, 0);
        c.setup(*multi_chg_tmp);
        EXPECT_FALSE(check_template(multi_chg_tmp));
        sync();
        EXPECT_EQ(popup(), c.popup);
        // Comparing the full list shows that the check stops at the first failure and does not go
        // on to warn about others.
        EXPECT_EQ(log.texts(spdlog::level::warn),
                  c.warn.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warn});
    }

    load(0, 0);
    // 420 is 42.0 V and 580 below is 58.0 V, exactly the two limits.
    multi_chg_tmp->equ_cha_val = 420;  // both bounds belong to the range
    multi_chg_tmp->float_chg_val = 580;
    EXPECT_TRUE(check_template(multi_chg_tmp));
    sync();
    EXPECT_EQ(popup(), "");
}

TEST_F(Templates, SaveStoresTheEditedTemplate) {
    idle_channels(3);
    // Set to the same indexes as the load below, so that the selection and the template in memory
    // agree.
    chl_id = 2;
    tmp_id = 4;
    load(2, 4);
    number(field_input(4), 575);
    entry(MODEL_SET_TIME_INPUT_VP, "2;30");
    // Removes what the edits may have shown, so that the message below comes from the save.
    clear_popup();
    multi_chg_template_save();
    sync();
    EXPECT_EQ(popup(), "保存成功");
    EXPECT_EQ(panel->page(), PAGE_66_MULTI_CHARGER_TEMPLATE_SET);
    // Read from the database and not from memory, because only the stored row proves the save.
    // Indexes 2 and 4 are the ids 3 and 5.
    auto stored = db().MultiChgGetEvent(3, 5);
    ASSERT_TRUE(stored);
    EXPECT_EQ(fields(*stored),
              "min42 max58 size100 mode0 equ575 float540 cur100 cap1000 rate10 cut2 eqf80 first5 time150");
    // Saving stamps the row; the templates start without a time, as the next test shows for the
    // first one.
    EXPECT_FALSE(stored->update_time.is_not_a_date_time());

    // A refused template is not stored.
    number(field_input(2), 0);
    clear_popup();
    multi_chg_template_save();
    sync();
    EXPECT_EQ(popup(), "标称容量不能为空");
    // The template in memory now has capacity 0, but the row still has its 100.
    EXPECT_EQ(db().MultiChgGetEvent(3, 5)->bat_size, 100u);
}

TEST_F(Templates, ASaveThatCannotWriteSaysSo) {
    // Without a busy timeout the write fails at once instead of waiting for the lock to go away.
    db().SetBusyTimeout(0);
    // Another holder of the write lock makes the save fail at the database. The template from the
    // start-up is valid, so check_template does not stop it earlier.
    WriteLock lock(folder.history_file());
    clear_popup();
    multi_chg_template_save();
    sync();
    EXPECT_EQ(popup(), "保存失败");
    // Released before the row is read back below.
    lock.release();
    EXPECT_FALSE(multi_chg_tmp->update_time.is_not_a_date_time()) << "the template in memory keeps the new time";
    EXPECT_TRUE(db().MultiChgGetEvent(1, 1)->update_time.is_not_a_date_time()) << "the stored row is as it was";
}

}  // namespace
