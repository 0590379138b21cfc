/*
 * Connects charging control to the rest of the plug-in through four small adapters for records,
 * relay, display and drivers. Calls are forwarded at once and the adapters hold no data of their
 * own. Those that depend on gKorvane or gDwinDisplay test the pointer first and fall back to
 * failure, nothing or zero.
 */
#include "core/plugin_charging_ports.h"

#include "Utilities/utils_dwin/dwin_display.h"
#include "charging/charging_channel.h"
#include "core/korvane.h"
#include "records/app_manage.h"

namespace {

class StoredRunRecords final : public RunRecords {
public:
    // The id returned here is the work_id that save and close need to reach the same run.
    uint32_t open(uint8_t channel, uint8_t template_no, uint16_t current) override {
        return manage_start_history_header(channel, template_no, current);
    }
    void save(uint32_t work_id, const RealTimeData& data) override { manage_save_history(work_id, data); }
    void close(uint32_t work_id, uint8_t channel, uint8_t template_no, uint8_t stop_code, float capacity) override {
        manage_finish_history_header(work_id, channel, template_no, stop_code, capacity);
    }
};

class ControllerRelay final : public ChannelRelay {
public:
    // Without a controller there is no relay board to confirm anything.
    bool switch_channel(int channel, bool on) override {
        // Only a result of exactly 1 counts as switched. The channel is cut to 8 bits: 256 would
        // become 0, so callers must pass a real channel number.
        return gKorvane && gKorvane->control_channel_relay(static_cast<uint8_t>(channel), on) == 1;
    }
};

class DisplayLink final : public ChannelDisplay {
public:
    // Without a display the record is dropped, not kept for later.
    void post_record(const multi_charger_main_data& r) override {
        if (gDwinDisplay)
            gDwinDisplay->dwin_interface_send(IFACE_MULTI_CHARGER_MAIN_VP, MULTI_CHARGER_MAIN_TARGET, &r, sizeof r);
    }
    void post_notice(const multi_chg_curve_data& n) override {
        if (gDwinDisplay)
            gDwinDisplay->dwin_interface_send(IFACE_MULTI_CHG_CURVE_VP, MULTI_CHG_CURVE_TARGET, &n, sizeof n);
    }
};

class ControllerDrivers final : public ChargerDrivers {
public:
    // Callers must expect null without a controller.
    ChargerBase* driver(int channel) override { return gKorvane ? gKorvane->charger(channel) : nullptr; }
    int32_t group_max_current(int channel) override { return gKorvane ? gKorvane->chg_group_max_cur(channel) : 0; }
};

}  // namespace

ChargingPorts plugin_charging_ports() {
    // Static, so the returned pointers stay valid and repeated calls share the same four objects.
    static StoredRunRecords records;
    static ControllerRelay relay;
    static DisplayLink display;
    static ControllerDrivers drivers;
    return ChargingPorts{&records, &relay, &display, &drivers};
}
