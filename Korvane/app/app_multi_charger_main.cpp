/*
 * Turns a channel's display record into what the operator sees: mode and state texts, limit icons,
 * calibration numbers, the buzzer and an alert popup. The callback checks the frame, copies the
 * record out, updates the widgets and passes an alert to alert_popup, which turns to fault_popup
 * and the channel itself when the record has no over code. The rest picks the channel page 67
 * shows by setting a display flag on each channel; the scroller is handed a wrapper of that
 * function and the state query. Records only switch limit icons on; multi_main_alert_icon_clean
 * switches them off.
 */
#include "app/app_multi_charger_main.h"

#include <cstring>

#include "app/app_public_popup.h"
#include "app/display_scroller.h"
#include "base/log.h"
#include "base/saturate.h"
#include "charging/charger_manager.h"
#include "charging/charging_channel.h"
#include "records/iface_settings.h"
#include "services/bee_buzzer.h"

dwin_interface* iface_multi_charger_main = nullptr;
dwin_gbk* gbk_channel_state[MULTI_CHARGER_CHANNELS] = {};
dwin_num* num_main_data[MULTI_CHARGER_MAIN_NUMBERS] = {};
dwin_icon* icon_main_icons[MULTI_CHARGER_MAIN_ICONS] = {};
dwin_gbk* gbk_model_show = nullptr;
dwin_gbk* gbk_dev_err = nullptr;
dwin_num* num_cal_sys_current = nullptr;
dwin_num* num_cal_sys_voltage = nullptr;

