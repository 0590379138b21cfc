/*
 * Simulates a three-channel charging cabinet around a real controller. report() turns the scripted
 * readings into device frames, which go through the controller to the charger manager, and the
 * commands the channels send back reach answer(). A relay word accepted there is kept in
 * board_word_, which the next report() sends back as the relay board's state. Each step ends in
 * pump(), so the channels' workers have finished before the test goes on.
 */
#include "support/cabinet_fixture.h"

#include "base/bytes.h"
#include "base/json_text.h"
#include "core/korvane_threads.h"
#include "support/channel_fixture.h"
#include "support/eventually.h"
#include "support/settled_databases.h"

namespace {

// The ids and the module order must agree with kModules and kGroupId below, since report() sends
// its frames by those tables.
DeviceList cabinet_devices() {
    DeviceList d;
    d.relay(100).group(201, 2, 1, 1).group(202, 3, 1, 1).group(203, 4, 1, 1);
    d.charger(31, "wmbchargeryfy", 1, 50, 1, 10).charger(32, "wmbchargeryfy", 2, 50, 1, 11);
    d.charger(41, "wmbcharger2", 3, 40, 1, 20).charger(42, "wmbcharger2", 4, 40, 1, 21);
    d.charger(43, "wmbcharger2", 5, 40, 1, 22);
    d.charger(51, "wmbchargeryfy", 6, 50, 1, 30);
    return d;
}

struct Module {
    uint32_t id;
    int channel, index;
    bool fsb;
};
// Channel and index count from zero. The index is both the module's entry in a YFY frame and its
// bit in Refusals::module_off. kModuleCount must match the rows per channel, as it divides the
// current and sizes the YFY frame.
constexpr Module kModules[] = {{31, 0, 0, false}, {32, 0, 1, false}, {41, 1, 0, true},
                               {42, 1, 1, true},  {43, 1, 2, true},  {51, 2, 0, false}};
constexpr int kModuleCount[3] = {2, 3, 1};
constexpr uint32_t kGroupId[3] = {201, 202, 203};

const Module* module_of(uint32_t id) {
    for (const auto& m : kModules)
        if (m.id == id) return &m;
    return nullptr;
}

bool bit(uint16_t word, int n) { return ((word >> n) & 1u) != 0; }

}  // namespace

// Volts, amps and capacity are little-endian floats at bytes 4, 12 and 16; the rest stays zero.
std::vector<unsigned char> fsb_frame(float volts, float amps, float capacity) {
    std::vector<unsigned char> f(24, 0);
    write_f32_le(&f[4], volts);
    write_f32_le(&f[12], amps);
    write_f32_le(&f[16], capacity);
    return f;
}

// Three tables of 16 floats start at bytes 8, 72 and 136, followed by one byte per module from
// byte 200. Entry 1 therefore has its volts at 12, amps at 76 and capacity at 140. The entry must
// be below 16, and the other entries stay zero.
std::vector<unsigned char> yfy_frame(int modules, int entry, float volts, float amps, float capacity) {
    std::vector<unsigned char> f(200 + static_cast<size_t>(modules), 0);
    write_f32_le(&f[8 + 4 * entry], volts);
    write_f32_le(&f[72 + 4 * entry], amps);
    write_f32_le(&f[136 + 4 * entry], capacity);
    return f;
}

CabinetTest::CabinetTest() : f(cabinet_devices()) {
    f.korvane->init_charge_drivers();
    db().ClearDB_WmbDataManagement();
    db().ClearDB_WmbDeviceVectorHistory();
    // answer() counts and refuses only what is sent from here on. The manager is attached and
    // published last, when it already has its three channels.
    f.io->set_handler([this](const JournalEntry& e) { return answer(e); });
    manager = std::make_shared<ChargerManager>();
    for (int c = 0; c < 3; ++c) manager->addChannel(std::make_shared<ChargingChannel>(c, f.korvane->charging_ports(c)));
    f.korvane->packets().attach(manager);
    publish_charger_manager(manager);
}

// The manager is withdrawn from both places that hand it out before it is stopped. The handler
// goes last, so commands sent while stopping are still answered, but it must go here: it captures
// this and uses members that are destroyed before f.
CabinetTest::~CabinetTest() {
    publish_charger_manager(nullptr);
    f.korvane->packets().attach(nullptr);
    manager->stopSystem();
    f.io->set_handler(nullptr);
}

Sqlite_db& CabinetTest::db() { return settled_databases(f.korvane->run_records()); }

TemplateParameters CabinetTest::params(int channel, uint32_t mode) {
    TemplateParameters p = test_charge_parameters(mode);
    p.chg_cur = 30.0f;
    // The sum of the channel's module ratings: 3 x 40 A, 2 x 50 A or 1 x 50 A.
    p.group_max_cur = channel == kFsb ? 120 : channel == kYfy ? 100 : 50;
    return p;
}

