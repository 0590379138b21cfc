// The common pages on the emulated panel: the alert log's paging and clearing, the battery
// types taken from the backend record and their key, the navigation key of pages 2 to 6, the
// work-state and column-chart messages, and the buzzer trigger commands.
#include "app/app_multi_charger_template.h"
#include "records_fixture.h"
#include "storage/records.h"

namespace {

using boost::posix_time::minutes;
using boost::posix_time::time_from_string;

// Fixture for the pages that need no running charge. The helpers put the emulated panel on a page
// before they send a key or a record, because what a message does can depend on the page shown.
class CommonPages : public RecordsTest {
protected:
    // Alerts 1..count, the newest last; alert `untimed` has no times.
    void add_alerts(int count, int untimed = 0) {
        auto main = folder.open(folder.main_file());
        // The table description supplies both the insert text and the binding of an alert's
        // fields, so one prepared statement serves the whole loop.
        const auto& table = storage::table_of<qtxdevice_alert>();
        SQLite::Statement st(*main, table.insert_all);
        for (int i = 1; i <= count; ++i) {
            qtxdevice_alert a;
            // The data id runs 100 above the row id, so a mix-up of the two would show in the log
            // line checked later: alert 20 has data id 120.
            a.data_id = static_cast<uint32_t>(100 + i);
            a.level = 2;
            a.signal_name = "告警" + std::to_string(i);
            a.subject = "通道1 电压过高 " + std::to_string(i);
            // Counting starts at 1, so the default untimed = 0 matches no alert and each one gets
            // its times.
            if (i != untimed) {
                a.added_datetime = time_from_string("2025-03-07 14:05:09") + minutes(i);
                a.restore_datetime = time_from_string("2025-03-07 15:00:00");
            }
            // A stepped SQLite statement takes new values only after a reset, and a reset keeps
            // the old bindings. Clearing them as well stops a value of the previous alert from
            // carrying over into this row.
            st.reset();
            st.clearBindings();
            table.insert(*main, st, a);
        }
    }

    // The alert log as the panel shows it: page now / count, then one line per row.
    std::string log_page() const {
        // Reads panel memory back rather than program variables, so a comparison covers the
        // addresses, the encoding and the padding of what was sent.
        std::string s =
            std::to_string(panel->word(LOG_PAGE_NOW_VP)) + "/" + std::to_string(panel->word(LOG_PAGE_ALL_VP));
        for (int i = 0; i < PUBLIC_LOG_ROWS; ++i) {
            // Ids lie one word apart, while the head, info and time texts of successive rows are
            // 0x20, 0x30 and 0x14 addresses apart.
            s += "\n" + std::to_string(panel->word(static_cast<uint16_t>(LOG_ID_VP + i))) + "|" +
                 text(static_cast<uint16_t>(LOG_HEAD_VP + 0x20 * i), LOG_HEAD_BYTES) + "|" +
                 text(static_cast<uint16_t>(LOG_INFO_VP + 0x30 * i), LOG_INFO_BYTES) + "|" +
                 text(static_cast<uint16_t>(LOG_TIME_VP + 0x14 * i), LOG_TIME_BYTES);
        }
        return s;
    }

    // Each of these pages has its own key address, 0x100 apart and counted from page 2: a key on
    // page 5 goes to PUBLIC_BUTTON_VP + 0x300. A page below PAGE_2_WORK_STATE would give an
    // address below the block.
    void public_key(uint16_t page_id, uint16_t value) {
        panel->set_page(page_id);
        key(static_cast<uint16_t>(PUBLIC_BUTTON_VP + 0x100 * (page_id - PAGE_2_WORK_STATE)), value);
    }
    void log_key(uint16_t value) {
        panel->set_page(PAGE_17_WORK_LOG);
        key(LOG_KEY_VP, value);
    }

