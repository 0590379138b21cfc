#include "app/app_multi_charger.h"

#include <cstring>

#include "app/app_manage_curve.h"
#include "app/app_multi_charger_main.h"
#include "app/app_multi_charger_template.h"
#include "app/app_page_table.h"
#include "app/app_public_popup.h"
#include "app/display_scroller.h"
#include "base/log.h"
#include "charging/charger_manager.h"
#include "charging/charging_channel.h"
#include "charging/start_reason.h"
#include "records/iface_settings.h"
#include "records/template_conv.h"
#include "storage/records.h"

dwin_button* key_multi_charger[MULTI_CHARGER_KEY_PAGES] = {};
dwin_button* key_multi_charger_curve = nullptr;

namespace {

// The result of an operator's command as a channel's worker hands it to the display
// thread: 16-bit fields in host order.
struct CommandNotice {
    uint16_t kind;     // ChannelCommand::Kind
    uint16_t channel;  // channel index
    int32_t result;    // E_START_REASON
    uint16_t template_no;
    uint16_t reserved;
};
constexpr size_t kNoticePayload = 9;  // the internal message's payload starts here

// The answer to a key on a channel that has a command of the operator queued or under way,
// by the kind of that command, for the channel number.
struct BusyText {
    ChannelCommand::Kind under_way;
    const char* text;
};
constexpr BusyText kBusyTexts[] = {
    {ChannelCommand::Kind::Stop, "通道%d关闭中,尚未确认"},
    {ChannelCommand::Kind::Start, "通道%d正在启动,请稍候"},
};
constexpr const char* kOtherBusy = "通道%d上一操作未完成,请稍候";
// The answer to a key on a channel whose switch-off did not hold and is being retried.
constexpr const char* kSwitchOffUnconfirmed = "通道%d关闭未确认,正在重试";

// Null when there is no manager as well as when the manager has no such channel, so callers test
// the result before they use it.
std::shared_ptr<ChargingChannel> selected_channel() {
    auto manager = charger_manager();
    return manager ? manager->getChannel(chl_id) : nullptr;
}

// A missing channel counts as idle here, because the state query answers CHANNEL_IDLE for it; the
// back keys then lead to the template choice.
bool selected_channel_idle() {
    return app_multi_get_current_channel_state(static_cast<uint8_t>(chl_id)) == CHANNEL_IDLE;
}

// The template selection follows the template a channel runs (when it has one).
void follow_running_template(const ChargingChannel& channel) {
    // template_no counts from 1 and tmp_id from 0: number 3 selects index 2. A number outside the
    // range, such as 0, leaves the selection as it was.
    const uint32_t number = channel.getStatus().params.template_no;
    if (number >= 1 && number <= MULTI_CHG_TEMPLATES) tmp_id = static_cast<int8_t>(number - 1);
}

// While scroll mode is active the scroller decides which channel page 67 shows; a key then
// first takes that channel and its running template over, so that the keys act on the
// channel the operator sees.
void take_over_scroller(const DisplayScroll& params, DisplayScroller& scroller) {
    // Unless both flags are 1 the operator's own selection stands.
    if (params.is_ready != 1 || params.is_enable != 1) return;
    const uint8_t shown = scroller.getCurrentChannel();
    if (shown >= MULTI_CHARGER_CHANNELS) return;
    // chl_id has to change before selected_channel() is called below, since that looks the channel
    // up by chl_id.
    chl_id = static_cast<int8_t>(shown);
    scroller.onKeyPress();
    if (auto channel = selected_channel()) follow_running_template(*channel);
}

// The icons are cleared before the switch, so page 67 does not open with a limit mark left by an
// earlier run. The active mark is cleared too and comes back with the next display record.
void open_main_page() {
    multi_main_alert_icon_clean();
    dwin_run(PAGE_67_MULTI_CHARGER_MAIN);
}

// Filling the overview also reloads the selected template from storage, so edits in memory that
// were not saved are dropped here.
void open_template_choice() {
    multi_chg_template_overview_display(static_cast<uint8_t>(chl_id), static_cast<uint8_t>(tmp_id));
    dwin_run(PAGE_65_MULTI_CHARGER_TEMPLATE_CHOOSE);
}

// The template in memory must be the selected template of the selected channel before it is
// converted for that channel: any other is replaced by the stored one. False, after the
// template-error text, when there is none.
bool selected_template_in_memory() {
    // Stored templates are numbered from 1: chl_id 0 with tmp_id 2 means channel_id 1, template_no
    // 3.
    const uint32_t channel = static_cast<uint32_t>(chl_id + 1);
    const uint32_t number = static_cast<uint32_t>(tmp_id + 1);
    // A match keeps the copy in memory, including edits that have not been saved, so an apply or a
    // start can use values that storage does not hold yet.
    if (multi_chg_tmp && multi_chg_tmp->channel_id == channel && multi_chg_tmp->template_no == number) return true;
    klog::info("通道%d 模板%d 不在内存中, 重新读取", channel, number);
    // A failed load leaves multi_chg_tmp null, so callers must stop when this function returns
    // false.
    if (multi_chg_template_load(static_cast<int>(channel), static_cast<int>(number))) return true;
    public_info_window_message(E_START_TEMPLATE_ERROR, static_cast<uint8_t>(channel));
    return false;
}

// The template in memory as the channel's working parameters, with the maximum current the
// channel was handed.
TemplateParameters working_parameters(const ChargingChannel& channel) {
    TemplateParameters p;
    template_conv(&p, multi_chg_tmp, channel.groupMaxCurrent());
    return p;
}

// Hands a command for the selected channel to its worker. The result comes back as a
// notice, but for a template set-up that was done (the page has moved on already).
void post_command(const ChannelCommand& command, uint8_t template_no) {
    auto manager = charger_manager();
    if (!manager) return;
    manager->postCommand(chl_id, command, [template_no](int position, ChannelCommand::Kind kind, int result) {
        if (kind == ChannelCommand::Kind::Configure && result == E_START_SUCCESS) return;
        CommandNotice n{};
        n.kind = static_cast<uint16_t>(kind);
        n.channel = static_cast<uint16_t>(position);
        n.result = result;
        n.template_no = template_no;
        if (gDwinDisplay) gDwinDisplay->dwin_interface_send(IFACE_CHARGER_COMMAND_VP, 0, &n, sizeof n);
    });
}

// True, after its popup, when the selected channel answers a key at once: its switch-off is
// being retried, or a command of the operator is queued or under way for it. Nothing is
// queued then: the retries go on by themselves (a stop would add nothing), and a start or a
// second stop must never run after them.
bool answered_at_once(const ChargingChannel& channel) {
    const int number = chl_id + 1;
    const ChannelFault fault = channel.fault();
    if (fault.modules_pending || fault.relay_pending) {
        windows_popup_info_print(kSwitchOffUnconfirmed, number);
        return true;
    }
    auto manager = charger_manager();
    const ChannelCommand::Kind under_way = manager ? manager->commandOf(chl_id) : ChannelCommand::Kind::None;
    if (under_way == ChannelCommand::Kind::None) return false;
    const char* text = kOtherBusy;
    for (const auto& b : kBusyTexts)
        if (b.under_way == under_way) text = b.text;
    windows_popup_info_print(text, number);
    return true;
}

void select_channel(uint16_t key) {
    // Keys 1 to 3 stand for channel indexes 0 to 2; the dispatcher calls this for those three keys
    // alone.
    chl_id = static_cast<int8_t>(key - 1);
    // Moves the display flag to the new channel before a page opens, so that page 67 gets this
    // channel's records.
    update_refresh_page(static_cast<uint8_t>(chl_id), static_cast<uint8_t>(tmp_id));
    auto channel = selected_channel();
    // A busy channel goes straight to its live page with the template it runs; an idle or missing
    // one goes to the template choice.
    if (channel && channel->getState() != CHANNEL_IDLE) {
        follow_running_template(*channel);
        open_main_page();
    } else {
        open_template_choice();
    }
}

void apply_template() {
    const uint8_t number = static_cast<uint8_t>(chl_id + 1);
    if (!selected_template_in_memory()) return;
    if (!check_template(multi_chg_tmp)) return;
    if (auto channel = selected_channel()) {
        if (channel->getState() != CHANNEL_IDLE) {
            // A running charge keeps its strategy.
            public_info_window_message(E_START_CMD_PARAM_ERROR, number);
            return;
        }
        if (answered_at_once(*channel)) return;
        ChannelCommand command;
        command.kind = ChannelCommand::Kind::Configure;
        command.params = working_parameters(*channel);
        post_command(command, static_cast<uint8_t>(tmp_id + 1));
    }
    open_main_page();
}

void start_or_stop() {
    if (chl_id < 0 || chl_id >= MULTI_CHARGER_CHANNELS) {
        windows_popup_info_print("通道不存在");
        return;
    }
    multi_main_alert_icon_clean();
    auto channel = selected_channel();
    if (!channel) {
        klog::warn("通道%d 不存在", chl_id + 1);
        windows_popup_info_print("通道不存在");
        return;
    }
    if (answered_at_once(*channel)) return;
    const int number = chl_id + 1;
    ChannelCommand command;
    if (channel->getState() != CHANNEL_IDLE) {
        windows_popup_info_print("通道%d手动停止充电中...", number);
        command.kind = ChannelCommand::Kind::Stop;
        post_command(command, 0);
        return;
    }
    windows_popup_info_print("通道%d使用模板:%d启动充电中...", number, tmp_id + 1);
    if (!selected_template_in_memory()) return;
    command.kind = ChannelCommand::Kind::Start;
    command.params = working_parameters(*channel);
    post_command(command, static_cast<uint8_t>(tmp_id + 1));
}

void edit_channel_template() {
    // Reads the stored template again, so the edit page opens without unsaved changes. If the load
    // fails, the current page stays.
    if (!multi_chg_template_load(chl_id + 1, tmp_id + 1)) return;
    multi_chg_template_set_display(multi_chg_tmp);
    dwin_run(PAGE_66_MULTI_CHARGER_TEMPLATE_SET);
}

// The calibration page may not be opened while the scroller moves the channels.
void open_calibration(const char* refusal) {
    // The current and the voltage key share page 13 and differ in the refusal text alone. The
    // switch is read from the stored settings, not from the scroller.
    if (set_system_mchg.get().scroll_switch == 1)
        windows_popup_info_print("%s", refusal);
    else
        dwin_run(PAGE_13_SET_CALIBRATE);
}

}  // namespace

