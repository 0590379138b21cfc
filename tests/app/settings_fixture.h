// The settings and service pages in the test's own process: the pages fixture with a message
// queue of the test's own (the network requests land in it), a buzzer on the board root's
// GPIO node, and the pages' state put back after each test.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/app_about.h"
#include "app/app_backend.h"
#include "app/app_calibrate_page.h"
#include "app/app_kv_config.h"
#include "app/app_service_codes.h"
#include "app/app_setting.h"
#include "app/app_setting_net.h"
#include "app/app_setting_print.h"
#include "app/app_setting_time.h"
#include "pages_fixture.h"
#include "records/app_device_model.h"
#include "services/bee_buzzer.h"
#include "services/util_msg.h"

// A text without the blanks that centre or pad it in its field.
inline std::string trimmed(const std::string& s) {
    const size_t b = s.find_first_not_of(' ');
    return b == std::string::npos ? std::string() : s.substr(b, s.find_last_not_of(' ') - b + 1);
}

class SettingsPages : public PagesTest {
protected:
    void SetUp() override {
        root.write("proc/rp_gpio/beep", "0");
        gUtilMsg = &queue;
        buzzer = std::make_unique<BeeBuzzer>("/proc/rp_gpio/beep");
        gBuzzer = buzzer.get();
        PagesTest::SetUp();
    }

    void TearDown() override {
        gBuzzer = nullptr;
        buzzer.reset();
        gUtilMsg = nullptr;
        g_process_thread_busy_flag = 0;
        key_bs_flag_clean();
        backend_access_revoke();
        rtc = {};
        cal_cur = cal_vol = {};
        msg_proc = {};
        tmp_param = {};
        proto_chose_flag = 0;
        protocol_now_page = protocol_all_page = 1;
        for (int i = 0; i < kCalRecords; ++i) cal_parm_set(i, cal_identity());
        device_model = 0;
        PagesTest::TearDown();
    }

    // The requests queued for the process thread since the last call, in order.
    std::vector<msg_process_data> requests() {
        std::vector<msg_process_data> out;
        msg_process_data m{};
        unsigned len = 0;
        while (queue.receive_message(&m, sizeof m, len, 0) == 1) {
            EXPECT_EQ(len, sizeof m);
            out.push_back(m);
        }
        return out;
    }

    // The process thread's reply to a request, as it posts it.
    void reply(uint16_t code, uint16_t state, uint16_t silent = 0, uint16_t key_reg = KEY_REG_SET_NETWORK) {
        iface_process r{};
        r.key_reg = key_reg;
        r.key_val = code;
        r.key_state = state;
        r.key_silent = silent;
        ASSERT_EQ(display.dwin_interface_send(IFACE_PROCESS_VP, 1, &r, sizeof r), 0);
        ASSERT_TRUE(dispatch_one());
        sync();
    }

    // A status record as the tick thread posts it, while the page is the current one.
    void tick(const iface_tick& t, uint16_t page_id) {
        dwin_run(page_id);
        ASSERT_EQ(display.dwin_interface_send(IFACE_TICK_VP, 0, &t, sizeof t), 0);
        ASSERT_TRUE(dispatch_one());
        sync();
    }

    // A settings key pressed on one of the pages 10 to 14.
    void settings_key(uint16_t page_id, uint16_t code) {
        panel->set_page(page_id);
        key(static_cast<uint16_t>(KEY_SET_SYSTEM_VP + 0x100 * (page_id - PAGE_10_SET_TIME)), code);
    }
    // The hidden keys that arm the backend access code, pressed on the about page.
    void arm(int count1 = service_code::kArmCount1, int count3 = service_code::kArmCount3) {
        settings_key(PAGE_14_ABOUT, 32);
        settings_key(PAGE_14_ABOUT, 34);
        for (int i = 0; i < count1; ++i) settings_key(PAGE_14_ABOUT, 33);
        for (int i = 0; i < count3; ++i) settings_key(PAGE_14_ABOUT, 35);
    }
    // The way into the backend pages: arming, then the access code at the service field.
    void enter_backend_code() {
        arm();
        number_on(PAGE_14_ABOUT, SERVICE_CODE_VP, service_code::kBackendAccess);
        ASSERT_EQ(panel->page(), PAGE_21_BACKEND_DEV_TYPE);
    }
    void backend_key(uint16_t page_id, uint16_t code) {
        panel->set_page(page_id);
        key(static_cast<uint16_t>(KEY_SET_BACKEND_VP + 0x100 * (page_id - PAGE_21_BACKEND_DEV_TYPE)), code);
    }
    void number_on(uint16_t page_id, uint16_t addr, uint32_t value) {
        panel->set_page(page_id);
        number(addr, value);
    }
    void entry_on(uint16_t page_id, uint16_t addr, const std::string& gbk_text) {
        panel->set_page(page_id);
        entry(addr, gbk_text);
    }

    std::string config(const char* key) {
        std::string v;
        EXPECT_TRUE(db().ConfigReadKey(key, v));
        return v;
    }
    set_system_data stored_system() {
        set_system_data s{};
        EXPECT_EQ(iface_db_read_system(s), 0);
        return s;
    }
    set_backend_data stored_backend() {
        set_backend_data b{};
        EXPECT_EQ(iface_db_read_backend(b), 0);
        return b;
    }
    // The commands the board runner recorded since the last call.
    std::string commands() {
        const std::string text = root.read("commands.log");
        std::remove(root.file("commands.log").c_str());
        return text;
    }

    UtilMsg queue;
    std::unique_ptr<BeeBuzzer> buzzer;
};
