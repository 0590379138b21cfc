#include "core/channel_display_link.h"

#include "Utilities/utils_dwin/dwin_display.h"
#include "charging/charging_channel.h"
#include "records/run_record_writer.h"

ChannelDisplayLink::ChannelDisplayLink(DwinDisplay& display, RunRecordWriter& records)
    : display_(display), records_(records) {}

void ChannelDisplayLink::post_record(const multi_charger_main_data& r) {
    display_.dwin_interface_send(IFACE_MULTI_CHARGER_MAIN_VP, MULTI_CHARGER_MAIN_TARGET, &r, sizeof r);
}

void ChannelDisplayLink::post_notice(const multi_chg_curve_data& n) {
    DwinDisplay& display = display_;
    records_.after_landed(
        [&display, n] { display.dwin_interface_send(IFACE_MULTI_CHG_CURVE_VP, MULTI_CHG_CURVE_TARGET, &n, sizeof n); });
}
