// Device frames of every kind through Korvane::SendDeviceData while all three channels
// charge: the relay board, the three group voltage/current boards, FSB modules (channels 1
// and 3) and YFY modules (channel 2), and ids of no device. The packets they make go
// through the charger manager (each channel's worker, waited for after every frame) to the
// channels' protections and strategies, then the channels check their data time-outs and
// build their display records.
//
// Input: one byte of seconds that pass first (the devices silent meanwhile; the board
// sensor keeps reporting), then frames, each a device byte (its low bits choose the data
// id, the top bit makes it a frame of a type other than a reading), a length byte and the
// payload. A channel that has stopped is reported idle by well-formed frames and started
// again before the next input; the controller, its manager and the databases live for the
// whole run.
#include <chrono>
#include <memory>
#include <vector>

#include "Utilities/utils_dwin/dwin_display.h"
#include "base/bytes.h"
#include "charging/charger_manager.h"
#include "charging/charging_channel.h"
#include "fuzz_support.h"
#include "storage/sqlite_db.h"
#include "support/korvane_fixture.h"

namespace {

constexpr uint32_t kRelay = 100;
constexpr uint32_t kGroups[kChannelCount] = {201, 202, 203};
const std::vector<uint32_t> kModules[kChannelCount] = {{11, 12}, {21, 22, 23}, {31}};
// Every data id of the cabinet, one of no device and 0.
constexpr uint32_t kIds[] = {kRelay, 201, 202, 203, 11, 12, 21, 22, 23, 31, 77, 0};
constexpr size_t kIdCount = sizeof kIds / sizeof kIds[0];
constexpr size_t kYfyFrame = 203;  // 200 + the channel's three modules
constexpr size_t kFsbFrame = 24;
constexpr int kClearRecordsEvery = 1024;     // inputs between clears of the run records
constexpr std::chrono::seconds kSettle{60};  // the longest wait for the channels' workers

// A charge the channel's modules can give: 56.4 V, 60 % of the channel's maximum current.
TemplateParameters charge(int channel, unsigned mode) {
    TemplateParameters p;
    p.template_no = 1;
    p.chg_mode = mode;
    p.bat_group_min_vol = 40;
    p.bat_group_max_vol = 60;
    p.bat_size = 200;
    p.equ_chg_vol = 56.4f;
    p.float_chg_vol = 54.0f;
    p.group_max_cur = static_cast<uint32_t>(gKorvane->chg_group_max_cur(channel));
    p.chg_cur = 0.6f * static_cast<float>(p.group_max_cur);
    p.chg_time = 3600;
    p.chg_cap = 100.0f;
    p.chg_cut_rate = 5;
    p.eqf_chg_ratio = 10;
    p.first_chg_rate = 10;
    p.protect_temp = 45.0f;
    p.protect_vol = 58.0f;
    p.protect_cur = 0.9f * static_cast<float>(p.group_max_cur);
    return p;
}

struct Harness {
    StepClock clock;
    FuzzBoard board;
    KorvaneFixture f{fuzz_cabinet()};
    std::shared_ptr<ChargerManager> manager;
    unsigned starts = 0;  // channel starts so far: the strategy of the next one

    Harness() {
        f.korvane->init_charge_drivers();
        rebuild();
    }

    // A new manager with three idle channels on the controller's ports, handed to its intake.
    void rebuild() {
        manager = std::make_shared<ChargerManager>();
        for (int c = 0; c < kChannelCount; ++c)
            manager->addChannel(std::make_shared<ChargingChannel>(c, f.korvane->charging_ports(c)));
        f.korvane->packets().attach(manager);
        publish_charger_manager(manager);
    }

    void send(uint32_t id, const std::vector<unsigned char>& frame) {
        f.korvane->SendDeviceData(id, E_DEVICE_DATA_TYPE_READING, 0, frame.data(), static_cast<int>(frame.size()));
    }

    // The sensor thread's packet for every channel.
    void sensor() {
        for (int c = 0; c < kChannelCount; ++c) {
            HardwareDataPacket p;
            p.setChannelId(c);
            p.setTemperature(25.0f);
            manager->onHardwareDataPush(p);
        }
    }

    // Every packet handed over so far handled by its channel's worker.
    void drain() { manager->settle(kSettle); }

    // Channel c's devices report a resting 50 V battery, all outputs off.
    void report_idle(int c) {
        send(kRelay, std::vector<unsigned char>(6, 0));
        std::vector<unsigned char> group(12, 0);
        write_u16_le(&group[4], 5000);
        send(kGroups[c], group);
        const bool yfy = f.korvane->charger(c)->get_model() == "YFY";
        std::vector<unsigned char> module(yfy ? kYfyFrame : kFsbFrame, 0);
        write_f32_le(&module[yfy ? 8 : 4], 50.0f);
        for (uint32_t id : kModules[c]) send(id, module);
        sensor();
        drain();
    }

    // Every channel charging again; a channel that refuses (its fault state) gets a new manager.
    void restart_stopped() {
        for (int attempt = 0; attempt < 2; ++attempt) {
            bool all = true;
            for (int c = 0; c < kChannelCount; ++c) {
                auto ch = manager->getChannel(c);
                if (ch->getState() == CHANNEL_CHARGING) continue;
                ch->clearAlert();
                ch->setTemplateConfig(charge(c, starts++ % 4));
                report_idle(c);
                ch->checkTimeout();
                all = ch->start() == 0 && all;
            }
            if (all) return;
            rebuild();
        }
    }

    // What went to the devices and the panel; then the input's run records land.
    void forget_outputs() {
        f.io->clear();
        uint8_t* frame = nullptr;
        uint16_t len = 0;
        while (gDwinDisplay->queued() > 0) gDwinDisplay->dwin_get_message(&frame, &len);
        settle_records(*f.korvane);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Harness& h = *new Harness;
    static int inputs = 0;
    if (++inputs % kClearRecordsEvery == 0) {
        SqliteDbHolder::Instance().ClearDB_WmbDataManagement();
        SqliteDbHolder::Instance().ClearDB_WmbDeviceVectorHistory();
    }
    h.restart_stopped();

    FuzzReader in(data, size);
    h.clock.advance(std::chrono::seconds(in.byte()));
    h.sensor();
    while (!in.empty()) {
        const uint8_t device = in.byte();
        size_t length = 0;
        const uint8_t* payload = in.bytes(in.byte(), &length);
        const int type = device & 0x80 ? E_DEVICE_DATA_TYPE_READING + 1 : E_DEVICE_DATA_TYPE_READING;
        h.f.korvane->SendDeviceData(kIds[(device & 0x7F) % kIdCount], type, 0, payload, static_cast<int>(length));
        h.drain();
    }
    h.manager->checkAll();
    h.drain();
    h.manager->displayAll();
    h.forget_outputs();
    return 0;
}