namespace {

constexpr size_t kPayloadOffset = 9;  // 5A A5 len 83 address(2) count target(2) payload

const char* const kModeTexts[] = {"三阶段充电", "恒流恒压充电", "初充电", "浮充电"};

// A 32-bit value travels as two words, high word first: {1, 2} gives 65538. The cast comes before
// the shift so that the high word is shifted as an unsigned 32-bit number.
uint32_t join32(const uint16_t words[2]) { return static_cast<uint32_t>(words[0]) << 16 | words[1]; }

// A state other than idle, fault or stopped reads as charging, so a new state needs its own case
// here or it is shown as a running charge.
const char* state_text(unsigned state) {
    switch (state) {
        case CHANNEL_IDLE:
            return "待机状态";
        case CHANNEL_FAULT:
            return "故障状态";
        case CHANNEL_STOPPED:
            return "停止状态";
        default:
            return "充电状态";
    }
}

// The icon of page 67 that marks the limit an over code stands for, or -1.
int over_code_icon(unsigned over_code) {
    // Icon 0 is the channel-active mark, so no limit maps to it and the caller can take a result
    // above 0 as a limit. Both voltage limits share icon 2; normal completion and no over code
    // fall to -1.
    switch (over_code) {
        case RUN_OVER_LOW_VOLTAGE:
        case RUN_OVER_HIGH_VOLTAGE:
            return 2;
        case RUN_OVER_HIGH_CURRENT:
            return 5;
        case RUN_OVER_HIGH_TEMPERATURE:
            return 1;
        case RUN_OVER_CAPACITY_REACHED:
            return 3;
        case RUN_OVER_TIME_REACHED:
            return 4;
        default:
            return -1;
    }
}

// The popup of an alert without an over code (index: the channel's position): its
// switch-off while that is unconfirmed, else the cause of its fault.
void fault_popup(int ch, unsigned index) {
    auto manager = charger_manager();
    auto channel = manager ? manager->getChannel(static_cast<int>(index)) : nullptr;
    if (!channel) return;
    const ChannelFault f = channel->fault();
    // An unconfirmed switch-off goes before the cause: while either flag is set, the popup tells
    // what is still being retried, and the cause is shown only once both are clear.
    if (f.modules_pending || f.relay_pending) {
        // At least one flag is set here, so a clear relay flag means only the modules are
        // outstanding, and a clear module flag only the relay.
        const char* part = !f.relay_pending ? "模块关闭" : !f.modules_pending ? "继电器断开" : "模块和继电器关闭";
        windows_popup_info_print("CH%d %s未确认,正在重试", ch, part);
        return;
    }
    // The source comes from the channel, and the bound keeps it from indexing past the text table.
    const char* source = f.source <= DEV_STATUS_DATA_READY ? device_status_text[f.source] : "";
    switch (f.cause) {
        case FaultCause::InvalidReading:
            windows_popup_info_print("CH%d %s,读数无效停止充电", ch, source);
            break;
        case FaultCause::DataTimeout:
            windows_popup_info_print("CH%d %s,通讯异常停止充电", ch, source);
            break;
        case FaultCause::StrategyFault:
            windows_popup_info_print("CH%d 充电策略故障,已停止充电", ch);
            break;
        case FaultCause::CurrentWhileIdle:
            windows_popup_info_print("CH%d 未在充电,模块仍有电流,已关闭模块", ch);
            break;
        default:
            break;  // no fault: the buzzer only
    }
}

// The log line and the popup of a channel's alert.
void alert_popup(int ch, const multi_charger_main_data& r) {
    // Voltage, current and capacity come in hundredths, temperature in tenths: 5525 is 55.25 V,
    // while 305 is 30.5 degrees.
    const double voltage = static_cast<float>(join32(r.voltage)) / 100.0f;
    const double current = static_cast<float>(join32(r.current)) / 100.0f;
    const double capacity = static_cast<float>(join32(r.capacity)) / 100.0f;
    const double temperature = static_cast<float>(r.temperature) / 10.0f;
    switch (r.over_code) {
        case RUN_OVER_LOW_VOLTAGE:
            klog::info("CH%d 实时电压:%.2fV", ch, voltage);
            windows_popup_info_print("CH%d 实时电压:%.2fV低，负载开路", ch, voltage);
            break;
        case RUN_OVER_HIGH_VOLTAGE: {
            const double limit = static_cast<float>(set_system.get().vol_protect);
            klog::info("CH%d 实时电压:%.2fV,高于保护电压:%.2fV", ch, voltage, limit);
            windows_popup_info_print("CH%d 实时电压:%.2fV,高于保护电压:%.2fV", ch, voltage, limit);
            break;
        }
        case RUN_OVER_HIGH_CURRENT: {
            const set_system_mchg_data m = set_system_mchg.get();
            // Indexed by ch - 1 below, so ch must be 1 to 3; the callback guarantees that by
            // forcing its index into range first.
            const uint16_t limits[MULTI_CHARGER_CHANNELS] = {m.chg1_cur_prot, m.chg2_cur_prot, m.chg3_cur_prot};
            klog::info("CH%d 实时电流:%.2fA", ch, current);
            windows_popup_info_print("CH%d 实时电流:%.2fA,高于保护电流:%.2fA", ch, current,
                                     static_cast<double>(limits[ch - 1]));
            break;
        }
        case RUN_OVER_HIGH_TEMPERATURE:
            windows_popup_info_print("CH%d 实时温度:%.2f℃,高于保护温度:%.2f℃", ch, temperature,
                                     static_cast<double>(static_cast<float>(set_system.get().env_temp_protect)));
            break;
        case RUN_OVER_CAPACITY_REACHED:
            klog::info("CH%d 实时容量:%.2fAh", ch, capacity);
            windows_popup_info_print("CH%d 实时容量:%.2fAh,达到预定值", ch, capacity);
            break;
        case RUN_OVER_TIME_REACHED:
            windows_popup_info_print("CH%d 充电时间达到预定值", ch);
            break;
        case RUN_OVER_CHARGE_COMPLETE:
            windows_popup_info_print("CH%d 充电完成,正常终止", ch);
            break;
        case RUN_OVER_NONE:
            fault_popup(ch, static_cast<unsigned>(ch - 1));
            break;
        default:
            break;
    }
}

}  // namespace

const char* charge_mode_text(unsigned mode, const char* unknown) {
    return mode < sizeof kModeTexts / sizeof kModeTexts[0] ? kModeTexts[mode] : unknown;
}

