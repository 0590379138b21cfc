// The charge channels' display messages to the panel link: each channel's display record, and
// the curve page's notice of a new sample, which goes once the sample has landed (after every
// run-record write handed over before it). The controller makes one for its channels.
#pragma once

#include "charging/charging_ports.h"

class DwinDisplay;
class RunRecordWriter;

class ChannelDisplayLink final : public ChannelDisplay {
public:
    ChannelDisplayLink(DwinDisplay& display, RunRecordWriter& records);

    void post_record(const multi_charger_main_data& record) override;
    void post_notice(const multi_chg_curve_data& notice) override;

private:
    DwinDisplay& display_;
    RunRecordWriter& records_;
};
