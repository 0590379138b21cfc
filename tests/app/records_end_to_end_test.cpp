// The road of one recorded run with the whole plug-in: a charge of channel 1 is watched on
// the live curve page, which the channel's history-save notices redraw; after the stop the
// run is listed by its channel and template, shown, exported to the USB stick under the
// board root and deleted with its samples.
#include <filesystem>

#include "app/app_about.h"
#include "app/app_service_codes.h"
#include "charger_cabinet.h"

namespace {

namespace fs = std::filesystem;

constexpr uint16_t kCurvePageKey = 0x76FF;
constexpr uint16_t kSelectKey = 0x6EFF;  // pages 30..33: + 0x100 per page
constexpr uint16_t kListKey = 0x70FF;
constexpr uint16_t kInfoKey = 0x71FF;

std::string words(PanelEmulator& p, uint16_t addr, size_t n) {
    std::string s;
    for (uint16_t w : p.words(addr, n)) s += (s.empty() ? "" : " ") + std::to_string(w);
    return s;
}

// Both live curves complete: 160 points each after at least `writes` curve frames.
bool curves_drawn(Operator& op, size_t writes) {
    return op.wait(
        [&] {
            return op.panel().curve_writes().size() >= writes && op.panel().curve(0).size() == 160 &&
                   op.panel().curve(1).size() == 160;
        },
        seconds(15));
}

using RecordedRun = ChargerCabinet;

TEST_F(RecordedRun, LiveCurveThenListDetailsExportAndDelete) {
    board.write("proc/mounts", "/dev/sda1 /mnt/usbdisk vfat rw,relatime 0 0\n");
    const auto result = run(
        [this](Operator& op) {
            op.key_at(PAGE_1_MAIN, kMainKey, 1);
            op.expect_page(PAGE_64_MULTI_CHARGER_CHANNELS);
            op.key(PAGE_64_MULTI_CHARGER_CHANNELS, 1);
            op.expect_page(PAGE_65_MULTI_CHARGER_TEMPLATE_CHOOSE);
            op.key(PAGE_65_MULTI_CHARGER_TEMPLATE_CHOOSE, 50);
            op.expect_page(PAGE_67_MULTI_CHARGER_MAIN);
            op.feed(0, 50.0f, 10.0f);
            op.wait([&] { return op.panel().word(0x9314) == 6; }, seconds(15));
            op.clear_popup();
            op.key(PAGE_67_MULTI_CHARGER_MAIN, 49);
            op.expect_popup("通道1使用模板:1启动充电成功");

            // Before the first sample the run has no test time yet.
            op.clear_popup();
            op.key(PAGE_67_MULTI_CHARGER_MAIN, 51);
            op.expect_page(PAGE_38_MULTI_CHARGER_CURVE);
            op.expect_popup("等待数据更新中...");

            // Each saved sample redraws both curves while page 38 is shown.
            op.note(curves_drawn(op, 4) ? "drawn" : "not drawn");
            op.note("volts " + words(op.panel(), 0x7608, 5) + " amps " + words(op.panel(), 0x760D, 5));
            const size_t first = op.panel().curve_writes().size();
            op.note(curves_drawn(op, first + 4) ? "redrawn" : "not redrawn");

            op.key_at(PAGE_38_MULTI_CHARGER_CURVE, kCurvePageKey, 0);
            op.expect_page(PAGE_67_MULTI_CHARGER_MAIN);
            op.clear_popup();
            op.key(PAGE_67_MULTI_CHARGER_MAIN, 49);
            op.expect_popup("通道1手动停止充电成功");
            op.wait([&] { return newest_run_closed(); }, seconds(15));

            // The run among the records of channel 1, template 1.
            op.key_at(PAGE_1_MAIN, kMainKey, 2);
            op.expect_page(PAGE_30_DATA_BAT_LIST);
            op.number(PAGE_30_DATA_BAT_LIST, 0x6E00, 1);  // template 1
            op.number(PAGE_30_DATA_BAT_LIST, 0x6E09, 1);  // charge
            op.number(PAGE_30_DATA_BAT_LIST, 0x6E0A, 1);  // channel 1
            op.key_at(PAGE_30_DATA_BAT_LIST, kSelectKey, 3);
            op.expect_page(PAGE_32_DATA_LIST);
            const std::string row = op.text(0x7020, 24);
            op.note("row " + row.substr(0, 1) + "..." + (row.size() > 3 ? row.substr(row.size() - 3) : row) +
                    " next row '" + op.text(0x7038, 24) + "' pages " + words(op.panel(), 0x70E1, 2));

            op.number(PAGE_32_DATA_LIST, 0x7000, 1);
            op.key_at(PAGE_32_DATA_LIST, kListKey, 3);
            op.expect_page(PAGE_33_DATA_INFO);
            op.expect_text("type", 0x7100, "充电数据");
            op.expect_text("reason", 0x7160, "手动退出        ");

            op.clear_popup();
            op.key_at(PAGE_33_DATA_INFO, kInfoKey, 4);
            op.expect_popup("          转存成功          ");

            op.key_at(PAGE_33_DATA_INFO, kInfoKey, 5);
            op.expect_popup("删除完成:1 条数据");
            op.expect_page(PAGE_32_DATA_LIST);
            op.wait([&] { return op.panel().words(0x70E1, 2) == std::vector<uint16_t>{0, 0}; }, seconds(15));
            op.note("pages " + words(op.panel(), 0x70E1, 2) + " row '" + op.text(0x7020, 24) + "'");
        },
        seconds(60));
    ASSERT_TRUE(result.created) << result.error << " exit " << result.exit_code << "\n" << console_end(result);
    EXPECT_EQ(result.report,
              "page 64\n"
              "page 65\n"
              "page 67\n"
              "popup 通道1使用模板:1启动充电成功\n"
              "page 38\n"
              "popup 等待数据更新中...\n"
              "drawn\n"
              "volts 110 220 330 440 550 amps 24 48 72 96 120\n"
              "redrawn\n"
              "page 67\n"
              "popup 通道1手动停止充电成功\n"
              "page 30\n"
              "page 32\n"
              "row C...CDY next row '                        ' pages 1 1\n"
              "page 33\n"
              "type 充电数据\n"
              "reason 手动退出        \n"
              "popup           转存成功          \n"
              "popup 删除完成:1 条数据\n"
              "page 32\n"
              "pages 0 0 row '                        '\n")
        << console_end(result, 400000);

    std::vector<std::string> exported;
    for (const auto& e : fs::directory_iterator(board.file("mnt/usbdisk/data")))
        exported.push_back(e.path().filename().string());
    ASSERT_EQ(exported.size(), 1u);
    EXPECT_EQ(exported[0].substr(exported[0].size() - 4), ".CDY");

    SqliteDbHolder::Instance().Init(work.path());
    EXPECT_FALSE(SqliteDbHolder::Instance().ManageGetLastEvent());
    EXPECT_EQ(SqliteDbHolder::Instance().HistoryVectorGetWordIdCount(1), 0);
}

// The maintenance clears with the whole plug-in on a cabinet whose files already hold alerts,
// three runs with their samples and samples of a fourth run whose record is gone: a new run
// takes a work id past all of them, the clear code leaves no row, the next run still gets a
// new work id, and the system page's clear empties the log folder, after which the next line
// of the log is in a new log file.
class MaintenanceClears : public ChargerCabinet {
protected:
    MaintenanceClears() {
        SQLite::Database main(work.file(storage::kMainDbName), SQLite::OPEN_READWRITE);
        main.exec(
            "INSERT INTO alert(data_id, level, signal_name, signal_id, subject, signal_index, status, end_status) "
            "VALUES (1, 1, 'door', 'd1', 'open', 1, 1, 0), (2, 1, 'smoke', 's1', 'alarm', 1, 1, 0)");
        SQLite::Database history(work.file(storage::kHistoryDbName), SQLite::OPEN_READWRITE);
        const unsigned char zero[128] = {};
        for (int w : {1, 2, 3}) {
            SQLite::Statement run(
                history,
                "INSERT INTO wmb_data_management(data_id, dev_type, temp_id, data_type, dsg_tmp, chg_tmp, "
                "ups_tmp, sys_tmp, work_id, current, capacity, bat_num, test_time, begin_time, over_time, "
                "stop_reason) VALUES (2000, 10, 0, 1, ?, ?, ?, ?, ?, 10, 1000, 0, 60, "
                "'2025-03-07 14:05:09', '2025-03-07 14:06:09', 1)");
            for (int i = 1; i <= 4; ++i) run.bind(i, zero, 128);
            run.bind(5, w);
            run.exec();
        }
        for (int w : {1, 2, 3, 5, 5}) {
            SQLite::Statement sample(
                history,
                "INSERT INTO wmb_device_history_vector(data_id, work_id, original_data, added_datetime) "
                "VALUES (10, ?, ?, '2025-03-07 14:05:10')");
            sample.bind(1, w);
            sample.bind(2, zero, 12);
            sample.exec();
        }
    }