void key_multi_charger_callback(uint16_t key) {
    klog::debug("kv = %d", key);
    // The scroller comes before the switch, because take_over_scroller() may change chl_id and
    // tmp_id, which the actions below read.
    if (auto scroller = display_scroller()) {
        const DisplayScroll params = scroller->getParams();
        if (key == E_MULTI_CHARGER_KEY_CHANNEL_TEMPLATE)
            klog::debug("dsc.is_ready:%d,dsc.is_enable:%d", params.is_ready, params.is_enable);
        take_over_scroller(params, *scroller);
        // These two keys skip the second report; while scroll mode is active, take_over_scroller()
        // has already reported them. Other keys are reported here whether scroll mode is active or
        // not.
        if (key != E_MULTI_CHARGER_KEY_START_STOP && key != E_MULTI_CHARGER_KEY_CHANNEL_TEMPLATE)
            scroller->onKeyPress();
    }

    switch (key) {
        case E_MULTI_CHARGER_KEY_HOME:
            dwin_run(PAGE_1_MAIN);
            break;
        case E_MULTI_CHARGER_KEY_CHANNEL_1:
        case E_MULTI_CHARGER_KEY_CHANNEL_2:
        case E_MULTI_CHARGER_KEY_CHANNEL_3:
            select_channel(key);
            break;
        case E_MULTI_CHARGER_KEY_CHANNEL_STOP_ALL:
            klog::info("E_MULTI_CHARGER_KEY_CHANNEL_STOP_ALL");
            break;
        case E_MULTI_CHARGER_KEY_CHANNELS:
            dwin_run(PAGE_64_MULTI_CHARGER_CHANNELS);
            break;
        // Shows the template as it is in memory, without a reload, unlike the channel-template
        // key, which reads storage first.
        case E_MULTI_CHARGER_KEY_TEMPLATE_EDIT:
            multi_chg_template_set_display(multi_chg_tmp);
            dwin_run(PAGE_66_MULTI_CHARGER_TEMPLATE_SET);
            break;
        case E_MULTI_CHARGER_KEY_TEMPLATE_APPLY:
            apply_template();
            break;
        case E_MULTI_CHARGER_KEY_TEMPLATE_BACK:
            // The idle path reloads the stored template, so leaving the edit page this way
            // discards unsaved edits.
            if (selected_channel_idle())
                open_template_choice();
            else
                open_main_page();
            break;
        case E_MULTI_CHARGER_KEY_TEMPLATE_SAVE:
            multi_chg_template_save();
            break;
        case E_MULTI_CHARGER_KEY_BAT_TYPE:
            dwin_run(PAGE_55_BAT_TYPE);
            break;
        case 48:  // a key of the pages without an action
            break;
        case E_MULTI_CHARGER_KEY_START_STOP:
            start_or_stop();
            break;
        case E_MULTI_CHARGER_KEY_MAIN:
            open_main_page();
            break;
        case E_MULTI_CHARGER_KEY_CURVE:
            display_page_38_multi_charger_curve();
            dwin_run(PAGE_38_MULTI_CHARGER_CURVE);
            break;
        case E_MULTI_CHARGER_KEY_CHANNEL_TEMPLATE:
            edit_channel_template();
            break;
        case E_MULTI_CHARGER_KEY_SET_CURRENT:
            open_calibration("请先关闭滚屏,在进入电流设置模式");
            break;
        case E_MULTI_CHARGER_KEY_SET_VOLTAGE:
            open_calibration("请先关闭滚屏,在进入电压设置模式");
            break;
        case E_MULTI_CHARGER_KEY_BACK:
            // Unlike the back key of the edit page, this one opens page 65 without refreshing it,
            // so the template in memory stays as it is.
            if (selected_channel_idle()) {
                klog::debug("通道空闲，跳转到模板选择页面");
                dwin_run(PAGE_65_MULTI_CHARGER_TEMPLATE_CHOOSE);
            } else {
                dwin_run(PAGE_64_MULTI_CHARGER_CHANNELS);
            }
            break;
        default:
            klog::warn("未定义的按键:%d", key);
            break;
    }
}

