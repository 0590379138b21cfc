// The test-data pages on the emulated panel over real databases: the selection inputs, run
// lists by channel and template eight to a page, the details of one run, deleting ticked
// rows and whole groups with their samples, exporting to a USB stick under the board root
// (mounted or not), the continue key and the back keys.
#include <cstring>
#include <filesystem>

#include "app/app_about.h"
#include "records_fixture.h"
#include "support/fake_clock.h"

namespace {

namespace fs = std::filesystem;

// The first line is an ordinary root mount and the second puts a stick at /mnt/usbdisk. Tests that
// need a stick write this text to proc/mounts under the board root; leaving the file out means no
// stick.
const char* const kMountedStick = "/dev/root / ext4 rw 0 0\n/dev/sda1 /mnt/usbdisk vfat rw,relatime 0 0\n";
const std::string kBlankRow(24, ' ');

// Calls on the emulated panel act on the page that is showing, so one key number has several
// meanings. On page 30, key 3 queries; on page 32 it opens the details. Key 4 exports and key 5
// deletes on pages 30, 32 and 33, while keys 6 and 7 turn the pages of the list. Stored channels
// count from 0, but select_group and list_group count from 1.
class DataPages : public RecordsTest {
protected:
    // count runs of one group, work ids from first_work_id on, each begun an hour after the
    // one before from 2025-03-07 14:05:09, with `samples` samples each.
    void add_group(uint32_t first_work_id, int count, uint8_t channel, uint8_t template_no, int samples = 0) {
        for (int i = 0; i < count; ++i) {
            const uint32_t work_id = first_work_id + static_cast<uint32_t>(i);
            // The one-hour step ties a run's place in its group to its start time, so list_row(i)
            // predicts the text of run i.
            add_run(work_id, channel, template_no, utc("2025-03-07 14:05:09") + 3600 * i);
            // The third sample value is the capacity in Ah. With samples left at 0 the run has a
            // record but no samples.
            if (samples) add_samples(work_id, samples, [](int k) { return Sample{50.0f + k, 10.0f, 0.1f * k}; });
        }
    }
    // Gives the expected row for the run that began `hour` hours after 14:05:09. For 15, 14 + 15 =
    // 29 gives one day over and 5 o'clock: "C2025.03.08 05:05:09CDY". It does not carry past the
    // end of March.
    std::string list_row(int hour) const {
        char text[32];
        std::snprintf(text, sizeof text, "C2025.03.%02d %02d:05:09CDY", 7 + (14 + hour) / 24, (14 + hour) % 24);
        return text;
    }
    std::vector<std::string> files_in(const std::string& folder) const {
        std::vector<std::string> names;
        // A directory_iterator throws on a missing folder, and an export that wrote nothing may
        // not have created it.
        if (!fs::exists(root.file(folder))) return names;
        for (const auto& e : fs::directory_iterator(root.file(folder))) names.push_back(e.path().filename().string());
        // Directory order is unspecified, so the names are sorted before they are compared with a
        // fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }
    // The text fields of the details page lie 0x20 addresses apart: 0 is the kind of data, 1 the
    // begin time, 2 the duration and 3 the stop reason, at offset 0x60.
    std::string info_text(int field) const {
        return text(static_cast<uint16_t>(DATA_INFO_TEXT_VP + 0x20 * field), DATA_INFO_TEXT_BYTES);
    }
    // The capacity takes two 16-bit words, high word first: words 1 and 4464 make 65536 + 4464 =
    // 70000.
    uint32_t info_capacity() const {
        const auto w = panel->words(DATA_INFO_CAP_VP, 2);
        return static_cast<uint32_t>(w[0]) << 16 | w[1];
    }
    // Searches the whole command log, so it tells that a sync has run, not when or how often.
    bool synced() const { return root.read("commands.log").find("sync\n") != std::string::npos; }
};

// The caller gives the spaces on both sides, because the byte length of a UTF-8 Chinese text is
// not its width on the panel.
std::string centred(const std::string& text, int left, int right) {
    return std::string(static_cast<size_t>(left), ' ') + text + std::string(static_cast<size_t>(right), ' ');
}
// Counting a Chinese character as two columns, each of these four popups fills 28: here 8 + 11 +
// 9, below 10 + 8 + 10. The spaces are part of the text that the tests compare.
const std::string kUsbMissing = centred("未识别到USB", 8, 9);
const std::string kUsbSaving = centred("转存中..", 10, 10);
const std::string kUsbSaved = centred("转存成功", 10, 10);
const std::string kUsbFailed = centred("转存失败", 10, 10);

// The return value is the number of characters without the terminating zero, or 0 together with an
// empty text when the result does not fit.
TEST(FormatTimestamp, LocalTimeOrAnEmptyText) {
    struct Case {
        const char* tz;
        int64_t seconds;
        size_t size;
        const char* text;
        int written;
    };
    // A full text has 19 characters and needs 20 bytes. In POSIX zone names the sign is reversed,
    // so "UTC-8" is eight hours ahead of UTC and 14:05:09 becomes 22:05:09.
    const std::vector<Case> cases = {
        {"UTC", utc("2025-03-07 14:05:09"), 20, "2025.03.07 14:05:09", 19},
        {"UTC-8", utc("2025-03-07 14:05:09"), 32, "2025.03.07 22:05:09", 19},
        {"UTC", utc("2025-03-07 14:05:09"), 19, "", 0},    // no room for the terminating zero
        {"UTC-8", utc("9999-12-31 23:59:59"), 20, "", 0},  // year 10000 does not fit the list row
        // One second past the 32-bit count: a board with a 32-bit time_t shows no date, not a wrong one.
        sizeof(std::time_t) == 8 ? Case{"UTC", int64_t{1} << 31, 20, "2038.01.19 03:14:08", 19}
                                 : Case{"UTC", int64_t{1} << 31, 20, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tz) + " " + std::to_string(c.seconds) + " in " + std::to_string(c.size));
        TzScope tz{c.tz};
        char text[32];
        // The filler makes a missing terminating zero visible: stray X characters would then show
        // up in the compared text.
        std::memset(text, 'X', sizeof text);
        EXPECT_EQ(format_timestamp(c.seconds, text, c.size), c.written);
        // strnlen stops at the size given to the function, so the check stays inside that part
        // even if no zero was written.
        EXPECT_EQ(std::string(text, strnlen(text, c.size)), c.text);
    }
}

// Inputs 0 to 7 choose templates 1 to 8, inputs 8 and 9 set the choice to 1 or 2, and inputs 10 to
// 12 choose channels 1 to 3. A new tick replaces the earlier one of its own group and leaves the
// other groups alone.
TEST_F(DataPages, SelectionInputsAreRadioGroupsThatCanBeCleared) {
    key(KEY_MAIN_VP, 2);
    ASSERT_EQ(panel->page(), PAGE_30_DATA_BAT_LIST);
    EXPECT_EQ(panel->word(NOT_CHG_DSG_30_VP), 1);
    EXPECT_EQ(panel->word(NOT_CHANNEL_VP), 1);
    struct Case {
        uint16_t input;
        uint32_t value;
        uint8_t pack, choice, channel;
        std::vector<uint16_t> marks;  // the 13 tick marks afterwards
    };
    // The cases build on each other and their order matters: each expects the selection left by
    // the steps before it. Template 6 from the second step, for example, stays until value 0
    // clears it.
    const std::vector<Case> cases = {
        {2, 1, 3, 2, 0, {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {5, 1, 6, 2, 0, {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
        {11, 1, 6, 2, 2, {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0}},
        {12, 2, 6, 2, 2, {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0}},    // not a tick value
        {8, 1, 6, 2, 2, {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0}},     // charge only on this cabinet
        {0x15, 1, 6, 2, 2, {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0}},  // low 4 bits: input 5 ...
        {5, 0x10, 0, 2, 2, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}},  // ... and value 0 clears it
        {12, 1, 0, 2, 3, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("input " + std::to_string(c.input) + " value " + std::to_string(c.value));
        num_input_bat_list_callback(BAT_LIST_INPUT_VP + c.input, c.value);
        sync();
        EXPECT_EQ(chose_battery_pack, c.pack);
        EXPECT_EQ(chose_dsg_or_chg, c.choice);
        EXPECT_EQ(chose_battery_channel, c.channel);
        EXPECT_EQ(panel->words(BAT_LIST_ICON_VP, 13), c.marks);
    }

    // Other device types choose discharge or charge themselves.
    device_model = E_DEVICE_MODEL_CHG;
    number(BAT_LIST_INPUT_VP + 8, 1);
    EXPECT_EQ(chose_dsg_or_chg, 1);
    number(BAT_LIST_INPUT_VP + 9, 1);
    EXPECT_EQ(chose_dsg_or_chg, 2);
    // Choosing input 9 has also taken the tick from input 8.
    EXPECT_EQ(panel->words(BAT_LIST_ICON_VP + 8, 2), (std::vector<uint16_t>{0, 1}));
    number(BAT_LIST_INPUT_VP + 9, 0);
    EXPECT_EQ(chose_dsg_or_chg, 0);
}

TEST_F(DataPages, QueryListsTheGroupEightRowsAPageAndPagesRound) {
    // Seventeen runs make pages of 8, 8 and 1. Stored channel 1 is channel 2 on the panel, and the
    // template id in the log line is 1 * 8 + 3 - 1 = 10.
    add_group(1, 17, 1, 3);
    // These two runs each share one half of the selection. If either were let in, the total would
    // still give three pages, so the count of 17 in the log line is what shows the difference.
    add_run(18, 1, 4, utc("2025-03-01 00:00:00"));  // channel 2, another template
    add_run(19, 0, 3, utc("2025-03-01 00:00:00"));  // another channel, the same template
    list_group(2, 3);
    EXPECT_EQ(panel->page(), PAGE_32_DATA_LIST);
    EXPECT_TRUE(log.contains("当前选择的总模版：10 通道:2 模版：3 共有 :17 次测试 ......"));
    EXPECT_EQ(list_pages(), std::make_pair(uint16_t(1), uint16_t(3)));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(row_text(i), list_row(i)) << i;
    EXPECT_EQ(panel->words(DATA_LIST_ICON_VP + 8, 2), (std::vector<uint16_t>{0, 1})) << "the charge mark";

    press(7);
    EXPECT_EQ(list_pages(), std::make_pair(uint16_t(2), uint16_t(3)));
    // Row 7 of page 2 is run 8 + 7 = 15, counted from 0.
    EXPECT_EQ(row_text(7), list_row(15));
    press(7);
    EXPECT_EQ(list_pages(), std::make_pair(uint16_t(3), uint16_t(3)));
    // The seven rows below the last run must be blanked, or they would keep the texts of page 2.
    std::vector<std::string> last(8, kBlankRow);
    last[0] = list_row(16);
    EXPECT_EQ(row_texts(), last);

    // Only the row the last page holds can be ticked; paging clears the ticks.
    tick_row(1);
    EXPECT_EQ(chose_data_pack, 0);
    tick_row(0);
    EXPECT_EQ(chose_data_pack, 1);
    EXPECT_EQ(panel->word(DATA_LIST_ICON_VP), 1);
    press(7);
    EXPECT_EQ(list_pages(), std::make_pair(uint16_t(1), uint16_t(3))) << "next on the last page wraps";
    EXPECT_EQ(chose_data_pack, 0);
    EXPECT_EQ(panel->word(DATA_LIST_ICON_VP), 0);
    press(6);
    EXPECT_EQ(list_pages(), std::make_pair(uint16_t(3), uint16_t(3))) << "previous on the first page wraps";
}

TEST_F(DataPages, AnEmptyGroupListsNothingAndTheNextGroupStartsOnItsFirstPage) {
    // Sixteen runs fill two pages exactly, so a third, empty page would show a rounding error in
    // the page count.
    add_group(1, 16, 0, 1);
    list_group(1, 2);
    EXPECT_EQ(list_pages(), std::make_pair(uint16_t(0), uint16_t(0)));
    EXPECT_EQ(row_texts(), std::vector<std::string>(8, kBlankRow));
    // With no pages to turn to, the page number still moves between 0 and 1 while the total stays
    // 0. The next query must not start from that leftover number.
    press(7);
    EXPECT_EQ(list_pages(), std::make_pair(uint16_t(1), uint16_t(0)));
    EXPECT_EQ(row_texts(), std::vector<std::string>(8, kBlankRow));
    press(6);
    EXPECT_EQ(list_pages(), std::make_pair(uint16_t(0), uint16_t(0)));

    // From page 0 of the empty group to the sixteen runs of template 1: page 1 of 2.
    press(0);
    // Channel 1 is still chosen from before, so a new template is enough for the next query.
    number(BAT_LIST_INPUT_VP + 0, 1);
    press(3);
    EXPECT_EQ(list_pages(), std::make_pair(uint16_t(1), uint16_t(2)));
    EXPECT_EQ(row_text(0), list_row(0));
    press(7);
    EXPECT_EQ(row_text(7), list_row(15)) << "page 2 holds eight rows";
}

TEST_F(DataPages, QueryNeedsAChannelAndATemplate) {
    key(KEY_MAIN_VP, 2);
    press(3);
    EXPECT_EQ(popup(), "请先选择通道...");
    // Clearing the popup makes sure that the same text, checked again below, comes from key 2.
    clear_popup();
    press(2);
    EXPECT_EQ(popup(), "请先选择通道...");
    EXPECT_EQ(panel->page(), PAGE_30_DATA_BAT_LIST);

    // Input 10 chooses channel 1; the template is still missing.
    number(BAT_LIST_INPUT_VP + 10, 1);
    log.clear();
    press(3);
    EXPECT_EQ(panel->page(), PAGE_30_DATA_BAT_LIST);
    // The failed assertion is logged and the key gives up without ending the program, so the page
    // stays open.
    EXPECT_TRUE(log.contains("Assertion failed: chose_battery_pack (app/app_manage:"));
    EXPECT_EQ(log.texts(spdlog::level::warn), std::vector<std::string>{"PLACE CHOSE BATTERY PACK OR DISCHARGE MODE."});
    // Unlike the query key, key 2 asks for no template.
    press(2);
    EXPECT_EQ(panel->page(), PAGE_32_DATA_LIST) << "with a channel the list page opens";
}

TEST_F(DataPages, DetailsOfTheOneTickedRun) {
    add_run(1, 0, 1, utc("2025-03-07 14:05:09"), 0, 1, 12.5f, 10);
    // 3725 seconds are 1 hour, 2 minutes and 5 seconds. The record says 0.3 Ah, but this run has
    // samples, and the details take the newest one: 4.75 + 2 = 6.75 Ah, shown as 675.
    add_run(2, 0, 1, utc("2025-03-07 16:00:00"), 3725, 13, 0.3f, 25);
    add_samples(2, 3, [](int k) { return Sample{52.0f, 10.0f, 4.75f + k}; });
    // Reason 20 has no text of its own and shows as unknown. Without samples the capacity comes
    // from the record: 0.2 Ah is shown as 20.
    add_run(3, 0, 1, utc("2025-03-08 09:30:00"), 45, 20, 0.2f, 5);
    add_run(4, 0, 1, utc("2025-03-08 10:00:00"), 59, 11, 7.0f, 5);
    list_group(1, 1);

    tick_row(0);
    tick_row(1);
    press(3);
    EXPECT_EQ(popup(), "请勾选一条数据，当前勾选了:2条");
    EXPECT_EQ(panel->page(), PAGE_32_DATA_LIST);
    // The second argument 0 takes a tick away again.
    tick_row(0, 0);
    tick_row(1, 0);
    press(3);
    EXPECT_EQ(popup(), "未勾选任何数据...");

    struct Case {
        int row;
        std::string begin, duration, reason;
        uint16_t current;
        uint32_t capacity;  // 0.01 Ah
    };
    // Currents are shown in tenths of an ampere, so 25 A reads 250.
    const std::vector<Case> cases = {
        {0, "2025.03.07 14:05:09", "00:01:00", "手动停止        ", 100, 1250},
        {1, "2025.03.07 16:00:00", "01:02:05", "内部通讯异常", 250, 675},  // the newest sample's 6.75 Ah
        {2, "2025.03.08 09:30:00", "00:00:45", "未知原因        ", 50, 20},
        {3, "2025.03.08 10:00:00", "00:00:59", "触发系统电压保护", 50, 700},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        tick_row(c.row);
        press(3);
        ASSERT_EQ(panel->page(), PAGE_33_DATA_INFO);
        EXPECT_EQ(info_text(0), "充电数据");
        EXPECT_EQ(info_text(1), c.begin);
        EXPECT_EQ(info_text(2), c.duration);
        EXPECT_EQ(info_text(3), c.reason);
        EXPECT_EQ(panel->word(DATA_INFO_CUR_VP), c.current);
        EXPECT_EQ(info_capacity(), c.capacity);
        press(0);
        ASSERT_EQ(panel->page(), PAGE_32_DATA_LIST);
        // Ticks outlive the visit to the details page. Without this step the next turn would have
        // two ticked rows and be refused.
        tick_row(c.row, 0);
    }
}

TEST_F(DataPages, DeletingTickedRowsRemovesTheirRunsAndSamples) {
    add_group(1, 17, 0, 1, 3);
    add_group(30, 1, 1, 1, 3);  // another group
    list_group(1, 1);
    // With no row ticked the details key leaves the list open, so key 6 then wraps from page 1 to
    // page 3.
    press(3);
    press(6);  // the last page
    ASSERT_EQ(list_pages(), std::make_pair(uint16_t(3), uint16_t(3)));

    press(5);
    EXPECT_EQ(popup(), "请选择数据...");
    EXPECT_TRUE(log.contains("PLACE CHOSE DATA PACK"));

    tick_row(0);
    // Drops the popups seen so far, so that the list compared below holds just those of this
    // delete.
    panel->clear_frames();
    press(5);
    EXPECT_EQ(popup_texts(), (std::vector<std::string>{"正在删除第 1 行数据 ID=17", "删除完成:1 条数据"}));
    EXPECT_EQ(list_pages(), std::make_pair(uint16_t(2), uint16_t(2))) << "the emptied last page is left";
    EXPECT_EQ(row_text(7), list_row(15));
    EXPECT_EQ(samples_of(17), 0);
    EXPECT_EQ(samples_of(16), 3);

    // From the details page: the shown run goes, and the list opens again.
    tick_row(2);
    // Page 2 starts at work id 9, so rows 2 and 5 are ids 11 and 14.
    tick_row(5);
    press(5);
    EXPECT_EQ(samples_of(11), 0);
    EXPECT_EQ(samples_of(14), 0);
    // The list has closed up after the delete: page 2 now holds ids 9, 10, 12, 13, 15 and 16, and
    // row 3 is id 13.
    tick_row(3);
    press(3);
    ASSERT_EQ(panel->page(), PAGE_33_DATA_INFO);
    press(5);
    EXPECT_EQ(panel->page(), PAGE_32_DATA_LIST);
    std::vector<uint32_t> left;
    for (uint32_t id = 1; id <= 16; ++id)
        if (id != 11 && id != 14 && id != 13) left.push_back(id);
    left.push_back(30);
    EXPECT_EQ(stored_work_ids(), left);
    EXPECT_EQ(samples_of(13), 0);
    EXPECT_EQ(samples_of(30), 3);
    EXPECT_EQ(list_pages(), std::make_pair(uint16_t(2), uint16_t(2)));
    EXPECT_EQ(row_text(4), list_row(15)) << "13 runs: page 2 holds five rows";
    EXPECT_EQ(row_text(5), kBlankRow);
}

// A group's id is stored channel * 8 + template - 1. The other runs are neighbours that a loose
// match would also remove: the next template, the same template on other channels, and id 7, the
// last one of channel 1.
TEST_F(DataPages, DeletingAGroupRemovesExactlyItsRunsAndSamples) {
    add_group(1, 3, 1, 3, 2);  // temp_id 10
    add_group(4, 1, 1, 4, 2);  // 11
    add_group(5, 1, 2, 3, 2);  // 18
    add_group(6, 1, 0, 3, 2);  // 2
    add_group(7, 1, 0, 8, 2);  // 7: template 8 of channel 1
    // Template 0 leaves the template unchosen.
    select_group(2, 0);
    press(5);
    EXPECT_EQ(popup(), "请选择数据...") << "a channel without a template is no group";
    EXPECT_EQ(stored_work_ids().size(), 7u);

    number(BAT_LIST_INPUT_VP + 2, 1);
    panel->clear_frames();
    press(5);
    EXPECT_EQ(popup_texts(), (std::vector<std::string>{"正在删除模板号:3 共计 0 条数据", "正在删除模板:3 进度:1 / 3 ",
                                                       "正在删除模板:3 进度:2 / 3 ", "正在删除模板:3 进度:3 / 3 ",
                                                       "删除完成 充电模板:3 共计 3 条数据"}));
    EXPECT_EQ(stored_work_ids(), (std::vector<uint32_t>{4, 5, 6, 7}));
    for (uint32_t id = 1; id <= 3; ++id) EXPECT_EQ(samples_of(id), 0) << id;
    // The neighbouring groups must keep their samples as well as their records.
    for (uint32_t id = 4; id <= 7; ++id) EXPECT_EQ(samples_of(id), 2) << id;
}

// A run may be deleted while its charge is still going on. Later saves and the finish must then
// neither bring the record back nor leave samples that belong to no run.
TEST_F(DataPages, AnOpenRunDeletedFromTheListTakesNoFurtherSave) {
    const uint32_t work_id = manage_start_history_header(0, 1, 10);
    RealTimeData live{};
    live.voltage = 50.0f;
    live.current = 10.0f;
    live.capacity = 1.5f;
    live.elapsed = 60;
    manage_save_history(work_id, live);
    // Shows that the run did take samples while it existed; otherwise the zero after the delete
    // would prove nothing.
    ASSERT_EQ(samples_of(work_id), 1);

    list_group(1, 1);
    tick_row(0);
    press(5);
    EXPECT_TRUE(stored_work_ids().empty());
    EXPECT_EQ(samples_of(work_id), 0);

    manage_save_history(work_id, live);
    manage_finish_history_header(work_id, 0, 1, 0, 2.0f);
    EXPECT_TRUE(stored_work_ids().empty());
    EXPECT_EQ(samples_of(work_id), 0);
}

TEST_F(DataPages, ExportOfAGroupToTheMountedStick) {
    root.write("proc/mounts", kMountedStick);
    add_group(1, 2, 0, 1, 3);
    // Same channel but another template, so this run must not appear among the exported files.
    add_group(3, 1, 0, 2, 3);
    select_group(1, 1);
    panel->clear_frames();
    press(4);
    // The export runs on a worker, so its popups and files can be checked only after it has
    // finished.
    finish_exports();
    EXPECT_EQ(popup_texts(),
              (std::vector<std::string>{"正在导出通道:1 模板号:1 共计 2 条数据", "正在导出通道:1 模板号:1 进度:1 / 2 ",
                                        kUsbSaved, "正在导出通道:1 模板号:1 进度:2 / 2 ", kUsbSaved,
                                        "导出完成 通道:1 模板:1 共计 2 条"}));
    // The digits at the start of a file name are the run's begin time: 14:05:09 gives
    // 20250307140509.
    EXPECT_EQ(files_in("mnt/usbdisk/data"),
              (std::vector<std::string>{"20250307140509T0600.CDY", "20250307150509T0600.CDY"}));
    EXPECT_TRUE(synced());
    EXPECT_TRUE(log.contains("......UDISK SAVE......"));
}

// A missing stick does not stop the group export: each run is tried and reported. The closing
// total therefore counts the runs handled, not the files written.
TEST_F(DataPages, ExportWithoutAStickShowsEveryRunAsNotFound) {
    add_group(1, 2, 0, 1, 3);
    select_group(1, 1);
    panel->clear_frames();
    press(4);
    finish_exports();
    EXPECT_EQ(popup_texts(),
              (std::vector<std::string>{"正在导出通道:1 模板号:1 共计 2 条数据", "正在导出通道:1 模板号:1 进度:1 / 2 ",
                                        kUsbMissing, "正在导出通道:1 模板号:1 进度:2 / 2 ", kUsbMissing,
                                        "导出完成 通道:1 模板:1 共计 2 条"}));
    EXPECT_TRUE(synced()) << "the closing popup still follows the sync";
    EXPECT_TRUE(files_in("mnt/usbdisk/data").empty());
    EXPECT_TRUE(log.contains("the 1 data export fail,ret:-1"));
}

TEST_F(DataPages, ExportOfTickedRowsAndOfTheShownRun) {
    root.write("proc/mounts", kMountedStick);
    add_group(1, 3, 2, 5, 2);
    list_group(3, 5);

    press(4);
    EXPECT_EQ(popup(), "未勾选任何数据...") << "no progress popup is left without its OK key";

    tick_row(0);
    tick_row(2);
    panel->clear_frames();
    press(4);
    finish_exports();
    // Row numbers in the popups count from 1, so ticked rows 0 and 2 are reported as rows 1 and 3.
    // The unticked row between them is skipped.
    EXPECT_EQ(popup_texts(), (std::vector<std::string>{kUsbSaving, "共导出2条,正导出第1行数据ID:1", kUsbSaved,
                                                       "共导出2条,正导出第3行数据ID:3", kUsbSaved}));
    EXPECT_EQ(files_in("mnt/usbdisk/data"),
              (std::vector<std::string>{"20250307140509T0600.CDY", "20250307160509T0600.CDY"}));
    EXPECT_EQ(log.count("data export success"), 2u);

    // The details page takes exactly one ticked row, so the two earlier ticks go first.
    tick_row(0, 0);
    tick_row(2, 0);
    tick_row(1);
    press(3);
    ASSERT_EQ(panel->page(), PAGE_33_DATA_INFO);
    panel->clear_frames();
    press(4);
    finish_exports();
    EXPECT_EQ(popup_texts(), (std::vector<std::string>{kUsbSaving, kUsbSaved}));
    EXPECT_EQ(files_in("mnt/usbdisk/data").size(), 3u);

    // The stick pulled: the shown run is not found.
    fs::remove(root.file("proc/mounts"));
    // The folder and its three files are still under the board root, so it is the mount list, not
    // the folder, that decides whether a stick is there.
    press(4);
    finish_exports();
    EXPECT_EQ(popup(), kUsbMissing);
    EXPECT_TRUE(log.contains("data export fail"));
}

TEST_F(DataPages, ARefusedStickShowsTheFailure) {
    root.write("proc/mounts", kMountedStick);
    TempDir outside;
    fs::create_directories(root.file("mnt/usbdisk"));
    // The data folder of the mounted stick is a link that leads elsewhere. The export must end
    // with the failure popup, which differs from the one for a missing stick.
    fs::create_directory_symlink(outside.path(), root.file("mnt/usbdisk/data"));
    add_group(1, 1, 0, 1, 2);
    list_group(1, 1);
    tick_row(0);
    panel->clear_frames();
    press(4);
    finish_exports();
    EXPECT_EQ(popup_texts(), (std::vector<std::string>{kUsbSaving, "共导出1条,正导出第1行数据ID:1", kUsbFailed}));
    EXPECT_TRUE(log.contains("data export fail"));
    EXPECT_TRUE(fs::is_empty(outside.path())) << "nothing written through the link";
}

// While a group is exported the worker holds in its pause after the last run: the pages go
// on answering, and only the keys that would remove runs under the export refuse.
TEST_F(DataPages, ThePagesAnswerWhileAnExportRuns) {
    root.write("proc/mounts", kMountedStick);
    add_group(1, 3, 0, 1, 3);
    // The gate has to be in place before the export starts, so that the worker's pause waits on
    // it.
    GatedClock gate;
    select_group(1, 1);
    press(4);
    // One waiter means that the worker has reached its pause, with the files written and the
    // closing popup still to come.
    ASSERT_TRUE(eventually([&] { return gate.waiting() == 1; }, std::chrono::seconds(60)));
    ASSERT_TRUE(manage_export_busy());
    while (display.queued() > 0) dispatch_one();  // the popups the worker posted so far
    sync();
    EXPECT_EQ(popup(), kUsbSaved);

    press(3);  // the list opens while the export runs
    EXPECT_EQ(panel->page(), PAGE_32_DATA_LIST);
    EXPECT_EQ(row_text(2), list_row(2));
    tick_row(1);
    clear_popup();
    press(5);
    EXPECT_EQ(popup(), "正在导出数据,请稍候...");
    clear_popup();
    key_set_sys_info_callback(1);  // the data clear of the system page
    sync();
    EXPECT_EQ(popup(), "正在导出数据,请稍候...");
    EXPECT_EQ(stored_work_ids(), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(samples_of(2), 3);

    sync();
    // Cleared before the gate opens, so that the closing popup is the one text left to collect.
    panel->clear_frames();
    gate.open();
    finish_exports();
    EXPECT_EQ(popup_texts(), (std::vector<std::string>{"导出完成 通道:1 模板:1 共计 3 条"}));
    EXPECT_EQ(files_in("mnt/usbdisk/data").size(), 3u);
    // Row 1 is still ticked from before the refused delete, so this removes work id 2 without a
    // new tick.
    press(5);  // with the export done the delete goes ahead
    EXPECT_EQ(stored_work_ids(), (std::vector<uint32_t>{1, 3}));
}

TEST_F(DataPages, ContinueKeyJumpsOnlyForOtherDeviceTypes) {
    add_group(1, 2, 0, 1);
    list_group(1, 1);
    // This is a global value; setting it to 0 shows that a key press without a tick leaves it
    // alone.
    manage_continue_test_id = 0;
    press(8);
    EXPECT_EQ(popup(), "未勾选任何数据...");
    EXPECT_EQ(manage_continue_test_id, 0u);

    tick_row(1);
    press(8);
    // The work id is stored even though this device type does not go on to another page.
    EXPECT_EQ(manage_continue_test_id, 2u);
    EXPECT_EQ(panel->page(), PAGE_32_DATA_LIST);
    EXPECT_TRUE(log.contains("NOT SUPPORT THIS DEVICE MODEL"));

    // The tick is still set, so the device type is the one thing that changes between the two
    // presses.
    device_model = E_DEVICE_MODEL_CHG;
    press(8);
    EXPECT_EQ(panel->page(), PAGE_63_CHG_MAIN);
}

TEST_F(DataPages, BackKeysAndTheRefusedCellCurvePage) {
    struct Case {
        uint16_t from;
        uint16_t key;
        uint16_t opens;
    };
    // The last two cases expect the page to stay where it is.
    const std::vector<Case> cases = {
        {PAGE_30_DATA_BAT_LIST, 0, PAGE_1_MAIN},         {PAGE_32_DATA_LIST, 0, PAGE_30_DATA_BAT_LIST},
        {PAGE_33_DATA_INFO, 0, PAGE_32_DATA_LIST},       {PAGE_34_DATA_CURVE_VOL, 0, PAGE_33_DATA_INFO},
        {PAGE_37_DATA_CURVE_BATV, 0, PAGE_33_DATA_INFO}, {PAGE_33_DATA_INFO, 1, PAGE_30_DATA_BAT_LIST},
        {PAGE_33_DATA_INFO, 13, PAGE_33_DATA_INFO},      {PAGE_32_DATA_LIST, 14, PAGE_32_DATA_LIST},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " key " + std::to_string(c.key));
        // Opens the page directly, without a selection or a ticked run. It has to be showing
        // before the key is pressed, as the key belongs to that page.
        dwin_run(c.from);
        sync();
        press(c.key);
        EXPECT_EQ(panel->page(), c.opens);
    }
    // Read once after the loop, so it is the newest popup left by the whole table.
    EXPECT_EQ(popup(), "当前设备不支持此功能");
}

}  // namespace
