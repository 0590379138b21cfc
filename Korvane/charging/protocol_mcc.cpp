/*
 * Sends set and read commands to a device through one shared host object. protocol_mcc_use_io has
 * to supply that object first; until then nothing is sent. A set is retried and ends in 0 or 1,
 * while a read goes out once and gives back the raw result.
 */
#include "charging/protocol_mcc.h"

#include <atomic>
#include <string>

#include "base/json_text.h"
#include "base/log.h"
#include "charging/charger_base.h"
#include "charging/host_call.h"

namespace {

constexpr int kAttempts = 3;

// Atomic so it can be replaced while other threads send; it is not owned here and must outlive the
// calls using it.
std::atomic<QTXDeviceIoControl*> command_io{nullptr};

// Issues one command through the host; without a controller the command cannot be sent.
int issue(int data_id, int code, const std::string& payload) {
    QTXDeviceIoControl* io = command_io.load();
    if (!io) return -1;
    return host_send_command(io, static_cast<unsigned int>(data_id), code, payload, kMccCommandOption);
}

}  // namespace

void protocol_mcc_use_io(QTXDeviceIoControl* io) { command_io.store(io); }

int protocol_mcc_set_info(int data_id, int code, uint16_t value, uint16_t section, uint16_t direction) {
    std::string payload;
    if (code == E_MCC_CMD_SET_CELL_LAYOUT) {
        Json::Value v(Json::objectValue);
        v["number"] = Json::UInt(value);
        v["section"] = Json::UInt(section);
        v["direction"] = Json::UInt(direction);
        payload = json_compact(v);
        klog::debug("wmb_mcc_set_info 下发cjson:%s", payload);
    } else {
        payload = payload_u16(value);
    }
    // Attempts follow each other without a wait, and the first accepted one ends the loop.
    for (int t = 0; t < kAttempts; ++t) {
        int ret = issue(data_id, code, payload);
        if (ret >= 0) {
            klog::info("MCC模块,设置信息成功,返回码为:%d", ret);
            return 0;
        }
        klog::error("MCC模块,设置信息失败,返回码为:%d", ret);
    }
    // Failure is positive here, so callers test for nonzero, not for a negative value.
    return 1;
}

int protocol_mcc_get_info(int data_id, int code, uint16_t param) {
    const std::string payload = payload_u16(param);
    klog::info("MCC 模块 下发读取命令:id:%d", data_id);
    int r = issue(data_id, code, payload);
    if (r < 0)
        klog::error("MCC模块:%d 下发命令:%d失败，错误码为:%d", data_id, code, r);
    else
        klog::info("MCC模块:%d 下发命令:%d成功，返回码为:%d", data_id, code, r);
    return r;
}

int protocol_mcc_init(int data_id, uint16_t cells_per_group, uint16_t groups, uint16_t cells_per_module,
                      uint16_t direction) {
    // Multiplied as unsigned, since two large uint16_t values would overflow int.
    const unsigned total = static_cast<unsigned>(groups) * cells_per_group;
    // 2 groups of 24 cells at 12 per module give 48 / 12 = 4. Zero cells per module gives 0
    // instead of a division by zero, and the layout is still sent.
    const uint8_t modules = cells_per_module == 0 ? 0 : static_cast<uint8_t>((total / cells_per_module) & 0xFFu);
    klog::info("WMBMCC ID:%d设置每组：%d节，总共：%d 组，需要：%d个监测模块，每个模块支持：%d节", data_id,
               cells_per_group, groups, modules, cells_per_module);
    return protocol_mcc_set_info(data_id, E_MCC_CMD_SET_CELL_LAYOUT, modules, cells_per_module, direction);
}