void iface_charger_command_callback(uint8_t* frame, uint8_t len) {
    CommandNotice n{};
    if (!frame || len < kNoticePayload + sizeof n) return;
    std::memcpy(&n, frame + kNoticePayload, sizeof n);
    const auto number = static_cast<uint8_t>(n.channel + 1);
    const auto kind = static_cast<ChannelCommand::Kind>(n.kind);
    if (n.result != E_START_SUCCESS) {
        public_info_window_message(n.result, number);
        return;
    }
    switch (kind) {
        case ChannelCommand::Kind::Start:
            windows_popup_info_print("通道%d使用模板:%d启动充电成功", number, n.template_no);
            break;
        case ChannelCommand::Kind::Stop:
            windows_popup_info_print("通道%d手动停止充电成功", number);
            break;
        case ChannelCommand::Kind::Pause:
        case ChannelCommand::Kind::Resume:
        case ChannelCommand::Kind::Configure:
            break;  // no key of the pages shows these
        default:
            klog::warn("channel command notice of an unknown kind %d", n.kind);
            break;
    }
}

void key_multi_charger_curve_callback(uint16_t key) {
    klog::debug("kv = %d", key);
    if (auto scroller = display_scroller()) {
        take_over_scroller(scroller->getParams(), *scroller);
        scroller->onKeyPress();
    }
    // Keys 0 and 1 both lead to the main page; key 2 redraws the curve.
    if (key <= 1) {
        open_main_page();
    } else if (key == 2) {
        display_page_38_multi_charger_curve();
        dwin_run(PAGE_38_MULTI_CHARGER_CURVE);
    } else {
        klog::warn("Input key error...\r\n");
    }
}

