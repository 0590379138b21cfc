// The common, test-data and curve pages on the emulated panel of this cabinet's device type,
// with local times in UTC, and the recorded runs, samples and alerts the tests put into the
// databases beforehand.
#pragma once

#include <SQLiteCpp/Transaction.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/app_manage_curve.h"
#include "app/app_manage_export.h"
#include "app/app_manage_pages.h"
#include "app/app_public.h"
#include "base/bytes.h"
#include "pages_fixture.h"
#include "records/app_device_model.h"
#include "records/app_manage.h"
#include "storage/schema.h"
#include "support/board_fixtures.h"

struct Sample {
    float voltage, current, capacity;
};

class RecordsTest : public PagesTest {
protected:
    void SetUp() override {
        device_model = E_DEVICE_MODEL_MULTI_CHG;
        g_public_page_from_flag = E_DEVICE_MODEL_MULTI_CHG;
        PagesTest::SetUp();
    }
    void TearDown() override {
        // No export of this test may post to the next test's panel.
        EXPECT_TRUE(eventually([] { return !manage_export_busy(); }, std::chrono::seconds(60)));
        PagesTest::TearDown();
        device_model = 0;
        g_public_page_from_flag = 11;
    }

    // Shows what the export worker posts until it has nothing left to do: its jobs are done
    // and every popup it posted is on the panel.
    void finish_exports() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            if (display.queued() > 0)
                dispatch_one();
            else if (!manage_export_busy() && display.queued() == 0)
                break;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_FALSE(manage_export_busy()) << "the exports did not end in time";
        sync();
    }

    // A run record of channel index 0..2 and template 1..8 as a finished run leaves it.
    manage_data add_run(uint32_t work_id, uint8_t channel, uint8_t template_no, int64_t begin, uint64_t test_time = 600,
                        uint8_t stop_reason = 1, float capacity = 12.5f, uint32_t current = 10) {
        manage_data r{};
        r.data_id = kChargerRunDataId;
        r.work_id = work_id;
        r.dev_type = kChargerRunDevType;
        r.temp_id = manage_temp_id(channel, template_no);
        r.data_type = 1;
        r.current = current;
        r.capacity = capacity;
        r.begin_time = begin;
        r.over_time = begin + static_cast<int64_t>(test_time);
        r.test_time = test_time;
        r.stop_reason = stop_reason;
        manage_db_add_data(&r);
        return r;
    }

    // count samples of a run, sample i given by f(i), in one transaction of the test's own.
    void add_samples(uint32_t work_id, int count, const std::function<Sample(int)>& f) {
        auto history = folder.open(folder.history_file());
        SQLite::Transaction tx(*history);
        const auto& table = storage::table_of<wmb_device_history_vector>();
        SQLite::Statement st(*history, table.insert_all);
        for (int i = 0; i < count; ++i) {
            const Sample s = f(i);
            wmb_device_history_vector v;
            v.data_id = E_DEVICE_MODEL_MULTI_CHG;
            v.work_id = work_id;
            v.original_data.resize(sizeof(history_sample));
            write_f32_le(&v.original_data[0], s.voltage);
            write_f32_le(&v.original_data[4], s.current);
            write_f32_le(&v.original_data[8], s.capacity);
            v.added_datetime =
                boost::posix_time::time_from_string("2025-03-07 14:05:09") + boost::posix_time::seconds(5 * i);
            st.reset();
            st.clearBindings();
            table.insert(*history, st, v);
        }
        tx.commit();
    }

    int samples_of(uint32_t work_id) { return db().HistoryVectorGetWordIdCount(work_id); }

    // The runs of the history database, by work id.
    std::vector<uint32_t> stored_work_ids() {
        std::vector<uint32_t> ids;
        auto history = folder.open(folder.history_file());
        SQLite::Statement st(*history, "SELECT work_id FROM wmb_data_management ORDER BY work_id");
        while (st.executeStep()) ids.push_back(static_cast<uint32_t>(st.getColumn(0).getInt64()));
        return ids;
    }

    // The key of the test-data page the panel shows.
    void press(uint16_t value) {
        const uint16_t shown = panel->page();
        ASSERT_GE(shown, PAGE_30_DATA_BAT_LIST);
        ASSERT_LE(shown, PAGE_37_DATA_CURVE_BATV);
        key(static_cast<uint16_t>(MANAGE_KEY_VP + 0x100 * (shown - PAGE_30_DATA_BAT_LIST)), value);
    }

    // From the main menu to the selection page, ticking channel 1..3 and template 1..8.
    void select_group(int channel, int template_no) {
        panel->set_page(PAGE_1_MAIN);
        key(KEY_MAIN_VP, 2);
        ASSERT_EQ(panel->page(), PAGE_30_DATA_BAT_LIST);
        if (template_no) number(static_cast<uint16_t>(BAT_LIST_INPUT_VP + template_no - 1), 1);
        if (channel) number(static_cast<uint16_t>(BAT_LIST_INPUT_VP + 9 + channel), 1);
    }
    // The selection, then the query that opens the list.
    void list_group(int channel, int template_no) {
        select_group(channel, template_no);
        press(3);
    }
    void tick_row(int row, uint32_t on = 1) { number(static_cast<uint16_t>(DATA_LIST_INPUT_VP + row), on); }

    std::string row_text(int row) const { return panel->text(static_cast<uint16_t>(DATA_LIST_TEXT_VP + 24 * row), 24); }
    std::vector<std::string> row_texts() const {
        std::vector<std::string> rows;
        for (int i = 0; i < MANAGE_LIST_ROWS; ++i) rows.push_back(row_text(i));
        return rows;
    }
    // Page shown and page count of the list.
    std::pair<uint16_t, uint16_t> list_pages() const {
        return {panel->word(DATA_LIST_PREV_VP), panel->word(DATA_LIST_NEXT_VP)};
    }

    TzScope tz{"UTC"};
};

// Seconds since 1970 of a UTC time "YYYY-MM-DD HH:MM:SS".
inline int64_t utc(const char* text) { return ptimeToTimestamp(boost::posix_time::time_from_string(text)); }
