/*
 * Turns a charge current and voltage into commands for a row of charger modules, and stores the
 * measurement frames that come back. The three start methods share one sequence: charge_start_eq
 * works out how many modules take part and at what per-mille, then sends voltage, current and
 * power-on through fsb_issue_cmd, which leaves the sending and the retries to issue_range. The
 * selector passed down indexes a table that gives the host command code and payload. charge_init
 * has to store the id row and the I/O object first; until then the start, voltage and finish
 * methods return -1.
 */
#include "charging/charger_fsb.h"

#include <cmath>
#include <sstream>

#include "base/bytes.h"
#include "base/log.h"
#include "base/saturate.h"
#include "charging/host_call.h"
#include "charging/start_reason.h"

namespace {

// One table row, found by its position, so the order of the rows must match the FSB_CMD values.
// Selector 5, power-off, sends payload 1 and selector 6, power-on, sends payload 0.
struct FsbCommand {
    int code;
    bool fixed;  // payload is the fixed value, not the parameter
    uint32_t fixed_value;
};

// Selector -> (command code, payload).
constexpr FsbCommand kFsbCommands[] = {
    {E_DEVICE_CMD_FSB_MODE, true, 0},         {E_DEVICE_CMD_FSB_MODE, true, 1},
    {E_DEVICE_CMD_FSB_MODE, true, 2},         {E_DEVICE_CMD_FSB_SET_VOLTAGE, false, 0},
    {E_DEVICE_CMD_FSB_SET_CURRENT, false, 0}, {E_DEVICE_CMD_FSB_POWER, true, 1},
    {E_DEVICE_CMD_FSB_POWER, true, 0},
};
// Both issue functions refuse a selector from this value on, because issue_range indexes the table
// without a check of its own.
constexpr uint8_t kFsbCommandCount = sizeof kFsbCommands / sizeof kFsbCommands[0];

constexpr int kAttempts = 3;

// Sends one command to row positions [begin, end) with three attempts per module. A module
// that refuses ends the command there, except a power-off: every module is told to switch
// off whatever an earlier one answered, and the result is a failure if any refused.
int issue_range(const std::shared_ptr<QTXDeviceIoControl>& io, const uint32_t* ids, uint8_t cmd, int begin, int end,
                uint32_t param) {
    const FsbCommand& c = kFsbCommands[cmd];
    const std::string payload = payload_u16(c.fixed ? c.fixed_value : param);
    int result = 0;
    for (int m = begin; m < end; ++m) {
        const uint32_t id = ids[m];
        bool accepted = false;
        for (int t = 1; t <= kAttempts && !accepted; ++t) {
            klog::info("下发命令：command=%d, 模块序号=%d, 设备ID=%d, 参数=%d, 重试次数=%d", cmd, m + 1, id, param, t);
            const int ret = host_locked_command(io.get(), id, c.code, payload, kChargerCommandOption);
            if (ret == 0) {
                klog::info("模块%d 命令下发成功，返回码:%d", m + 1, ret);
                accepted = true;
            } else {
                klog::error("模块%d 命令下发失败，错误码:%d，当前重试第%d次", m + 1, ret, t);
            }
        }
        if (!accepted) {
            klog::error("模块%d 命令下发失败（已重试%d次）", m + 1, kAttempts);
            // For the other commands the modules before the refusing one keep what they accepted
            // and the later ones are not asked: if module 3 of 4 refuses a voltage, modules 1 and
            // 2 have the new value and 4 the old.
            if (cmd != FSB_CMD_POWER_OFF) return 1;
            result = 1;
        }
    }
    return result;
}

// Volts in tenths as the modules take them: rounded to one decimal, then truncated.
uint32_t volts_x10(float voltage) {
    // 57.58 V gives 575.8, rounds to 576 and is sent as 576; truncation alone would send 575.
    float v = std::round(voltage * 10.0f) / 10.0f;
    return saturate_cast<uint32_t>(v * 10.0f);
}

}  // namespace