    // Rows of the alert, run-record, sample and history tables, and the highest work id.
    std::string rows() const {
        // The plug-in may be writing: wait for its lock as long as it takes.
        SQLite::Database main(work.file(storage::kMainDbName), SQLite::OPEN_READONLY, 10000);
        SQLite::Database history(work.file(storage::kHistoryDbName), SQLite::OPEN_READONLY, 10000);
        auto count = [&](SQLite::Database& db, const char* table) {
            return std::to_string(db.execAndGet(std::string("SELECT count(*) FROM ") + table).getInt());
        };
        return "rows " + count(main, "alert") + " " + count(history, "wmb_data_management") + " " +
               count(history, "wmb_device_history_vector") + " " + count(history, "wmb_device_history");
    }
    std::string newest_work_id() const {
        SQLite::Database history(work.file(storage::kHistoryDbName), SQLite::OPEN_READONLY, 10000);
        return "work id " + history.execAndGet("SELECT ifnull(max(work_id), 0) FROM wmb_data_management").getString();
    }

    // A charge of channel 1 with template 1, started and stopped at the panel.
    void charge(Operator& op) {
        op.key_at(PAGE_1_MAIN, kMainKey, 1);
        op.wait([&] { return op.panel().page() == PAGE_64_MULTI_CHARGER_CHANNELS; }, seconds(15));
        op.key(PAGE_64_MULTI_CHARGER_CHANNELS, 1);
        op.wait([&] { return op.panel().page() == PAGE_65_MULTI_CHARGER_TEMPLATE_CHOOSE; }, seconds(15));
        op.key(PAGE_65_MULTI_CHARGER_TEMPLATE_CHOOSE, 50);
        op.wait([&] { return op.panel().page() == PAGE_67_MULTI_CHARGER_MAIN; }, seconds(15));
        op.feed(0, 50.0f, 10.0f);
        op.wait([&] { return op.panel().word(0x9314) == 6; }, seconds(15));
        const std::string before = newest_work_id();
        op.clear_popup();
        op.key(PAGE_67_MULTI_CHARGER_MAIN, 49);
        op.expect_popup("通道1使用模板:1启动充电成功");
        op.wait([&] { return newest_work_id() != before; }, seconds(10));  // the run-record writer's
        op.note(newest_work_id());
        op.clear_popup();
        op.key(PAGE_67_MULTI_CHARGER_MAIN, 49);
        op.expect_popup("通道1手动停止充电成功");
    }
};

TEST_F(MaintenanceClears, NoRowsLeftNewWorkIdsAndTheLogWrittenAgain) {
    const auto result = run(
        [&](Operator& op) {
            op.note(rows());
            charge(op);

            op.clear_popup();
            op.number(PAGE_14_ABOUT, SERVICE_CODE_VP, service_code::kClearDatabases);
            op.wait([&] { return rows() == "rows 0 0 0 0"; }, seconds(10));
            op.note(rows());
            charge(op);

            op.clear_popup();
            op.key_at(PAGE_16_SYSTEM_INFO, KEY_SET_SYS_INFO_VP, 1);
            op.expect_popup("   清除存储成功...", seconds(10));
            op.note(rows());
            op.key_at(PAGE_16_SYSTEM_INFO, KEY_SET_SYS_INFO_VP, 9);  // an error line, which flushes the log
            const std::string line = "key_set_sys_info_callback: unknown key:9";
            op.wait([&] { return work.read("logs/discharger2025.log").find(line) != std::string::npos; }, seconds(10));
            const std::string log = work.read("logs/discharger2025.log");
            op.note(std::string("log ") +
                    (log.find(line) != std::string::npos ? "has the next line" : "lost the next line") +
                    (log.find("=== CC Logger initialized ===") == std::string::npos ? ", nothing from before"
                                                                                    : ", old lines"));
        },
        seconds(90));
    ASSERT_TRUE(result.created && !result.timed_out)
        << result.error << " exit " << result.exit_code << " timed out " << result.timed_out << "\n"
        << console_end(result, 400000);
    EXPECT_TRUE(result.error.empty()) << result.error;
    EXPECT_EQ(result.report,
              "rows 2 3 5 0\n"
              "popup 通道1使用模板:1启动充电成功\n"
              "work id 6\n"
              "popup 通道1手动停止充电成功\n"
              "rows 0 0 0 0\n"
              "popup 通道1使用模板:1启动充电成功\n"
              "work id 7\n"
              "popup 通道1手动停止充电成功\n"
              "popup    清除存储成功...\n"
              "rows 0 0 0 0\n"
              "log has the next line, nothing from before\n")
        << console_end(result, 400000);
}

}  // namespace
