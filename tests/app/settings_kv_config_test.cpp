// The nine key/value settings: defaults at the first start, the load of stored values, and
// the limits of the page-11 cells.
#include <thread>

#include "settings_fixture.h"
#include "storage/sqlite_db.h"
#include "support/console_capture.h"

namespace {

using KvConfig = SettingsPages;

// Ties a setting's stored name to its member of the record and to its page-11 cell. The cell is an
// offset, not an address: added to SYS_SET_INPUT_VP it is where the operator types, added to
// SYS_SET_SHOW_VP it is where the value appears.
struct Key {
    const char* name;
    uint16_t set_system_mchg_data::*field;
    int cell;
};
// Row order counts. FirstStartStoresEveryDefault builds its expected error list by walking this
// table and compares it in order, so the rows follow the loader's own sequence, with cell 23
// before 21 and 22.
const Key kKeys[] = {
    {"beep_state", &set_system_mchg_data::beep_state, 13},
    {"chg1_cur_prot", &set_system_mchg_data::chg1_cur_prot, 16},
    {"chg2_cur_prot", &set_system_mchg_data::chg2_cur_prot, 17},
    {"chg3_cur_prot", &set_system_mchg_data::chg3_cur_prot, 18},
    {"temp_comp_switch", &set_system_mchg_data::temp_comp_switch, 19},
    {"temp_bat_num", &set_system_mchg_data::temp_bat_num, 20},
    {"temp_bat_type", &set_system_mchg_data::temp_bat_type, 23},
    {"scroll_switch", &set_system_mchg_data::scroll_switch, 21},
    {"scroll_time", &set_system_mchg_data::scroll_time, 22},
};
// Lets the case tables below name a setting by its cell alone. A cell missing from kKeys throws,
// which ends the test instead of letting it compare the wrong member.
const Key& key_of_cell(int cell) {
    for (const Key& k : kKeys)
        if (k.cell == cell) return k;
    throw std::logic_error("no key for cell");
}

uint16_t shown(PanelEmulator& p, int cell) { return p.word(static_cast<uint16_t>(SYS_SET_SHOW_VP + cell)); }

TEST_F(KvConfig, FirstStartStoresEveryDefault) {
    std::vector<std::string> errors;
    for (const auto& l : startup_log)
        if (l.level == spdlog::level::err) errors.push_back(l.text);
    std::vector<std::string> expected;
    for (const Key& k : kKeys) expected.push_back(std::string(k.name) + " is empty");
    EXPECT_EQ(errors, expected);

    // The defaults are texts because config() returns the stored text, and std::stoi gives the
    // number for the other two places: cell 18 must hold "70" in the database, 70 in chg3_cur_prot
    // and 70 on the panel.
    const std::vector<std::pair<int, const char*>> defaults = {{13, "0"}, {16, "40"}, {17, "40"}, {18, "70"}, {19, "0"},
                                                               {20, "0"}, {23, "0"},  {21, "0"},  {22, "5"}};
    const set_system_mchg_data m = set_system_mchg.get();
    for (const auto& d : defaults) {
        const Key& k = key_of_cell(d.first);
        SCOPED_TRACE(k.name);
        EXPECT_EQ(config(k.name), d.second);
        EXPECT_EQ(m.*k.field, std::stoi(d.second));
        EXPECT_EQ(shown(*panel, k.cell), std::stoi(d.second));
    }
    EXPECT_FALSE(buzzer->getBeepState());
    EXPECT_FALSE(buzzer->isRunning()) << "a disabled buzzer does not beep at start";
}

// The rows are written straight to the database, past the page's own limits, so the record keeps
// its defaults until the loader runs again.
TEST_F(KvConfig, StoredValuesAreLoadedAndRepaired) {
    db().ConfigSetKey("beep_state", "1");
    db().ConfigSetKey("chg1_cur_prot", "999");
    db().ConfigSetKey("chg3_cur_prot", "70000");  // beyond 16 bits: its low bits
    db().ConfigSetKey("scroll_switch", "1");
    db().ConfigSetKey("scroll_time", "12");
    db().ConfigSetKey("temp_bat_type", "two");  // no number: the default, stored again
    log.clear();
    iface_db_load_system_mchg();  // the next start: the loader, then the page
    kv_config_init();
    sync();

    const set_system_mchg_data m = set_system_mchg.get();
    EXPECT_EQ(m.chg1_cur_prot, 999);
    // 70000 is 65536 + 4464, so the field holds 4464; the loader does not clamp the number to a
    // limit.
    EXPECT_EQ(m.chg3_cur_prot, 70000 & 0xFFFF);
    EXPECT_EQ(m.scroll_switch, 1);
    EXPECT_EQ(m.scroll_time, 12);
    EXPECT_EQ(m.temp_bat_type, 0);
    EXPECT_EQ(config("temp_bat_type"), "0");
    EXPECT_EQ(m.beep_state, 1) << "the buzzer's field holds its setting too";
    EXPECT_EQ(shown(*panel, 22), 12);
    EXPECT_EQ(panel->word(SYS_SET_INPUT_VP + 21), 1) << "a switch's input cell follows it";
    EXPECT_EQ(shown(*panel, 13), 1);
    EXPECT_TRUE(log.contains("scroll_time:12"));
    EXPECT_TRUE(log.contains("temp_bat_type:two is not a number"));
    EXPECT_TRUE(buzzer->getBeepState());
    EXPECT_TRUE(buzzer->isRunning()) << "the start-up beep";
}

TEST_F(KvConfig, StoredTextsAreLoggedEscaped) {
    // The text is reported as no number in spite of its leading 7. Its line feed, if logged raw,
    // would split one log entry in two, the second looking like a real one.
    db().ConfigSetKey("temp_bat_num", "7\n[2025-01-01 00:00:00.000] [error] forged\x1b[2J");
    log.clear();
    iface_db_load_system_mchg();
    kv_config_init();
    // Each doubled backslash stands for one printed backslash: the log holds the visible
    // characters, not the control bytes.
    EXPECT_TRUE(log.contains("temp_bat_num:7\\n[2025-01-01 00:00:00.000] [error] forged\\x1B[2J is not a number"));
    for (const std::string& line : log.texts()) EXPECT_EQ(line.find_first_of("\n\x1b"), std::string::npos) << line;
}

TEST_F(KvConfig, CellLimits) {
    // popup decides the outcome: empty means accepted, and then stored and field give the expected
    // results. Refused rows leave stored null, which works because the conditional below turns it
    // into a string only for an accepted row.
    struct Case {
        int cell;
        uint16_t value;
        const char* popup;  // empty: accepted
        const char* stored;
        uint16_t field;
    };
    // Limits are tried from both sides, such as 999 taken and 1000 refused for cell 16. The rows
    // share one database, so a refused row is compared with what earlier rows left: after 16=1000
    // the setting must still be 999.
    const std::vector<Case> cases = {
        {16, 999, "", "999", 999},
        {16, 1000, "通道1保护电流不能超过999A", nullptr, 0},
        {17, 1000, "通道2保护电流不能超过999A", nullptr, 0},
        {18, 9999, "", "9999", 9999},
        {18, 10000, "通道3保护电流不能超过9999A", nullptr, 0},
        {20, 0, "电池节数不能为0", nullptr, 0},
        {20, 1001, "电池节数不能超过1000", nullptr, 0},
        {20, 1000, "", "1000", 1000},
        {23, 4, "电池类型不能超过3", nullptr, 0},
        {23, 3, "", "3", 3},
        {22, 2, "滚屏显示时间不能小于3秒", nullptr, 0},
        {22, 301, "滚屏显示时间不能超过300秒", nullptr, 0},
        {22, 3, "", "3", 3},
        {22, 300, "", "300", 300},
        {19, 2, "", "0", 2},  // a switch stores 0 for anything but 1, the field keeps the entry
        {21, 1, "", "1", 1},
    };
    for (const auto& c : cases) {
        const Key& k = key_of_cell(c.cell);
        SCOPED_TRACE(std::string(k.name) + "=" + std::to_string(c.value));
        const std::string stored_before = config(k.name);
        const uint16_t field_before = set_system_mchg.get().*k.field;
        const uint16_t shown_before = shown(*panel, c.cell);
        clear_popup();
        number_on(PAGE_11_SET_SYSTEM, static_cast<uint16_t>(SYS_SET_INPUT_VP + c.cell), c.value);
        EXPECT_EQ(popup(), c.popup);
        const bool accepted = *c.popup == '\0';
        EXPECT_EQ(config(k.name), accepted ? c.stored : stored_before);
        EXPECT_EQ(set_system_mchg.get().*k.field, accepted ? c.field : field_before);
        // The cell shows the number typed, not the stored text: 2 typed into cell 19 shows 2 while
        // the database holds "0".
        EXPECT_EQ(shown(*panel, c.cell), accepted ? c.value : shown_before);
    }
}

TEST_F(KvConfig, SwitchEntryOtherThanOneReadsBackAsOff) {
    number_on(PAGE_11_SET_SYSTEM, SYS_SET_INPUT_VP + 19, 2);
    EXPECT_EQ(set_system_mchg.get().temp_comp_switch, 2);
    iface_db_load_system_mchg();  // the next start
    EXPECT_EQ(set_system_mchg.get().temp_comp_switch, 0);
}

TEST_F(KvConfig, BuzzerCell) {
    number_on(PAGE_11_SET_SYSTEM, SYS_SET_INPUT_VP + 13, 1);
    EXPECT_EQ(config("beep_state"), "1");
    EXPECT_EQ(set_system_mchg.get().beep_state, 1);
    EXPECT_TRUE(buzzer->getBeepState());
    EXPECT_FALSE(buzzer->isRunning()) << "switching it on sounds nothing";
    EXPECT_EQ(shown(*panel, 13), 1);

    number_on(PAGE_11_SET_SYSTEM, SYS_SET_INPUT_VP + 13, 5);
    EXPECT_EQ(config("beep_state"), "0");
    EXPECT_EQ(set_system_mchg.get().beep_state, 5);
    EXPECT_FALSE(buzzer->getBeepState());
    EXPECT_EQ(shown(*panel, 13), 5);
}

// Another writer holds the main database: an entry is stored once it lets go within the
// entry's attempts, and one it never lets go of in time is refused with the popup, leaving
// the setting in use, its stored text and its cell as they were.
TEST_F(KvConfig, AnEntryWhileTheMainDatabaseIsHeld) {
    ConsoleCapture console;  // the failed attempts' lines
    {
        // Held across one attempt's busy time-out, then let go: the second attempt stores it.
        db().SetBusyTimeout(1000);
        auto lock = std::make_shared<WriteLock>(folder.main_file());
        std::thread holder([lock] {
            // With the time-out at 1000 ms, the first attempt gives up at about 1000 and the
            // second is waiting when the hold ends at about 1500. A hold shorter than the time-out
            // would let the first attempt succeed and leave the retry untested.
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the other writer's hold
            lock->release();
        });
        clear_popup();
        number_on(PAGE_11_SET_SYSTEM, SYS_SET_INPUT_VP + 16, 55);
        // The thread must be joined before it goes out of scope, as destroying a joinable
        // std::thread ends the program.
        holder.join();
        db().SetBusyTimeout(Sqlite_db::kDefaultBusyTimeoutMs);
        EXPECT_EQ(popup(), "");
        EXPECT_EQ(config("chg1_cur_prot"), "55");
        EXPECT_EQ(set_system_mchg.get().chg1_cur_prot, 55);
        EXPECT_EQ(shown(*panel, 16), 55);
    }
    {
        // Held for longer than every attempt: not stored, and the page says so.
        WriteLock lock(folder.main_file());
        clear_popup();
        number_on(PAGE_11_SET_SYSTEM, SYS_SET_INPUT_VP + 16, 66);
        number_on(PAGE_11_SET_SYSTEM, SYS_SET_INPUT_VP + 21, 1);
        EXPECT_EQ(popup(), "保存失败");
        lock.release();
        // 55 was stored by the block above, so the two blocks must stay in this order.
        EXPECT_EQ(config("chg1_cur_prot"), "55");
        EXPECT_EQ(set_system_mchg.get().chg1_cur_prot, 55) << "charging goes on with the setting in use";
        EXPECT_EQ(shown(*panel, 16), 55);
        EXPECT_EQ(config("scroll_switch"), "0");
        EXPECT_EQ(set_system_mchg.get().scroll_switch, 0);
    }
}

}  // namespace
