// The backend menu: the device type, the device-protocol list with its pages, adding,
// editing and deleting a row, and the channel limits.
#include "settings_fixture.h"
#include "support/fake_clock.h"

namespace {

// Each test of this fixture starts on page 21 with the access code already entered, because
// backend frames are ignored without it. The base class's TearDown revokes the access and clears
// the chosen row and the page counters, so no test inherits them from the one before.
class Backend : public SettingsPages {
protected:
    void SetUp() override {
        SettingsPages::SetUp();
        // A failed ASSERT in the base SetUp only leaves that function, so the failure has to be
        // asked for here before the code entry goes on to use the panel.
        if (HasFatalFailure()) return;
        enter_backend_code();
    }
    // Registry rows with ids 1..count, addr = id.
    void add_rows(int count) {
        // The ids come from the registry in order of insertion, so addr matches the id as long as
        // the list is empty at the start.
        for (int i = 1; i <= count; ++i) {
            protocol_param p{};
            p.port = 1;
            p.type = 2;
            p.addr = static_cast<uint8_t>(i);
            // The offset of 100 keeps this column apart from the id: row 8 shows 8 in its word 0
            // and 108 in its word 2.
            p.param1 = static_cast<uint16_t>(100 + i);
            protocol_add_info(p);
        }
    }
    std::vector<boost::shared_ptr<wmb_device>> rows() { return db().ProtocolGetList(0, -1); }
    // A row takes eight words and is counted from 0 on the shown page, whatever its id. Word 5 is
    // the choice mark and word 6 the cell that takes the choice, so row 1 is marked at offset 13
    // and chosen at offset 14.
    uint16_t row_word(int row, int i) { return panel->word(static_cast<uint16_t>(PROTO_ROW_VP + 8 * row + i)); }
};

TEST_F(Backend, DeviceTypeChoice) {
    backend_key(PAGE_21_BACKEND_DEV_TYPE, 1);
    EXPECT_EQ(panel->page(), PAGE_21_BACKEND_DEV_TYPE);
    EXPECT_EQ(panel->word(BKD_TYPE_ICON_VP + 10), 1) << "the cabinet's type is marked";

    // The offset of the cell is the type itself: a 1 at offset 3 stores dev_type 3. Comparing all
    // eleven icons also proves that the old mark at 10 went off.
    number_on(PAGE_21_BACKEND_DEV_TYPE, BKD_TYPE_INPUT_VP + 3, 1);
    EXPECT_EQ(panel->words(BKD_TYPE_ICON_VP, 11), (std::vector<uint16_t>{0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(stored_backend().dev_type, 3);
    EXPECT_EQ(device_model.load(), E_DEVICE_MODEL_MULTI_CHG) << "a new type takes effect at the next start";

    number_on(PAGE_21_BACKEND_DEV_TYPE, BKD_TYPE_INPUT_VP + 3, 0);
    EXPECT_EQ(panel->word(BKD_TYPE_ICON_VP + 3), 0);
    EXPECT_EQ(stored_backend().dev_type, 3) << "un-marking stores nothing";

    // Neither entry may count as a choice: the first has a value other than 1, the second an
    // offset just past the last icon, 10. The second calls the callback directly with that
    // address.
    number_on(PAGE_21_BACKEND_DEV_TYPE, BKD_TYPE_INPUT_VP + 5, 2);
    num_input_bkd_type_callback(BKD_TYPE_INPUT_VP + 11, 1);
    EXPECT_EQ(stored_backend().dev_type, 3);
    EXPECT_EQ(panel->word(BKD_TYPE_ICON_VP + 5), 0);
}

TEST_F(Backend, ProtocolListPages) {
    // With eight rows to a page, 17 rows fill two pages and leave one row for the third.
    add_rows(17);
    backend_key(PAGE_21_BACKEND_DEV_TYPE, 2);
    EXPECT_EQ(panel->page(), PAGE_22_BACKEND_PROTOCOL_LIST);
    EXPECT_EQ(panel->word(PROTO_NOW_PAGE_VP), 1);
    EXPECT_EQ(panel->word(PROTO_ALL_PAGE_VP), 3);
    EXPECT_EQ(row_word(0, 0), 1);
    EXPECT_EQ(row_word(7, 0), 8);
    EXPECT_EQ(row_word(7, 2), 108);
    EXPECT_EQ(text(PROTO_PORT_VP, 8), "RS485-1 ");
    EXPECT_EQ(trimmed(text(PROTO_TYPE_VP, 16)), "WMB-电压电流板");

    // Three presses from page 1 give 2, 3 and 3 again. The first row of page 3 is then number 2 *
    // 8 + 1 = 17.
    backend_key(PAGE_22_BACKEND_PROTOCOL_LIST, 5);
    backend_key(PAGE_22_BACKEND_PROTOCOL_LIST, 5);
    backend_key(PAGE_22_BACKEND_PROTOCOL_LIST, 5);  // stays on the last page
    EXPECT_EQ(panel->word(PROTO_NOW_PAGE_VP), 3);
    EXPECT_EQ(row_word(0, 0), 17);
    // The rows after the last entry must be blanked, or the numbers of the page shown before would
    // stay on the panel.
    for (int r = 1; r < 8; ++r) EXPECT_EQ(row_word(r, 0), 0) << r;
    EXPECT_EQ(text(PROTO_PORT_VP + 8, 8), "  ----  ");

    // Key 4 pages back as key 5 pages forward, and page 2 starts at row 8 + 1 = 9.
    backend_key(PAGE_22_BACKEND_PROTOCOL_LIST, 4);
    EXPECT_EQ(panel->word(PROTO_NOW_PAGE_VP), 2);
    EXPECT_EQ(row_word(0, 0), 9);
}

TEST_F(Backend, NewRowIsTheLastOfTheList) {
    add_rows(9);
    backend_key(PAGE_21_BACKEND_DEV_TYPE, 2);
    backend_key(PAGE_22_BACKEND_PROTOCOL_LIST, 6);  // no row chosen: a new one
    EXPECT_EQ(panel->page(), PAGE_24_BACKEND_PROTOCOL_EDIT);
    EXPECT_EQ(trimmed(text(ADD_PROTO_LABEL_VP, 16)), "逻辑参数 1:");

    log.clear();
    // Each pair is a cell offset and the value entered there. Port and type get a refused value
    // first and a valid one after it, which shows that a refusal does not block the cell.
    const std::vector<std::pair<int, uint32_t>> entries = {{0, 9},     {0, 5}, {1, 15}, {1, 11},
                                                           {2, 0x102}, {3, 0}, {4, 1},  {5, 1}};
    for (const auto& e : entries)
        number_on(PAGE_24_BACKEND_PROTOCOL_EDIT, static_cast<uint16_t>(ADD_PROTO_INPUT_VP + e.first), e.second);
    EXPECT_EQ(log.count("input error ."), 2u) << "port 9 and type 15 are refused";
    EXPECT_EQ(text(ADD_PROTO_PORT_VP, 16), "  CAN   ") << "port entry 5 is port 6";
    EXPECT_EQ(trimmed(text(ADD_PROTO_TYPE_VP, 16)), "YFY-高压AC-AC");
    // The four words answer to cells 2 to 5. The address is kept as one byte, so 0x102 becomes 2,
    // and the same 2 stands in the device name checked below.
    EXPECT_EQ(panel->words(ADD_PROTO_SHOW_VP, 4), (std::vector<uint16_t>{2, 0, 1, 1}));

    backend_key(PAGE_24_BACKEND_PROTOCOL_EDIT, 8);
    EXPECT_EQ(panel->page(), PAGE_22_BACKEND_PROTOCOL_LIST);
    // The vector is kept in a variable because its shared pointers hold the row that the reference
    // below refers to.
    const auto all = rows();
    ASSERT_EQ(all.size(), 10u);
    const wmb_device& added = *all.back();
    EXPECT_EQ(added.model, "wmbchargeryfy");
    EXPECT_EQ(added.port, 6u);
    EXPECT_EQ(added.data_id, added.id) << "the second write gives it its own data id";
    // The name is put together from port, address and model, so it also proves that the port is
    // saved as 6 and not as the entered 5.
    EXPECT_EQ(added.device_name, "6#2@wmbchargeryfy");
    EXPECT_EQ(all[8]->model, "wmbvolcur") << "the rows of the shown page stay as they were";
    EXPECT_EQ(proto_chose_flag, 0);
}

TEST_F(Backend, EditAndDeleteTheChosenRow) {
    add_rows(3);
    backend_key(PAGE_21_BACKEND_DEV_TYPE, 2);
    // proto_chose_flag holds the row's position on the page plus one, which leaves 0 free for no
    // choice: row 1 gives 2, row 2 gives 3.
    number_on(PAGE_22_BACKEND_PROTOCOL_LIST, PROTO_ROW_VP + 8 * 1 + 6, 1);
    EXPECT_EQ(proto_chose_flag, 2);
    EXPECT_EQ(panel->word(PROTO_ROW_VP + 8 * 1 + 5), 1);
    number_on(PAGE_22_BACKEND_PROTOCOL_LIST, PROTO_ROW_VP + 8 * 2 + 6, 1);
    EXPECT_EQ(proto_chose_flag, 3);
    EXPECT_EQ(panel->word(PROTO_ROW_VP + 8 * 1 + 5), 0) << "one choice at a time";

    // This is the key that opened an empty row in the test above. With a row chosen it loads that
    // row into tmp_param instead, here the third one with id 3.
    backend_key(PAGE_22_BACKEND_PROTOCOL_LIST, 6);
    EXPECT_EQ(tmp_param.id, 3u);
    EXPECT_EQ(trimmed(text(ADD_PROTO_LABEL_VP + 0x10, 16)), "电流变比:") << "the labels of a voltage/current board";
    number_on(PAGE_24_BACKEND_PROTOCOL_EDIT, ADD_PROTO_INPUT_VP + 3, 777);
    backend_key(PAGE_24_BACKEND_PROTOCOL_EDIT, 8);
    auto all = rows();
    ASSERT_EQ(all.size(), 3u) << "an edit adds no row";
    // The parameters are stored as JSON text in extra_para, so the edited value is looked for
    // there and not in a field of its own.
    EXPECT_NE(all[2]->extra_para.find("\"param1\":777"), std::string::npos) << all[2]->extra_para;

    // Back from the edit page without saving returns to the list and forgets the choice.
    number_on(PAGE_22_BACKEND_PROTOCOL_LIST, PROTO_ROW_VP + 6, 1);
    backend_key(PAGE_22_BACKEND_PROTOCOL_LIST, 6);
    backend_key(PAGE_24_BACKEND_PROTOCOL_EDIT, 0);
    EXPECT_EQ(panel->page(), PAGE_22_BACKEND_PROTOCOL_LIST);
    EXPECT_EQ(proto_chose_flag, 0);

    // The flag was cleared by leaving the edit page, so this delete key has no row to act on.
    backend_key(PAGE_22_BACKEND_PROTOCOL_LIST, 7);
    EXPECT_EQ(rows().size(), 3u) << "nothing chosen, nothing deleted";
    number_on(PAGE_22_BACKEND_PROTOCOL_LIST, PROTO_ROW_VP + 6, 1);
    backend_key(PAGE_22_BACKEND_PROTOCOL_LIST, 7);
    all = rows();
    ASSERT_EQ(all.size(), 2u);
    // Row id 1 was deleted and the ids of the others do not move up. The page is redrawn at once,
    // so its first row now shows id 2.
    EXPECT_EQ(all[0]->id, 2u);
    EXPECT_EQ(row_word(0, 0), 2);
    EXPECT_EQ(proto_chose_flag, 1) << "the choice stays";

    backend_key(PAGE_22_BACKEND_PROTOCOL_LIST, 0);
    EXPECT_EQ(panel->page(), PAGE_14_ABOUT);
}

TEST_F(Backend, ChannelLimits) {
    backend_key(PAGE_21_BACKEND_DEV_TYPE, 3);
    EXPECT_EQ(panel->page(), PAGE_23_BACKEND_CHANNEL_LIMIT);
    // Rows 1 and 2 of the test databases: 58/42 V and 29/21 V.
    EXPECT_EQ(panel->words(CHANNEL_LIMIT_SHOW_VP, 12), (std::vector<uint16_t>{58, 42, 0, 0, 0, 0, 0, 0, 0, 0, 29, 21}));

    // The cells and the shown words run ten to a channel: offset 14 is cell 4 of channel 2 and 17
    // its cell 7. Bits 0 and 3 together give 1 + 8 = 0x9.
    number_on(PAGE_23_BACKEND_CHANNEL_LIMIT, CHANNEL_LIMIT_INPUT_VP + 14, 1);   // row 2, flag bit 0
    number_on(PAGE_23_BACKEND_CHANNEL_LIMIT, CHANNEL_LIMIT_INPUT_VP + 17, 1);   // row 2, flag bit 3
    number_on(PAGE_23_BACKEND_CHANNEL_LIMIT, CHANNEL_LIMIT_INPUT_VP + 3, 500);  // row 1 max_dis
    set_backend_data b = stored_backend();
    EXPECT_EQ(b.ch2_dis_ctl, 0x9);
    EXPECT_EQ(b.ch1_max_dis, 500);
    EXPECT_EQ(panel->word(CHANNEL_LIMIT_SHOW_VP + 14), 1);

    // Clearing bit 0 must leave bit 3 alone, so 0x9 becomes 0x8. The input word is put back to 0
    // as well, so the panel does not keep the 7.
    number_on(PAGE_23_BACKEND_CHANNEL_LIMIT, CHANNEL_LIMIT_INPUT_VP + 14, 7);  // not 1: the flag goes off
    number_on(PAGE_23_BACKEND_CHANNEL_LIMIT, CHANNEL_LIMIT_INPUT_VP + 18, 1);  // an unused cell
    b = stored_backend();
    EXPECT_EQ(b.ch2_dis_ctl, 0x8);
    EXPECT_EQ(panel->word(CHANNEL_LIMIT_INPUT_VP + 14), 0);
    const set_backend_data in_memory = set_backend.get();
    // The comparison covers the whole record, so a field that was stored but not taken into use,
    // or the other way round, would show up here.
    EXPECT_EQ(std::memcmp(&b, &in_memory, sizeof b), 0);

    log.clear();
    num_input_vol_callback(CHANNEL_LIMIT_INPUT_VP + 61, 1);
    EXPECT_EQ(log.texts(spdlog::level::warn), std::vector<std::string>{"num_input_vol_callback tmp:61,loc:1,val:1"});
}

// Another writer holds the history file for longer than every attempt: nothing is taken
// into use that is not stored, and the page says so and shows the settings in use again.
TEST_F(Backend, SettingsThatCannotBeStoredAreRefused) {
    backend_key(PAGE_21_BACKEND_DEV_TYPE, 1);
    const set_backend_data before = stored_backend();
    {
        // The lock lasts to the end of this block. The stored record is read before and after it,
        // and the entries in between must each fail to save.
        WriteLock lock(folder.history_file());
        clear_popup();
        number_on(PAGE_21_BACKEND_DEV_TYPE, BKD_TYPE_INPUT_VP + 3, 1);
        EXPECT_EQ(popup(), "保存失败");
        EXPECT_EQ(panel->words(BKD_TYPE_ICON_VP, 11), (std::vector<uint16_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}))
            << "the type in use is marked again";

        backend_key(PAGE_21_BACKEND_DEV_TYPE, 3);
        // The same popup text is expected three times, so it is cleared before each entry;
        // otherwise the text of an earlier failure would satisfy the check.
        clear_popup();
        number_on(PAGE_23_BACKEND_CHANNEL_LIMIT, CHANNEL_LIMIT_INPUT_VP + 0, 77);  // row 1 vol_max
        EXPECT_EQ(popup(), "保存失败");
        EXPECT_EQ(panel->word(CHANNEL_LIMIT_SHOW_VP + 0), 58) << "the limit in use is shown again";
        clear_popup();
        number_on(PAGE_23_BACKEND_CHANNEL_LIMIT, CHANNEL_LIMIT_INPUT_VP + 14, 1);  // row 2, flag bit 0
        EXPECT_EQ(popup(), "保存失败");
        EXPECT_EQ(panel->word(CHANNEL_LIMIT_SHOW_VP + 14), 0);
        // A flag has two words to restore, the shown one and the input one.
        EXPECT_EQ(panel->word(CHANNEL_LIMIT_INPUT_VP + 14), 0);
    }
    const set_backend_data after = stored_backend();
    const set_backend_data in_use = set_backend.get();
    EXPECT_EQ(std::memcmp(&after, &before, sizeof after), 0);
    EXPECT_EQ(std::memcmp(&in_use, &before, sizeof in_use), 0) << "the settings in use are the stored ones";

    // The entry refused above is repeated with the lock gone, which shows that the lock alone was
    // the reason and that a failed save leaves nothing blocked.
    number_on(PAGE_23_BACKEND_CHANNEL_LIMIT, CHANNEL_LIMIT_INPUT_VP + 0, 77);  // free again: stored
    EXPECT_EQ(stored_backend().ch1_vol_max, 77);
    EXPECT_EQ(set_backend.get().ch1_vol_max, 77);
}

TEST_F(Backend, UnknownKey) {
    log.clear();
    backend_key(PAGE_21_BACKEND_DEV_TYPE, 9);
    EXPECT_EQ(log.texts(spdlog::level::warn), std::vector<std::string>{"Input key backend error...0x0009\r\n"});
}

// The access code holds in the plug-in: a frame for the backend pages acts only after the code
// was entered, until the panel leaves those pages; otherwise it is ignored with a warning at
// most every 10 s.
TEST_F(SettingsPages, BackendFramesActOnlyAfterTheAccessCode) {
    FakeClock clock;
    const uint16_t vol_max_1 = CHANNEL_LIMIT_INPUT_VP + 0;
    // Reads the database anew at each call, so the checks below see what was stored and not a
    // value held in memory.
    const auto vol_max = [&] { return stored_backend().ch1_vol_max; };
    const uint16_t before = vol_max();
    const std::string warning = "backend frame ignored: the access code was not entered (";

    // The panel on page 23 without the code: nothing acts.
    number_on(PAGE_23_BACKEND_CHANNEL_LIMIT, vol_max_1, 50);
    // With the code entered, key 2 on this page opens the protocol list, so staying on page 21
    // shows that the key was ignored.
    backend_key(PAGE_21_BACKEND_DEV_TYPE, 2);
    EXPECT_EQ(vol_max(), before);
    EXPECT_EQ(panel->page(), PAGE_21_BACKEND_DEV_TYPE) << "the key opened no page";
    // Two frames were ignored but one line was logged: the first frame warns at once with a count
    // of 1, and the second falls within the 10 s and is only counted.
    EXPECT_EQ(log.texts(spdlog::level::warn), std::vector<std::string>{warning + "1 ignored)"}) << "one line";
    clock.advance(std::chrono::seconds(10));
    number_on(PAGE_23_BACKEND_CHANNEL_LIMIT, vol_max_1, 51);
    // The count covers what was ignored since the last warning: the silent key press and this
    // entry make 2.
    EXPECT_TRUE(log.contains(warning + "2 ignored)"));

    // With the code: the page acts.
    enter_backend_code();
    number_on(PAGE_23_BACKEND_CHANNEL_LIMIT, vol_max_1, 50);
    EXPECT_EQ(vol_max(), 50);

    // The panel left the backend pages (seen by the tick): the code is needed again.
    tick(iface_tick{}, PAGE_1_MAIN);
    // number_on puts the panel back on page 23 before it sends, so the frame does come from a
    // backend page. Being on the page is not enough once the access has ended.
    number_on(PAGE_23_BACKEND_CHANNEL_LIMIT, vol_max_1, 60);
    EXPECT_EQ(vol_max(), 50);

    // Left by the back key: the same.
    enter_backend_code();
    backend_key(PAGE_21_BACKEND_DEV_TYPE, 0);
    EXPECT_EQ(panel->page(), PAGE_14_ABOUT);
    number_on(PAGE_23_BACKEND_CHANNEL_LIMIT, vol_max_1, 70);
    EXPECT_EQ(vol_max(), 50);
}

}  // namespace