int fsb_current_cal(uint8_t in_module_num, float current, uint16_t module_max_current, uint8_t* modules_out,
                    uint16_t* permille_out) {
    if (!modules_out || !permille_out) {
        klog::error("fsb_current_cal: 输出参数为空指针");
        return 0;
    }
    if (in_module_num == 0 || module_max_current == 0) {
        klog::error("fsb_current_cal: 无效参数 in_module_num=%d, module_max_current=%d", in_module_num,
                    module_max_current);
        return 0;
    }
    // The whole current in per-mille of one module's maximum. For 100 A with 50 A modules this is
    // 2000, and four modules are set to 500 each; 15 A goes to a single module at 300.
    float p = current * 1000.0f / static_cast<float>(module_max_current);
    uint8_t modules;
    float share;
    if (current < 20.0f) {
        modules = 1;
        share = p;
    } else {
        modules = in_module_num;
        share = p / static_cast<float>(in_module_num);
    }
    uint16_t permille = static_cast<uint16_t>(saturate_cast<uint32_t>(share) & 0xFFFFu);
    klog::info("当前模块数量:%d 使用模块数:%d 模块电流为:%.2f A, 设置百分比为：%d‰", in_module_num, modules, current,
               permille);
    *modules_out = modules;
    *permille_out = permille;
    return 1;
}

int fsb_issue_cmd(std::shared_ptr<QTXDeviceIoControl> io, uint32_t* device_id, uint8_t cmd, uint8_t module_num,
                  uint32_t param) {
    if (!device_id) {
        klog::error("fsb_issue_cmd: device_id为空指针");
        return 1;
    }
    if (module_num == 0) {
        klog::error("fsb_issue_cmd: 无效模块数 CMD:%d, ModuleNum:%d, Param:%d", cmd, module_num, param);
        return 1;
    }
    klog::info("fsb_issue_cmd: 开始下发命令 CMD:%d, ModuleNum:%d, Param:%d", cmd, module_num, param);
    if (cmd >= kFsbCommandCount) {
        klog::error("fsb_issue_cmd: 未知命令 CMD:%d", cmd);
        return 1;
    }
    if (!io || issue_range(io, device_id, cmd, 0, module_num, param) != 0) return 1;
    klog::info("所有%d个模块命令下发成功", module_num);
    return 0;
}

int fsb_issue_specific_cmd(std::shared_ptr<QTXDeviceIoControl> io, uint32_t* device_id, uint8_t cmd, uint8_t first,
                           uint8_t last, uint32_t param) {
    if (!device_id) {
        klog::error("fsb_issue_cmd: device_id为空指针");
        return 1;
    }
    // Module numbers count from 1; 0 names no module.
    if (last == 0 || first == 0) {
        klog::error("fsb_issue_cmd: 无效模块数 CMD:%d,", last);
        return 1;
    }
    klog::info("fsb_issue_cmd: 开始下发命令 CMD:%d, BeginAddr:%d, EndAddr:%d, Param:%d", cmd, first, last, param);
    if (cmd >= kFsbCommandCount) {
        klog::error("fsb_issue_cmd: 未知命令 CMD:%d", cmd);
        return 1;
    }
    // An empty range counts as success with nothing sent. charge_start_eq relies on this when the
    // row has one module and it asks for modules 2 to 1.
    if (first > last) {
        klog::info("所有%d个模块命令下发成功", 0);
        return 0;
    }
    // issue_range takes zero-based positions with an exclusive end, so only first is reduced:
    // modules 2 to 4 become positions 1, 2 and 3.
    if (!io || issue_range(io, device_id, cmd, first - 1, last, param) != 0) return 1;
    klog::info("所有%d个模块命令下发成功", last - first + 1);
    return 0;
}

int ChargerFSB::charge_init(uint32_t* chg_id, uint8_t num, float max_cur, std::shared_ptr<QTXDeviceIoControl> io,
                            DVNS_G_Data_t* dvns) {
    // The negated comparison also refuses a NaN maximum, which a test for <= 0 would let through.
    if (num == 0 || !(max_cur > 0.0f) || !io) {
        klog::error("charge_init: chg_num is 0 or chg_module_max_cur is <= 0.0f or driver_manager is null");
        return -1;
    }
    klog::info("ChargerBase::charge_init: chg_num is %d chg_module_max_cur is %f", num, max_cur);
    store_init(chg_id, num, max_cur, std::move(io), dvns);
    return 0;
}