    // A record posted to an internal address while the panel shows page_id.
    void post_on(uint16_t page_id, uint16_t iface, uint16_t target, const std::vector<uint16_t>& words) {
        // The page comes first because handlers may look at it when the record is dispatched. The
        // length passed on is in bytes, two per word. A failed ASSERT leaves only this helper, and
        // the calling test goes on.
        panel->set_page(page_id);
        ASSERT_EQ(display.dwin_interface_send(iface, target, words.data(), static_cast<uint16_t>(2 * words.size())), 0);
        ASSERT_TRUE(dispatch_one());
        sync();
    }
};

// Builds rows in the format of log_page(): id 0 and a single space in each of the three texts. A
// blank row is therefore written out and not merely skipped.
std::string empty_rows(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "\n0| | | ";
    return s;
}

TEST_F(CommonPages, AlertLogPagesNewestFirstAndKeepsItsPageWhenCleared) {
    // Twenty alerts at nine rows a page make three pages of 9, 9 and 2. Alert 20, the newest, has
    // no times, which puts the NULL case in the top row.
    add_alerts(20, 20);
    public_key(PAGE_2_WORK_STATE, 11);
    EXPECT_EQ(panel->page(), PAGE_17_WORK_LOG);
    // Alert i was added i minutes after 14:05:09, so alert 19 shows 14:24:09. The panel shows the
    // added time; the restore time appears only in the log lines checked below.
    EXPECT_EQ(log_page(),
              "1/3\n"
              "20|告警20|通道1 电压过高 20|NULL\n"
              "19|告警19|通道1 电压过高 19|25.03.07-14:24:09\n"
              "18|告警18|通道1 电压过高 18|25.03.07-14:23:09\n"
              "17|告警17|通道1 电压过高 17|25.03.07-14:22:09\n"
              "16|告警16|通道1 电压过高 16|25.03.07-14:21:09\n"
              "15|告警15|通道1 电压过高 15|25.03.07-14:20:09\n"
              "14|告警14|通道1 电压过高 14|25.03.07-14:19:09\n"
              "13|告警13|通道1 电压过高 13|25.03.07-14:18:09\n"
              "12|告警12|通道1 电压过高 12|25.03.07-14:17:09");
    EXPECT_TRUE(log.contains("id:20 data_id:120 level:2 signal_name:告警20 added_datetime:NULL restore_datetime:NULL"));
    EXPECT_TRUE(log.contains("added_datetime:25.03.07-14:24:09 restore_datetime:25.03.07-15:00:00"));

    // Two steps forward lead from page 1 to page 3, where alerts 2 and 1 are left and seven rows
    // must be blanked, or they would still show alerts of page 2.
    log_key(2);
    log_key(2);
    const std::string last_page =
        "3/3\n"
        "2|告警2|通道1 电压过高 2|25.03.07-14:07:09\n"
        "1|告警1|通道1 电压过高 1|25.03.07-14:06:09" +
        empty_rows(7);
    EXPECT_EQ(log_page(), last_page);
    log_key(2);
    EXPECT_EQ(log_page(), last_page) << "the last page stays";

    log_key(1);
    EXPECT_EQ(panel->word(LOG_PAGE_NOW_VP), 2);
    // Page 1 holds alerts 20 to 12, so page 2 starts with 11.
    EXPECT_EQ(panel->word(LOG_ID_VP), 11);
    log_key(2);

    // Clearing on page 3 keeps the page numbers and shows nine empty rows.
    panel->clear_frames();
    // Frames were cleared just before, so the popup list holds only the two texts of this key: the
    // start of the clearing and its outcome.
    log_key(3);
    EXPECT_EQ(popup_texts(), (std::vector<std::string>{"开始清除日志中...", "日志清除成功"}));
    EXPECT_EQ(db().AlertGetAllNum(), 0);
    EXPECT_EQ(log_page(), "3/3" + empty_rows(9));
    EXPECT_TRUE(log.contains("log clean."));

    // Opened again: no alert gives 0 pages, and the page shown is not reset.
    public_key(PAGE_2_WORK_STATE, 11);
    EXPECT_EQ(log_page(), "3/0" + empty_rows(9));

    // Key 0 leads back to page 2, from which the log was opened.
    log_key(0);
    EXPECT_EQ(panel->page(), PAGE_2_WORK_STATE);
    // log_key() puts the panel on page 17 again before sending, so still being there means that
    // key 4 led nowhere, unlike key 0.
    log_key(4);
    EXPECT_EQ(panel->page(), PAGE_17_WORK_LOG) << "keys above 3 do nothing";
}

TEST_F(CommonPages, AlertTextsAreCutToTheirFieldsAtWholeCharacters) {
    auto main = folder.open(folder.main_file());
    qtxdevice_alert a;
    a.signal_name = "充电机模块通讯故障告警信息超长文本";                // 17 characters, 34 GBK bytes
    a.subject = "通道一充电机模块通讯故障请检查接线与地址设置是否正确";  // 26 characters, 52 GBK bytes
    SQLite::Statement st(*main, storage::table_of<qtxdevice_alert>().insert_all);
    storage::table_of<qtxdevice_alert>().insert(*main, st, a);
    public_key(PAGE_2_WORK_STATE, 11);
    // The head keeps 16 of 17 characters (32 GBK bytes) and the info 24 of 26 (48 bytes). A cut
    // inside a two-byte character would leave half of it at the end of the field.
    EXPECT_EQ(text(LOG_HEAD_VP, LOG_HEAD_BYTES), "充电机模块通讯故障告警信息超长文");
    EXPECT_EQ(text(LOG_INFO_VP, LOG_INFO_BYTES), "通道一充电机模块通讯故障请检查接线与地址设置是否");
    EXPECT_EQ(panel->word(LOG_PAGE_ALL_VP), 1);
}

TEST_F(CommonPages, ClearingALockedLogIsReportedAsFailed) {
    add_alerts(3);
    public_key(PAGE_2_WORK_STATE, 11);
    // Without a busy timeout the delete fails at once on the locked file instead of waiting for
    // the lock, which is held until after the check.
    db().SetBusyTimeout(0);
    WriteLock lock(folder.main_file());
    panel->clear_frames();
    log_key(3);
    EXPECT_EQ(popup_texts(), (std::vector<std::string>{"开始清除日志中...", "日志清除失败"}));
    // The lock has to go and the usual timeout come back before the database is used again, so
    // that the count below depends on what the clearing did and not on the lock.
    lock.release();
    db().SetBusyTimeout(Sqlite_db::kDefaultBusyTimeoutMs);
    EXPECT_EQ(db().AlertGetAllNum(), 3);
    log_key(1);
    EXPECT_EQ(panel->word(LOG_ID_VP), 3) << "nothing was deleted";
}

// Key 0 goes to the main page of the device model, with page 1 for models that have none of their
// own here. The other keys open a page whose number need not equal the key: 4 opens page 5, 5
// opens page 6 and 11 opens page 17. Key 9 has no page and changes nothing.
TEST_F(CommonPages, NavigationKeys) {
    struct Case {
        uint16_t from, model, key, opens;
    };
    const std::vector<Case> cases = {
        {2, E_DEVICE_MODEL_CHG_DSG, 0, PAGE_70_DSG_CHG_MAIN},
        {3, E_DEVICE_MODEL_UPS, 0, PAGE_77_UPS_MAIN},
        {5, E_DEVICE_MODEL_ONLINE_DSG, 0, PAGE_80_ONLINE_DSG_MAIN},
        {6, E_DEVICE_MODEL_CHG, 0, PAGE_1_MAIN},
        {2, E_DEVICE_MODEL_DSG, 0, PAGE_1_MAIN},
        {4, E_DEVICE_MODEL_MULTI_CHG, 0, PAGE_1_MAIN},
        {6, E_DEVICE_MODEL_MULTI_CHG, 2, PAGE_2_WORK_STATE},
        {2, E_DEVICE_MODEL_MULTI_CHG, 3, PAGE_3_UNIT_DATA},
        {3, E_DEVICE_MODEL_MULTI_CHG, 4, PAGE_5_UNIT_COLUMN_CHART},
        {5, E_DEVICE_MODEL_MULTI_CHG, 5, PAGE_6_CURVE_ALL},
        {6, E_DEVICE_MODEL_MULTI_CHG, 11, PAGE_17_WORK_LOG},
        {2, E_DEVICE_MODEL_MULTI_CHG, 9, PAGE_2_WORK_STATE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("page " + std::to_string(c.from) + " model " + std::to_string(c.model) + " key " +
                     std::to_string(c.key));
        device_model = c.model;
        // The program is brought to the starting page first, so that its dwin_page_id and the
        // panel's page agree before the key; both are compared again after it.
        dwin_run(c.from);
        public_key(c.from, c.key);
        EXPECT_EQ(panel->page(), c.opens);
        EXPECT_EQ(dwin_page_id, c.opens);
    }
}

TEST_F(CommonPages, UnitPagesShowPageOneOfNone) {
    for (uint16_t w : {uint16_t(0x5330), uint16_t(0x5331), UNIT_BAR_NOW_PAGE_VP, UNIT_BAR_ALL_PAGE_VP})
        panel->set_word(w, 7);
    // The page words were preset to 7, a value not expected anywhere below, so the 1 and 0 have to
    // be written by the key's handling.
    public_key(PAGE_2_WORK_STATE, 3);
    EXPECT_EQ(panel->words(UNIT_DATA_VP + 48, 2), (std::vector<uint16_t>{1, 0}));
    // With no batteries there are 0 pages, yet the page index starts at 1; the panel therefore
    // shows 1 of 0.
    EXPECT_TRUE(log.contains("total_bat_num:0 page_index:1 page_size:0 page_now:1"));
    EXPECT_TRUE(log.contains("2VAL:3 page_now:3 page_index:1 page_size:0\r\n"));

    // Paging over no pages: back gives index 0 of 0, forward wraps to 1.
    public_key(PAGE_3_UNIT_DATA, 6);
    EXPECT_EQ(panel->words(UNIT_DATA_VP + 48, 2), (std::vector<uint16_t>{0, 0}));
    public_key(PAGE_3_UNIT_DATA, 7);
    EXPECT_EQ(panel->words(UNIT_DATA_VP + 48, 2), (std::vector<uint16_t>{1, 0}));

    // Key 4 moves on to the column chart, which keeps its page number and page count in words of
    // its own.
    public_key(PAGE_3_UNIT_DATA, 4);
    EXPECT_EQ(panel->word(UNIT_BAR_NOW_PAGE_VP), 1);
    EXPECT_EQ(panel->word(UNIT_BAR_ALL_PAGE_VP), 0);
}

TEST_F(CommonPages, CombinedCurveKeyShowsTheCellNumbersAndEmptiesTheCurves) {
    // Each curve gets points beforehand, since a curve that was empty from the start would prove
    // nothing about the key.
    for (int c = 0; c < CURVE_CHANNELS; ++c) {
        const uint16_t points[3] = {1, 2, 3};
        dwin_curve_show(curve[c], points, 3);
    }
    sync();
    // all_dsp[1] to all_dsp[5] hold the cell numbers shown. Changing only the third shows that the
    // page displays the stored choice and not a fixed 1 to 5.
    all_dsp[3] = 9;
    public_key(PAGE_2_WORK_STATE, 5);
    EXPECT_EQ(panel->page(), PAGE_6_CURVE_ALL);
    EXPECT_EQ(panel->words(CURVE_ALL_DSP_VP + 1, 5), (std::vector<uint16_t>{1, 2, 9, 4, 5}));
    for (uint8_t c = 0; c < CURVE_CHANNELS; ++c) EXPECT_TRUE(panel->curve(c).empty()) << int(c);
}

class BatteryTypes : public CommonPages {
protected:
    void SetUp() override {
        // Types 1..3 of the test databases, type 4 missing, type 6 set: only 1..3 count.
        auto history = folder.open(folder.history_file());
        history->exec("UPDATE wmb_backend_event SET ch6_vol_max = 70, ch6_vol_min = 50 WHERE id = 1");
        // The base set-up comes last because the battery types are read during start-up; a type
        // changed after it would not be seen.
        CommonPages::SetUp();
    }
};

TEST_F(BatteryTypes, TypesUpToTheFirstMissingOneAreOffered) {
    EXPECT_EQ(dev_bat_type_num, 3);
    EXPECT_EQ(panel->words(BAT_TYPE_ICON_VP, 6), (std::vector<uint16_t>{1, 1, 1, 0, 0, 0}));
    // Each type takes two words, minimum then maximum: 42 to 58, 21 to 29 and 10 to 15. The 50 and
    // 70 of type 6 must not appear, because the count stopped at the missing type 4.
    EXPECT_EQ(panel->words(BAT_TYPE_NUM_VP, 12), (std::vector<uint16_t>{42, 58, 21, 29, 10, 15, 0, 0, 0, 0, 0, 0}));
    bool logged = false;
    // The message was logged during SetUp(), so it is looked for in startup_log and not in the
    // test's own log.
    for (const auto& l : startup_log) logged |= l.text == "....... GET BAT TYPE is 3 .......\r\n";
    EXPECT_TRUE(logged);
}

TEST_F(BatteryTypes, KeyGivesTheTemplateInMemoryTheTypeAndItsLimits) {
    // Loads a template into memory first; the key changes that one, and the checks below
    // dereference multi_chg_tmp.
    multi_chg_template_overview_display(0, 0);
    ASSERT_TRUE(multi_chg_tmp);
    struct Case {
        uint16_t key;
        uint8_t model;
        uint16_t opens;
        uint32_t type, min_vol, max_vol;  // of the template in memory afterwards
        const char* logged;
    };
    // Key k stands for type k - 1, counted from 0: key 2 gives type 1 with 21 to 29. Keys 4 and 7
    // lie beyond the three types and are refused. Key 0 returns to page 66 with the template
    // unchanged, the logged 255 being 0 - 1 in 8 bits. The cases build on each other: after key 3
    // the template must stay at type 2.
    const std::vector<Case> cases = {
        {2, E_DEVICE_MODEL_MULTI_CHG, PAGE_66_MULTI_CHARGER_TEMPLATE_SET, 1, 21, 29, ""},
        {3, E_DEVICE_MODEL_MULTI_CHG, PAGE_66_MULTI_CHARGER_TEMPLATE_SET, 2, 10, 15, ""},
        {4, E_DEVICE_MODEL_MULTI_CHG, PAGE_55_BAT_TYPE, 2, 10, 15, "touch size out val:4 dev_bat_type_num:3\r\n"},
        {7, E_DEVICE_MODEL_MULTI_CHG, PAGE_55_BAT_TYPE, 2, 10, 15, "touch size out val:7 dev_bat_type_num:3\r\n"},
        {0, E_DEVICE_MODEL_MULTI_CHG, PAGE_66_MULTI_CHARGER_TEMPLATE_SET, 2, 10, 15,
         "app_multi_charger_set_page_flash bat_type error:255"},
        {1, E_DEVICE_MODEL_CHG, PAGE_55_BAT_TYPE, 2, 10, 15, "Unkown device g_public_page_from_flag:2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("key " + std::to_string(c.key));
        g_public_page_from_flag = c.model;
        dwin_run(PAGE_55_BAT_TYPE);
        log.clear();
        key(BAT_TYPE_KEY_VP, c.key);
        EXPECT_EQ(panel->page(), c.opens);
        EXPECT_EQ(multi_chg_tmp->bat_group_type, c.type);
        EXPECT_EQ(multi_chg_tmp->bat_group_min_vol, c.min_vol);
        EXPECT_EQ(multi_chg_tmp->bat_group_max_vol, c.max_vol);
        // Warnings and errors are gathered into one list and compared whole, so an unexpected
        // message fails the case too. An empty expected text stands for no message at all.
        std::vector<std::string> logged = log.texts(spdlog::level::warn);
        for (const auto& e : log.texts(spdlog::level::err)) logged.push_back(e);
        EXPECT_EQ(logged, *c.logged ? std::vector<std::string>{c.logged} : std::vector<std::string>{});
    }
    EXPECT_EQ(panel->words(MODEL_SET_VP, 2), (std::vector<uint16_t>{10, 15})) << "page 66 shows the new limits";
}

TEST_F(CommonPages, WorkStateMessageShowsItsStateText) {
    struct Case {
        uint16_t target, state;
        const char* shown;
    };
    // The cases run in order and the text stays on the panel between them, so an ignored message
    // shows as the text before it. The shorter texts are padded to the 8 GBK bytes of the longest,
    // which lets each one fully overwrite its predecessor.
    const std::vector<Case> cases = {
        {0x5200, 3, "充电中  "}, {0x5300, 1, "充电中  "},  // another target: ignored
        {0x5200, 5, "充电中  "},                           // no such state
        {0x5200, 0, "待机    "}, {0x5200, 4, "充电暂停"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.target) + " " + std::to_string(c.state));
        // The state is the second word of the record; the first, 0x1111, does not affect the text.
        post_on(PAGE_2_WORK_STATE, INTERFACE_WORK_STATE_VP, c.target, {0x1111, c.state});
        EXPECT_EQ(text(WORK_STATE_TEXT_VP, WORK_STATE_TEXT_BYTES), c.shown);
    }
}

TEST_F(CommonPages, ColumnChartShowsTheHighestAndLowestCell) {
    std::vector<uint16_t> words(63, 0);
    // The last four of the 63 words carry the extremes: the id and voltage of the highest cell,
    // then those of the lowest.
    words[59] = 5, words[60] = 2410, words[61] = 7, words[62] = 1980;
    post_on(PAGE_5_UNIT_COLUMN_CHART, INTERFACE_UNIT_COLUMN_CHART_VP, 0, words);
    // Each chart has 24 bars with only the extreme cell's bar raised, at the index equal to its
    // id: bar 5 at 2410 and bar 7 at 1980.
    std::vector<uint16_t> highest(24, 0), lowest(24, 0);
    highest[5] = 2410;
    lowest[7] = 1980;
    EXPECT_EQ(panel->words(UNIT_BAR_MAX_VP, 24), highest);
    EXPECT_EQ(panel->words(UNIT_BAR_MIN_VP, 24), lowest);
    EXPECT_TRUE(log.contains("max_batv_id:5 max_batv_vol:2410 min_batv_id:7 min_batv_vol:1980"));

    // Either id beyond the chart: every bar goes to 0.
    for (auto ids : {std::make_pair(24, 7), std::make_pair(5, 30)}) {
        SCOPED_TRACE(std::to_string(ids.first) + " " + std::to_string(ids.second));
        // The good record is drawn first so that there are raised bars to wipe. Ids run from 0 to
        // 23, which makes 24 the first one beyond the chart, and one bad id clears both charts.
        post_on(PAGE_5_UNIT_COLUMN_CHART, INTERFACE_UNIT_COLUMN_CHART_VP, 0, words);
        words[59] = static_cast<uint16_t>(ids.first), words[61] = static_cast<uint16_t>(ids.second);
        post_on(PAGE_5_UNIT_COLUMN_CHART, INTERFACE_UNIT_COLUMN_CHART_VP, 0, words);
        EXPECT_EQ(panel->words(UNIT_BAR_MAX_VP, 24), std::vector<uint16_t>(24, 0));
        EXPECT_EQ(panel->words(UNIT_BAR_MIN_VP, 24), std::vector<uint16_t>(24, 0));
        // Puts the good ids back, since the next round starts by posting this record again.
        words[59] = 5, words[61] = 7;
    }

    // A short message carries no cell ids: they read as cell 0 at 0 V.
    post_on(PAGE_5_UNIT_COLUMN_CHART, INTERFACE_UNIT_COLUMN_CHART_VP, 0, {1, 2, 3});
    EXPECT_TRUE(log.contains("max_batv_id:0 max_batv_vol:0 min_batv_id:0 min_batv_vol:0"));
}

TEST_F(CommonPages, BuzzerTriggerCommands) {
    // Commands logged before this point would otherwise stand ahead of the five compared below.
    std::remove(root.file("commands.log").c_str());
    public_beep_ctrl(true);
    public_beep_ctrl(false);
    // The order matters on Linux: the LED's delay_on and delay_off files exist only once the timer
    // trigger is chosen. Switching off removes the trigger before setting the brightness to 0, so
    // no blinking can raise it again.
    EXPECT_EQ(root.read("commands.log"),
              "echo timer > /sys/class/leds/buzzer/trigger\n"
              "echo 500 > /sys/class/leds/buzzer/delay_on\n"
              "echo 500 > /sys/class/leds/buzzer/delay_off\n"
              "echo none > /sys/class/leds/buzzer/trigger\n"
              "echo 0 > /sys/class/leds/buzzer/brightness\n");
}

}  // namespace
