/*
 * Supplies charge parameters, a stored template and one second's packets, and drives a single
 * channel with them. feed() passes the packets straight to the channel, and make_ready(),
 * start_with() and run_seconds() build on it, each following its readings with a check. The
 * channel's reactions are read back from the journalled commands by relay_words() and
 * module_commands(), and from the display queue by posted().
 */
#include "support/channel_fixture.h"

#include "Utilities/utils_dwin/dwin_display.h"
#include "base/json_text.h"

namespace {
DeviceList channel_cabinet() {
    DeviceList d;
    d.relay(100).charger(31, "wmbchargeryfy", 1, 50, 1, 10).charger(32, "wmbchargeryfy", 2, 50, 1, 11);
    return d;
}
}  // namespace

ChannelTest::ChannelTest() : f(channel_cabinet()) {
    f.korvane->init_charge_drivers();
    db().ClearDB_WmbDataManagement();
    db().ClearDB_WmbDeviceVectorHistory();
}

// Voltages, current and capacity are in tenths here, so 505 is 50.5 A and 540 is 54.0 V, while the
// voltage limits and the battery size are whole units.
wmb_multi_chg stored_charge_template(uint32_t channel_id, uint32_t template_no) {
    wmb_multi_chg t;
    t.channel_id = channel_id;
    t.template_no = template_no;
    t.bat_group_type = 1;
    t.bat_group_min_vol = 40;
    t.bat_group_max_vol = 60;
    t.bat_size = 200;
    t.chg_mode = 1;
    t.equ_cha_val = 2535;
    t.float_chg_val = 540;
    t.chg_cur = 505;
    t.chg_time = 600;
    t.chg_size = 1000;
    t.chg_rate = 10;
    t.chg_cut_rate = 5;
    t.eqf_chg_ratio = 20;
    t.first_chg_rate = 7;
    return t;
}

// Unlike the stored template, these are plain units, and chg_time is in seconds: 3600 is one hour.
TemplateParameters test_charge_parameters(uint32_t mode) {
    TemplateParameters p;
    p.template_no = 2;
    p.chg_mode = mode;
    p.bat_group_min_vol = 40;
    p.bat_group_max_vol = 60;
    p.bat_size = 200;
    p.equ_chg_vol = 56.4f;
    p.float_chg_vol = 54.0f;
    p.chg_cur = 50.0f;
    p.chg_time = 3600;
    p.chg_cap = 100.0f;
    p.chg_cut_rate = 5;
    p.eqf_chg_ratio = 10;
    p.group_max_cur = 100;
    p.protect_temp = 45.0f;
    p.protect_vol = 58.0f;
    p.protect_cur = 80.0f;
    p.save_interval = 5;
    return p;
}

std::vector<HardwareDataPacket> channel_packets(int position, float volts, float amps, float temperature,
                                                float capacity) {
    // Each packet sets only its own producer's values, so the channel has to merge the four.
    // Current and capacity share one.
    std::vector<HardwareDataPacket> out(4);
    for (auto& p : out) p.setChannelId(position);
    out[0].setVoltage(volts);
    out[1].setCurrent(amps);
    out[1].setCapacity(capacity);
    out[2].setTemperature(temperature);
    out[3].setRelay(0);
    return out;
}

void feed_channel(ChargingChannel& channel, int position, float volts, float amps, float temperature, float capacity) {
    for (const auto& p : channel_packets(position, volts, amps, temperature, capacity)) channel.handleHardwareUpdate(p);
}

void ChannelTest::feed(float volts, float amps, float temperature, float capacity) {
    feed_channel(ch, 0, volts, amps, temperature, capacity);
}

void ChannelTest::make_ready() {
    feed(50.0f, 0.0f);
    // The check comes after the packets, so it judges the channel with its sources fresh.
    ch.checkTimeout();
}

void ChannelTest::start_with(const TemplateParameters& p) {
    ch.setTemplateConfig(p);
    make_ready();
    // Starting needs both the parameters and fresh readings, hence the order above.
    ASSERT_EQ(ch.start(), 0);
    ASSERT_EQ(ch.getState(), CHANNEL_CHARGING);
}

void ChannelTest::run_seconds(int seconds, float volts, float amps, float temperature, float capacity) {
    for (int i = 0; i < seconds; ++i) {
        clock.advance(std::chrono::seconds(1));
        feed(volts, amps, temperature, capacity);
        ch.checkTimeout();
    }
}

std::vector<int> ChannelTest::relay_words() const {
    std::vector<int> out;
    for (const auto& e : f.io->sends()) {
        // Code 310 carries the relay word as JSON; other commands are skipped.
        if (e.code != 310) continue;
        Json::Value v;
        json_parse_object(e.payload, v);
        out.push_back(v["SetValue"].asInt());
    }
    return out;
}

std::vector<std::string> ChannelTest::module_commands() const {
    std::vector<std::string> out;
    for (const auto& e : f.io->sends())
        if (e.code == 51 || e.code == 53) out.push_back(std::to_string(e.code) + " " + to_hex(e.payload));
    return out;
}

// Empties the display queue as it reads, so a second call returns only what was queued since.
std::vector<ChannelTest::Posted> ChannelTest::posted() {
    settled_databases(f.korvane->run_records());  // the notices of samples go once the samples have landed
    std::vector<Posted> out;
    while (gDwinDisplay && gDwinDisplay->queued() > 0) {
        uint8_t* frame = nullptr;
        uint16_t len = 0;
        // Nine bytes are the header read below, and a shorter frame ends the loop. A frame of
        // exactly nine gives an empty payload.
        if (gDwinDisplay->dwin_get_message(&frame, &len) != 1 || len < 9) break;
        Posted p;
        // Both words are big-endian: bytes 0x10 0x20 give 0x1020.
        p.address = static_cast<uint16_t>(frame[4] << 8 | frame[5]);
        p.target = static_cast<uint16_t>(frame[7] << 8 | frame[8]);
        p.payload.assign(frame + 9, frame + len);
        out.push_back(p);
    }
    return out;
}
