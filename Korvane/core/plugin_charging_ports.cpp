#include "core/plugin_charging_ports.h"

#include "Utilities/utils_dwin/dwin_display.h"
#include "charging/charging_channel.h"
#include "core/korvane.h"
#include "records/run_record_writer.h"

namespace {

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
    void post_record(const multi_charger_main_data& r) override {
        if (gDwinDisplay)
            gDwinDisplay->dwin_interface_send(IFACE_MULTI_CHARGER_MAIN_VP, MULTI_CHARGER_MAIN_TARGET, &r, sizeof r);
    }
    // A notice tells the curve page to read the run's new sample: it goes once the sample
    // has landed.
    void post_notice(const multi_chg_curve_data& n) override {
        plugin_run_records().after_landed([n] {
            if (gDwinDisplay)
                gDwinDisplay->dwin_interface_send(IFACE_MULTI_CHG_CURVE_VP, MULTI_CHG_CURVE_TARGET, &n, sizeof n);
        });
    }
};

class ControllerDrivers final : public ChargerDrivers {
public:
    // Callers must expect null without a controller.
    ChargerBase* driver(int channel) override { return gKorvane ? gKorvane->charger(channel) : nullptr; }
    int32_t group_max_current(int channel) override { return gKorvane ? gKorvane->chg_group_max_cur(channel) : 0; }
};

}  // namespace

RunRecordWriter& plugin_run_records() {
    // Never destroyed: the channels' workers hand it their runs for the life of the process.
    static RunRecordWriter* const writer = new RunRecordWriter;
    return *writer;
}

ChargingPorts plugin_charging_ports() {
    RunRecordWriter& records = plugin_run_records();
    static ControllerRelay relay;
    static DisplayLink display;
    static ControllerDrivers drivers;
    return ChargingPorts{&records, &relay, &display, &drivers};
}