void iface_multi_charger_main_callback(uint8_t* frame, uint8_t len) {
    multi_charger_main_data r;
    // The length covers the target word at bytes 7 and 8 as well as the record, so this test must
    // stay ahead of every read from the frame.
    if (!frame || len < kPayloadOffset + sizeof r) {
        klog::error("iface_multi_chg_main_callback len:%d err", len);
        return;
    }
    // Copied rather than cast, because the payload starts at odd offset 9 and may not be aligned
    // for the record's words.
    std::memcpy(&r, frame + kPayloadOffset, sizeof r);
    const uint16_t target = static_cast<uint16_t>(frame[7] << 8 | frame[8]);
    if (target != MULTI_CHARGER_MAIN_TARGET) {
        klog::error("iface_multi_chg_main_callback addr:%d err", target);
        return;
    }

    dwin_gbk_show_utf8(gbk_model_show, charge_mode_text(r.mode, "未知模式"));

    // The record counts channels from 1. Channel 0 wraps to 255, so the one upper bound refuses it
    // too; the record is then shown under position 0, which keeps the array index and the popup's
    // channel number valid.
    uint8_t index = static_cast<uint8_t>(r.channel - 1);
    if (index >= MULTI_CHARGER_CHANNELS) {
        klog::warn("iface_multi_chg_main_callback chg_channel:%d err", index);
        index = 0;
    }

    // Fault and stopped count as active here; only idle clears this icon.
    dwin_icon_set_index(icon_main_icons[0], r.state == CHANNEL_IDLE ? 0 : 1);
    dwin_gbk_show_utf8(gbk_channel_state[index], state_text(r.state));

    const int icon = over_code_icon(r.over_code);
    // Nothing here sets a limit icon back to 0, so it stays lit through later records without an
    // over code.
    if (icon > 0) {
        dwin_icon_set_index(icon_main_icons[icon], 1);
    } else if (r.over_code == RUN_OVER_CHARGE_COMPLETE) {
        klog::debug("iface_multi_chg_main_callback over_type:%d OVER_CODE_NORMAL", r.over_code);
    } else if (r.over_code > RUN_OVER_CHARGE_COMPLETE) {
        klog::warn("iface_multi_chg_main_callback over_type:%d err", r.over_code);
    }

    // The record's hundredths become thousandths: 1250 is 12.5 A and is written as 12500.
    if (num_cal_sys_current)
        dwin_num_set_value_u32(num_cal_sys_current,
                               saturate_cast<uint32_t>(static_cast<float>(join32(r.current)) / 100.0f * 1000.0f));
    if (num_cal_sys_voltage)
        dwin_num_set_value_u32(num_cal_sys_voltage,
                               saturate_cast<uint32_t>(static_cast<float>(join32(r.voltage)) / 100.0f * 1000.0f));

    // Each record that still carries the alert starts the buzzer again. The popup does not depend
    // on the buzzer being present.
    if (r.alert == 1) {
        if (gBuzzer) gBuzzer->start(250, 250, 2000);
        alert_popup(index + 1, r);
    }

    // Status 0 and numbers past the table leave the previous text standing.
    if (r.dev_status >= 1 && r.dev_status <= DEV_STATUS_DATA_READY)
        dwin_gbk_show_utf8(gbk_dev_err, device_status_text[r.dev_status]);
}

void app_multi_switch_channel_dispaly(uint8_t channel) {
    auto manager = charger_manager();
    if (!manager) return;
    // All positions are visited, so the channel shown before is switched off in the same pass:
    // channel 1 gives the flags 0, 1, 0. A number above 2 would hide all three.
    for (int i = 0; i < MULTI_CHARGER_CHANNELS; ++i) {
        if (auto c = manager->getChannel(i)) {
            DisplayParameter d;
            d.is_show = i == channel ? 1 : 0;
            d.page_id = PAGE_67_MULTI_CHARGER;
            d.reserved = 0;
            c->setDisplayConfig(d);
        }
    }
}

void update_refresh_page(uint8_t channel, uint8_t /*template_index*/) {
    // Refused before anything is touched, since the switch function below would take an
    // out-of-range number as a request to hide every channel.
    if (channel >= MULTI_CHARGER_CHANNELS) {
        klog::warn("update_refresh_page channel error:%d", channel);
        return;
    }
    // The settings are read on each call, so a changed scroll switch or time reaches the scroller
    // with the next channel or template display.
    if (auto scroller = display_scroller()) {
        const set_system_mchg_data m = set_system_mchg.get();
        scroller->setParams(DisplayScroll{0, m.scroll_switch, m.scroll_time});
    }
    klog::debug("输入通道:%d", channel + 1);
    app_multi_switch_channel_dispaly(channel);
}

uint8_t app_multi_get_current_channel_state(uint8_t channel) {
    auto manager = charger_manager();
    auto c = manager ? manager->getChannel(channel) : nullptr;
    // A missing manager or channel is reported as idle, so multi_chg_template_save then follows
    // its idle path.
    return c ? static_cast<uint8_t>(c->getState()) : static_cast<uint8_t>(CHANNEL_IDLE);
}

void setDisplayParm(unsigned char channel) { app_multi_switch_channel_dispaly(channel); }

std::shared_ptr<DisplayScroller> make_display_scroller() {
    return std::make_shared<DisplayScroller>(setDisplayParm, app_multi_get_current_channel_state);
}

void multi_main_alert_icon_clean() {
    for (auto* icon : icon_main_icons) dwin_icon_set_index(icon, 0);
}
