// The display application in the test's own process: the widget library on a real
// pseudo-terminal with the panel emulator, the test databases with their templates, a board
// root, the pages set up by the real start-up, the test thread as the display thread, and
// what the controller would give the pages and the channels: a run-record writer, the
// channels' display link and an export worker.
#pragma once

#include <iconv.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/app_main.h"
#include "app/app_manage_export.h"
#include "app/app_multi_charger.h"
#include "app/app_multi_charger_main.h"
#include "app/app_multi_charger_template.h"
#include "app/app_public_popup.h"
#include "app/display_scroller.h"
#include "charging/charger_manager.h"
#include "charging/charging_channel.h"
#include "core/channel_display_link.h"
#include "dwin/panel_link.h"
#include "records/iface_settings.h"
#include "records/run_record_writer.h"
#include "services/util.h"
#include "storage/records.h"
#include "storage/sqlite_db.h"
#include "support/log_capture.h"
#include "support/settled_databases.h"
#include "support/storage_fixture.h"

// A UTF-8 text in GBK, as the pages send it.
inline std::string gbk(const std::string& utf8) {
    char out[256] = {};
    util_utf8_to_gbk(utf8.c_str(), out, sizeof out);
    return out;
}

// A GBK text of the panel in UTF-8, for readable expectations.
inline std::string utf8(const std::string& gbk_text) {
    iconv_t cd = iconv_open("UTF-8", "GBK");
    if (cd == reinterpret_cast<iconv_t>(-1)) return "<no converter>";
    std::vector<char> out(gbk_text.size() * 3 + 1, '\0');
    char* in = const_cast<char*>(gbk_text.data());
    size_t in_left = gbk_text.size(), out_left = out.size() - 1;
    char* at = out.data();
    const bool ok = iconv(cd, &in, &in_left, &at, &out_left) != static_cast<size_t>(-1);
    iconv_close(cd);
    return ok ? std::string(out.data()) : "<not GBK>";
}

// The texts written to the popup's field by the frames, in order.
inline std::vector<std::string> popup_texts_in(const std::vector<Bytes>& frames) {
    std::vector<std::string> out;
    for (const auto& f : frames) {
        if (f.size() < 8 || f[3] != 0x82 || dwin_be16(&f[4]) != POPUP_TEXT_VP || f[6] == 0) continue;
        out.push_back(utf8(std::string(f.begin() + 6, f.end()).c_str()));
    }
    return out;
}

class PagesTest : public PanelLink {
protected:
    void SetUp() override {
        PanelLink::SetUp();
        if (HasFatalFailure()) return;
        SqliteDbHolder::Instance().Init(folder.path());
        iface_db_load_system();
        iface_db_load_backend();
        // The key/value settings as the plug-in's start loads them, before any page.
        set_system_mchg.set(set_system_mchg_data{});
        iface_db_load_system_mchg();
        manage_export_use(&exports);
        ASSERT_EQ(dwin_app_main(), 0) << console.text();
        sync();
        startup_log = log.lines();
        startup_frames = without_page_reads(panel->frames());
        panel->clear_frames();
        log.clear();
    }

    void TearDown() override {
        settled_databases(records);  // the channels' run records land before the next test
        manage_export_forget(&exports);
        publish_charger_manager(nullptr);
        publish_display_scroller(nullptr);
        chl_id = tmp_id = 0;
        multi_chg_tmp.reset();
        num_cal_sys_current = num_cal_sys_voltage = nullptr;
        PanelLink::TearDown();
    }

    // A round trip through the panel: everything written before has been taken in (the
    // panel answers in order, and a read waits past the acknowledgements of the writes).
    void sync() {
        uint16_t id = 0;
        EXPECT_EQ(dwin_system_page(&id), 0) << "the panel did not answer the page read";
    }

    // Dispatches one queued frame once every earlier write is acknowledged: the dispatch's own
    // page read is then answered, and the frame goes to the page shown, not the one before.
    // The frame is in the queue first, so that it cannot arrive in the middle of a read of
    // the round trip (the read would give up, and its late reply would answer the next read).
    bool dispatch_one(std::chrono::milliseconds timeout = std::chrono::seconds(2)) {
        wait_queued(1, timeout);
        sync();
        return PanelLink::dispatch_one(timeout);
    }

    std::string text(uint16_t addr, size_t bytes) const { return utf8(panel->text(addr, bytes)); }
    std::string popup() const { return text(POPUP_TEXT_VP, POPUP_TEXT_BYTES); }
    // Forgets the popup's text, so that the next one can be told from it.
    void clear_popup() {
        for (uint16_t i = 0; i < POPUP_TEXT_BYTES / 2; ++i) panel->set_word(POPUP_TEXT_VP + i, 0);
    }

    // The operator's input, dispatched on the test thread as the display thread would.
    void key(uint16_t addr, uint16_t value) {
        panel->press_key(addr, value);
        ASSERT_TRUE(dispatch_one()) << "key " << addr << " " << value;
        sync();
    }
    void number(uint16_t addr, uint32_t value) {
        panel->enter_number(addr, value);
        ASSERT_TRUE(dispatch_one()) << "number " << addr << " " << value;
        sync();
    }
    void entry(uint16_t addr, const std::string& gbk_text) {
        panel->enter_text(addr, gbk_text);
        ASSERT_TRUE(dispatch_one()) << "text " << addr;
        sync();
    }
    // A channel's display record as the charger manager posts it.
    void post(const multi_charger_main_data& r) {
        ASSERT_EQ(display.dwin_interface_send(IFACE_MULTI_CHARGER_MAIN_VP, MULTI_CHARGER_MAIN_TARGET, &r, sizeof r), 0);
        ASSERT_TRUE(dispatch_one());
        sync();
    }

    // What a channel of the pages' tests is handed: the writer and the display link, no
    // relay (every relay sequence fails) and no driver.
    ChargingPorts channel_ports() {
        ChargingPorts ports;
        ports.records = &records;
        ports.display = &channel_display;
        return ports;
    }
    // A manager holding idle channels at the given positions (without its timed passes),
    // whose display pass updates the published scroller as the plug-in's does.
    std::shared_ptr<ChargerManager> idle_channels(int count) {
        auto manager = std::make_shared<ChargerManager>();
        for (int i = 0; i < count; ++i) manager->addChannel(std::make_shared<ChargingChannel>(i, channel_ports()));
        attach_display_scroller(*manager);
        publish_charger_manager(manager);
        return manager;
    }

    Sqlite_db& db() { return SqliteDbHolder::Instance(); }

    // The texts written to the popup's field since the frames were last cleared, in order.
    std::vector<std::string> popup_texts() const { return popup_texts_in(panel->frames()); }

    DatabaseFolder folder{true};
    BoardRootScope board{root.path()};
    LogCapture log;
    RunRecordWriter records;
    ChannelDisplayLink channel_display{display, records};
    ManageExportWorker exports;
    std::vector<LogLine> startup_log;   // what the start-up logged
    std::vector<Bytes> startup_frames;  // and wrote, without the page reads
};