// Returns -1 for a refused command and 0 for an accepted relay word; nullopt means this handler
// has no answer of its own, which includes module commands that are not refused.
std::optional<int> CabinetTest::answer(const JournalEntry& e) {
    if (e.kind != JournalEntry::Send) return std::nullopt;
    if (e.code == 310) {
        Json::Value v;
        if (!json_parse_object(e.payload, v)) return -1;
        const uint16_t word = static_cast<uint16_t>(v["SetValue"].asUInt());
        const uint16_t before = board_word_.load();
        bool refused = false;
        for (int c = 0; c < 3; ++c) {
            // Each channel has two neighbouring bits: 2 and 3 for channel 0, 4 and 5 for channel
            // 1, 6 and 7 for channel 2.
            const int pulse = 2 + 2 * c, hold = 3 + 2 * c;
            // Only changes against the last accepted word count, so repeating a word opens
            // nothing. Going from 0x08 to 0x04 raises the pulse bit and drops the hold bit of
            // channel 0, yet counts as one opening.
            const bool opens = (bit(word, pulse) && !bit(before, pulse)) || (!bit(word, hold) && bit(before, hold));
            const bool closes = bit(word, hold) && !bit(before, hold);
            if (opens) ++relay_opens_[c];
            refused = refused || (opens && refuse[c].relay_open) || (closes && refuse[c].relay_close);
        }
        // One word carries all three channels, so a refusal by one leaves the whole board
        // unchanged. The openings were already counted above.
        if (refused) return -1;
        board_word_ = word;
        return 0;
    }
    const Module* m = module_of(e.data_id);
    if (!m || e.payload.empty()) return std::nullopt;
    const int power_code = m->fsb ? 58 : 53;
    // The two families use opposite values: a first byte of 1 switches an FSB module off, 0 a YFY
    // module.
    const char off_byte = m->fsb ? 1 : 0;
    Refusals& r = refuse[m->channel];
    if (e.code == power_code && e.payload[0] == off_byte) {
        ++module_offs_[m->channel];
        // Tested per module: a mask of 2 on channel 0 refuses module 32 but not 31.
        if (r.module_off.load() & (1u << m->index)) return -1;
    } else if (e.code == power_code) {
        if (r.module_on) return -1;
    } else if (e.code == 51 && r.output) {
        return -1;
    }
    return std::nullopt;
}

// The hold bit alone means closed: for channel 0, 0x08 is closed and 0x0C is not.
bool CabinetTest::relay_closed(int channel) const {
    const uint16_t w = board_word_.load();
    return bit(w, 3 + 2 * channel) && !bit(w, 2 + 2 * channel);
}

void CabinetTest::write_sensor() {
    f.board.write("sys/bus/iio/devices/iio:device1/in_temp_raw", ambient + "\n");
    f.board.write("sys/bus/iio/devices/iio:device1/in_temp_scale", "1\n");
    f.board.write("sys/bus/iio/devices/iio:device1/in_temp_offset", "0\n");
    f.board.write("sys/bus/iio/devices/iio:device1/in_humidityrelative_raw", "40000\n");
    f.board.write("sys/bus/iio/devices/iio:device1/in_humidityrelative_scale", "1\n");
}

void CabinetTest::pump() { EXPECT_TRUE(manager->settle(kEventually)) << "the channels' workers did not finish"; }

void CabinetTest::frame(uint32_t data_id, const std::vector<unsigned char>& bytes) {
    f.korvane->SendDeviceData(data_id, 2, 0, bytes.data(), static_cast<int>(bytes.size()));
    pump();
}

// Skips the controller's frame decoding and goes straight to the manager.
void CabinetTest::packet(HardwareDataPacket p) {
    manager->onHardwareDataPush(p);
    pump();
}

void CabinetTest::report() {
    std::vector<unsigned char> relay(6, 0);
    write_u16_le(&relay[4], board_word_.load());
    frame(100, relay);
    for (int c = 0; c < 3; ++c) {
        const Reading& r = reading[static_cast<size_t>(c)];
        if (!r.group_silent) {
            std::vector<unsigned char> group(12, 0);
            // The group board reports hundredths of a volt, rounded by the added half: 50.0 V is
            // sent as 5000.
            write_u16_le(&group[4], static_cast<uint16_t>(r.volts * 100.0f + 0.5f));
            frame(kGroupId[c], group);
        }
        const float n = static_cast<float>(kModuleCount[c]);
        for (const auto& m : kModules) {
            if (m.channel != c || silent_modules.count(m.id)) continue;
            const auto own = module_amps.find(m.id);
            // The share is taken over all the channel's modules, silent ones included. With 60 A
            // on channel 1 each module reports 20 A, so one silent module leaves 40 A in total.
            const float amps = own != module_amps.end() ? own->second : r.amps / n;
            frame(m.id, m.fsb ? fsb_frame(r.volts, amps, r.capacity / n)
                              : yfy_frame(kModuleCount[c], m.index, r.volts, amps, r.capacity / n));
        }
    }
    write_sensor();
    float temperature = 0.0f, humidity = 0.0f;
    sensor_thread_pass(sensor_, temperature, humidity, *manager);
    pump();
}

void CabinetTest::seconds(int n) {
    for (int i = 0; i < n; ++i) {
        // The clock moves first, so the readings arrive at the new time before the check looks at
        // them.
        clock.advance(std::chrono::seconds(1));
        report();
        check();
    }
}

void CabinetTest::check() {
    manager->checkAll();
    pump();
}

void CabinetTest::make_ready() {
    report();
    check();
}

void CabinetTest::start(int channel, const TemplateParameters& p) {
    ch(channel).setTemplateConfig(p);
    make_ready();
    // A failed ASSERT leaves only this function; the calling test is marked failed but runs on.
    ASSERT_EQ(ch(channel).start(), 0) << "channel " << channel;
    ASSERT_EQ(ch(channel).getState(), CHANNEL_CHARGING);
}