int ChargerFSB::charge_start_eq(float current, float voltage) {
    if (!initialised()) {
        klog::error("charge_start_eq: chg_id_ is null");
        return -1;
    }
    uint8_t modules = 0;
    uint16_t permille = 0;
    // When the calculation refuses, modules stays 0; fsb_issue_cmd then rejects the voltage
    // command and the start ends with E_START_MODULE_SET_VOLTAGE_FAILED.
    fsb_current_cal(chg_num, current, saturate_cast<uint16_t>(chg_module_max_cur), &modules, &permille);
    klog::info("开始均充：模块数量:%d 电流百分比:%d", modules, permille);

    // For the event text and the log only: a per-mille of 505 is shown as 50.5 % but sent as 505.
    const float percent = static_cast<float>(permille) / 10.0f;
    std::ostringstream text;
    text << "充电电流:" << current << " A"
         << " 充电电压:" << voltage << " V"
         << " 启用模块数:" << static_cast<int>(modules) << " 电流百分比:" << percent << " %";
    // An event the host does not record is logged and does not hold the start up.
    host_report_event(driver_manager.get(), chg_id_[0], "启动充电开始", text.str());

    // Voltage and current go out before power-on, so that the modules come on with the requested
    // values. The first step that fails ends the start and the later ones are not sent.
    const uint32_t v10 = volts_x10(voltage);
    klog::info("开始充电：下发充电电压:%f V", static_cast<float>(v10) / 10.0f);
    if (fsb_issue_cmd(driver_manager, chg_id_, FSB_CMD_SET_VOLTAGE, modules, v10) != 0)
        return E_START_MODULE_SET_VOLTAGE_FAILED;

    klog::info("开始充电：下发充电电流:%f 百分比", percent);
    if (fsb_issue_cmd(driver_manager, chg_id_, FSB_CMD_SET_CURRENT, modules, permille) != 0)
        return E_START_MODULE_SET_CURRENT_FAILED;

    // Below 20 A only module 1 is set up. The others may still be on from an earlier, larger
    // charge, so they are switched off before module 1 is switched on.
    if (modules == 1) {
        klog::info("开始充电：关闭其他模块");
        if (fsb_issue_specific_cmd(driver_manager, chg_id_, FSB_CMD_POWER_OFF, 2, chg_num, 0) != 0)
            return E_START_MODULE_OPEN_FAILED;
    }
    klog::info("开始充电：下发开机");
    if (fsb_issue_cmd(driver_manager, chg_id_, FSB_CMD_POWER_ON, modules, 0) != 0) return E_START_MODULE_OPEN_FAILED;
    return E_START_SUCCESS;
}

// The modules get the same commands as for equalizing; float charge differs only in the current
// and voltage the caller passes.
int ChargerFSB::charge_start_fl(float current, float voltage) {
    if (!initialised()) return -1;
    klog::info("进入浮充模式......");
    return charge_start_eq(current, voltage);
}

int ChargerFSB::charge_start_dc(float current, float voltage) {
    if (!initialised()) return -1;
    klog::info("进入直流屏模式......");
    return charge_start_eq(current, voltage);
}

// Addresses the whole row, including modules that a start below 20 A switched off. The current
// argument is ignored.
int ChargerFSB::charge_set_voltage(float voltage, float) {
    if (!initialised()) return -1;
    if (fsb_issue_cmd(driver_manager, chg_id_, FSB_CMD_SET_VOLTAGE, chg_num, volts_x10(voltage)) != 0)
        return E_START_MODULE_SET_VOLTAGE_FAILED;
    return E_START_SUCCESS;
}

int ChargerFSB::charge_get_data(uint8_t module, uint8_t channel, const unsigned char* frame, int length) {
    if (!dvns_data || !frame) return -1;
    // module counts from 0 here, unlike the numbers fsb_issue_specific_cmd takes: with four
    // modules, 3 is the last one accepted.
    if (chg_num == 0 || module >= chg_num || channel >= kChannelCount) return -2;
    // Tested before the first store, so a short frame leaves the module's earlier values whole
    // instead of partly replaced.
    if (length < 24) return -3;
    const int i = module_slot(channel, module);
    dvns_data->module_voltage[i] = read_f32_le(frame + 4);
    dvns_data->module_current[i] = read_f32_le(frame + 12);
    dvns_data->module_capacity[i] = read_f32_le(frame + 16);
    dvns_data->module_status[i] = frame[20];
    return 0;
}

int ChargerFSB::charge_finish() {
    if (!initialised()) return -1;
    // Covers the whole row, however many modules the last start used. After a failure the modules
    // that accepted are already off, since a refusal does not end a power-off.
    if (fsb_issue_cmd(driver_manager, chg_id_, FSB_CMD_POWER_OFF, chg_num, 0) != 0)
        return E_START_MODULE_BIT_CLOSE_FAILED;
    return E_START_SUCCESS;
}
