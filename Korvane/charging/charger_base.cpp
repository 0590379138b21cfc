/*
 * Shared groundwork for charger drivers: storing the init arguments, all or none, and packing
 * command payloads.
 */
#include "charging/charger_base.h"

bool ChargerBase::store_init(uint32_t* chg_id, uint8_t num, float max_cur, std::shared_ptr<QTXDeviceIoControl> io,
                             DVNS_G_Data_t* dvns) {
    // A null chg_id passes; initialised() then stays false.
    if (num == 0 || !(max_cur > 0.0f) || !io) return false;
    chg_id_ = chg_id;
    chg_num = num;
    chg_module_max_cur = max_cur;
    driver_manager = std::move(io);
    dvns_data = dvns;
    return true;
}

std::string payload_u16(uint32_t value) {
    // 0x1234 becomes bytes 34 12; 70000 wraps to 4464.
    std::string p(2, '\0');
    p[0] = static_cast<char>(value & 0xFF);
    p[1] = static_cast<char>((value >> 8) & 0xFF);
    return p;
}
