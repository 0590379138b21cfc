// Small fakes of what a charge channel is handed (run records, channel relay, display, its
// module driver and maximum current), for tests of the charging domain without a controller.
// Each records what it was asked under its own lock: the manager's workers call them too.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "charging/charger_base.h"
#include "charging/charging_channel.h"
#include "charging/charging_ports.h"

class FakeRunRecords final : public RunRecords {
public:
    struct Opened {
        uint8_t channel, template_no;
        uint16_t current;
    };
    struct Closed {
        uint32_t work_id;
        uint8_t channel, template_no, stop_code;
        float capacity;
    };

    uint32_t open(uint8_t channel, uint8_t template_no, uint16_t current) override;
    void save(uint32_t work_id, const RealTimeData& data) override;
    void close(uint32_t work_id, uint8_t channel, uint8_t template_no, uint8_t stop_code, float capacity) override;

    std::vector<Opened> opened() const;
    std::vector<uint32_t> saved() const;        // the work id of each sample
    std::vector<RealTimeData> samples() const;  // the values of each sample
    std::vector<Closed> closed() const;

    static constexpr uint32_t kFirstWorkId = 41;

private:
    mutable std::mutex mutex_;
    uint32_t next_ = kFirstWorkId;
    std::vector<Opened> opened_;
    std::vector<uint32_t> saved_;
    std::vector<RealTimeData> samples_;
    std::vector<Closed> closed_;
};

class FakeRelay final : public ChannelRelay {
public:
    bool switch_channel(int channel, bool on) override;
    void refuse(bool refused);
    // While held, a relay sequence (its call noted) does not end: it stands for the
    // sequence's waits, as long as the test wants.
    void hold(bool held);
    // Sequences inside switch_channel now.
    int busy() const;
    // "on 0", "off 0", ... in order.
    std::vector<std::string> calls() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool refused_ = false;
    bool held_ = false;
    int busy_ = 0;
    std::vector<std::string> calls_;
};

class FakeDisplay final : public ChannelDisplay {
public:
    void post_record(const multi_charger_main_data& record) override;
    void post_notice(const multi_chg_curve_data& notice) override;
    size_t records() const;
    size_t notices() const;
    // What was posted, in order.
    std::vector<multi_charger_main_data> posted_records() const;
    std::vector<multi_chg_curve_data> posted_notices() const;

private:
    mutable std::mutex mutex_;
    std::vector<multi_charger_main_data> records_;
    std::vector<multi_chg_curve_data> notices_;
};

// A module driver that obeys at once and records its commands: "eq 50.0/56.4", "finish".
class FakeModules final : public ChargerBase {
public:
    int charge_init(uint32_t*, uint8_t, float, std::shared_ptr<QTXDeviceIoControl>, DVNS_G_Data_t*) override;
    int charge_start_eq(float current, float voltage) override;
    int charge_start_fl(float current, float voltage) override;
    int charge_start_dc(float current, float voltage) override;
    int charge_set_voltage(float voltage, float current) override;
    int charge_get_data(uint8_t, uint8_t, const unsigned char*, int) override { return 0; }
    int charge_finish() override;
    std::string get_model() const override { return "fake"; }

    std::vector<std::string> commands() const;
    // Commands whose text begins with one of the prefixes ("fl", "finish", ...) are refused
    // with -1 (still recorded); no prefixes refuse none again.
    void refuse(std::vector<std::string> prefixes);

private:
    int note(const std::string& command);
    mutable std::mutex mutex_;
    std::vector<std::string> commands_;
    std::vector<std::string> refused_;
};

// FakeModules for every channel, with each channel's maximum current.
struct FakeDrivers {
    FakeModules modules[3];
    int32_t max_current[3] = {100, 100, 100};
};

// The records, the relay and the display shared by the channels; each channel its own modules.
struct FakeChargingPorts {
    FakeRunRecords records;
    FakeRelay relay;
    FakeDisplay display;
    FakeDrivers drivers;

    // What channel 0..2 is handed.
    ChargingPorts ports(int channel) {
        return ChargingPorts{&records, &relay, &display, &drivers.modules[channel], drivers.max_current[channel]};
    }
};