int app_multi_charger_init() {
    for (int i = 0; i < MULTI_CHARGER_KEY_PAGES; ++i)
        key_multi_charger[i] =
            dwin_button_create(page[PAGE_64_MULTI_CHARGER_CHANNELS + i],
                               static_cast<uint16_t>(MULTI_CHARGER_KEY_VP + 0x100 * i), key_multi_charger_callback);
    key_multi_charger_curve = dwin_button_create(page[PAGE_38_MULTI_CHARGER_CURVE], MULTI_CHARGER_CURVE_KEY_VP,
                                                 key_multi_charger_curve_callback);

    dwin_page* channels = page[PAGE_64_MULTI_CHARGER_CHANNELS];
    for (int i = 0; i < MULTI_CHARGER_CHANNELS; ++i) {
        gbk_channel_state[i] = dwin_gbk_create(channels, static_cast<uint16_t>(MULTI_CHARGER_STATE_VP + 0x10 * i),
                                               MULTI_CHARGER_TEXT_BYTES);
        dwin_gbk_show_utf8(gbk_channel_state[i], "待机状态");
    }

    dwin_page* choose = page[PAGE_65_MULTI_CHARGER_TEMPLATE_CHOOSE];
    for (int i = 0; i < MULTI_CHG_TEMPLATES; ++i) {
        icon_model_chose[i] = dwin_icon_create(choose, static_cast<uint16_t>(MODEL_CHOSE_ICON_VP + i), 0);
        num_input_model_chose[i] = dwin_num_input_create(choose, static_cast<uint16_t>(MODEL_CHOSE_INPUT_VP + i),
                                                         num_input_model_chose_callback);
    }
    for (int i = 0; i < MULTI_CHG_OVERVIEW_NUMBERS; ++i)
        num_model_data[i] = dwin_num_create(choose, static_cast<uint16_t>(MODEL_DATA_VP + i), DWIN_NUM_TYPE_U16);
    gbk_model_name = dwin_gbk_create(choose, MODEL_NAME_VP, MULTI_CHARGER_TEXT_BYTES);
    gbk_model_chg_mode = dwin_gbk_create(choose, MODEL_CHG_MODE_VP, MULTI_CHARGER_TEXT_BYTES);
    multi_chg_template_overview_display(0, 0);

    dwin_page* set = page[PAGE_66_MULTI_CHARGER_TEMPLATE_SET];
    for (int i = 0; i < MULTI_CHG_SET_FIELDS; ++i) {
        num_model_set[i] = dwin_num_create(set, static_cast<uint16_t>(MODEL_SET_VP + i), DWIN_NUM_TYPE_U16);
        num_input_model_set[i] =
            dwin_num_input_create(set, static_cast<uint16_t>(MODEL_SET_INPUT_VP + i), num_input_model_set_callback);
    }
    gbk_model_set_id = dwin_gbk_create(set, MODEL_SET_ID_VP, MULTI_CHARGER_TEXT_BYTES);
    gbk_input_model_set_id = dwin_gbk_input_create(set, MODEL_SET_ID_INPUT_VP, gbk_input_model_set_id_callback);
    gbk_model_set_time = dwin_gbk_create(set, MODEL_SET_TIME_VP, MULTI_CHARGER_TEXT_BYTES);
    gbk_input_model_set_time = dwin_gbk_input_create(set, MODEL_SET_TIME_INPUT_VP, gbk_input_model_set_time_callback);

    dwin_page* main_page = page[PAGE_67_MULTI_CHARGER_MAIN];
    for (int i = 0; i < MULTI_CHARGER_MAIN_NUMBERS; ++i)
        num_main_data[i] =
            dwin_num_create(main_page, static_cast<uint16_t>(MULTI_CHARGER_MAIN_DATA_VP + i), DWIN_NUM_TYPE_U16);
    for (int i = 0; i < MULTI_CHARGER_MAIN_ICONS; ++i)
        icon_main_icons[i] = dwin_icon_create(main_page, static_cast<uint16_t>(MULTI_CHARGER_ICONS_VP + i), 0);
    gbk_model_show = dwin_gbk_create(main_page, MULTI_CHARGER_MODE_VP, MULTI_CHARGER_TEXT_BYTES);
    gbk_dev_err = dwin_gbk_create(main_page, MULTI_CHARGER_DEV_ERR_VP, MULTI_CHARGER_TEXT_BYTES);

    iface_multi_charger_main =
        dwin_interface_create(DWIN_ALL_PAGE, IFACE_MULTI_CHARGER_MAIN_VP, iface_multi_charger_main_callback);
    dwin_interface_create(DWIN_ALL_PAGE, IFACE_CHARGER_COMMAND_VP, iface_charger_command_callback);
    return 0;
}
