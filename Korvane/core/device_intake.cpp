#include "core/device_intake.h"

#include <boost/date_time/posix_time/conversion.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <cmath>
#include <limits>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/log.h"
#include "core/relay_board.h"
#include "records/app_calibrate.h"

namespace {
constexpr int kRelayFrameMin = 6;
constexpr int kGroupFrameMin = 12;

void warn_short(unsigned int data_id, int length) {
    klog::warn("Frame from data_id:%d length:%d too short, ignored", data_id, length);
}
}  // namespace

DeviceIntake::DeviceIntake(const DeviceTable& devices, const std::array<ChargerBase*, kChannelCount>& drivers,
                           RelayBoard& relay, PacketSink& packets)
    : devices_(devices), drivers_(drivers), relay_(relay), packets_(packets) {}

DVNS_G_Data_t DeviceIntake::dvns_snapshot() {
    std::lock_guard<std::mutex> lock(dvns_mutex_);
    return dvns_data_;
}

int DeviceIntake::SendDeviceData(unsigned int data_id, int type, int, const unsigned char* data, int length) {
    if (type != E_DEVICE_DATA_TYPE_READING || data_id == 0) return 1;

    bool group = false, module = false;
    for (int g = 0; g < kChannelCount; ++g) group = group || devices_.group_data_id[g] == data_id;
    for (int c = 0; c < kChannelCount && !module; ++c)
        for (int m = 0; m < kModulesPerChannel; ++m) module = module || devices_.chg_data_id[c][m] == data_id;

    if (data_id == devices_.do_data_id)
        relay_data_process(data_id, data, length);
    else if (group)
        group_data_process(data_id, data, length);
    else if (module)
        charge_data_process(data_id, data, length);

    const std::tm now = kclock::local_tm(kclock::wall_now());
    const ttime_t stamp = get_ttime(boost::posix_time::ptime_from_tm(now));
    std::lock_guard<std::mutex> lock(dvns_mutex_);
    dvns_data_.update_time = stamp;
    return 1;
}

void DeviceIntake::relay_data_process(unsigned int data_id, const unsigned char* data, int length) {
    if (!data || length < kRelayFrameMin) {
        warn_short(data_id, length);
        return;
    }
    const uint16_t word = read_u16_le(data + 4);
    relay_.reported(word, [&] {
        {
            std::lock_guard<std::mutex> lock(dvns_mutex_);
            for (int n = 0; n < 8; ++n) dvns_data_.relay_state[n] = static_cast<uint8_t>((word >> n) & 1u);
        }
        HardwareDataPacket packet;
        for (int c = 0; c < kChannelCount; ++c) {
            packet.setChannelId(c);
            packet.setRelay(word);
            packets_.onHardwareDataPush(packet);
            packet.clearAllData();
        }
    });
}

void DeviceIntake::group_data_process(unsigned int data_id, const unsigned char* data, int length) {
    int g = -1;
    for (int i = 0; i < kChannelCount; ++i)
        if (devices_.group_data_id[i] == data_id) g = i;
    if (g < 0) {
        klog::error("group_data_process 未处理的group_data_id error :%d", data_id);
        return;
    }
    if (!data || length < kGroupFrameMin) {
        warn_short(data_id, length);
        return;
    }
    const uint16_t raw_voltage = read_u16_le(data + 4);
    const uint16_t raw_current = read_u16_le(data + 6);
    (void)read_u16_le(data + 8);
    (void)read_u16_le(data + 10);

    const float voltage = calibrate_value(
        cal_parm_get(g), static_cast<float>(raw_voltage) / 100.0f * static_cast<float>(devices_.group_vol_ratio[g]));
    const float current = calibrate_value(cal_parm_get(8 + g), static_cast<float>(raw_current) / 1000.0f *
                                                                   static_cast<float>(devices_.group_cur_ratio[g]));
    {
        // A value that is not finite (a calibration record gone wrong) is no reading: the
        // block keeps the last one, and the packet takes it to the channel as a fault.
        std::lock_guard<std::mutex> lock(dvns_mutex_);
        if (std::isfinite(voltage)) dvns_data_.group_voltage[g] = voltage;
        if (std::isfinite(current)) dvns_data_.group_current[g] = current;
    }
    HardwareDataPacket packet;
    packet.setChannelId(g);
    packet.setVoltage(voltage);
    packets_.onHardwareDataPush(packet);
}

int DeviceIntake::charge_data_process(unsigned int data_id, const unsigned char* data, int length) {
    int c = -1, m = -1;
    for (int k = 0; k < kChannelCount; ++k)
        for (int i = 0; i < devices_.chg_num[k]; ++i)
            if (devices_.chg_data_id[k][i] == data_id) {
                c = k;
                m = i;
            }
    if (c < 0 || !drivers_[static_cast<size_t>(c)]) {
        klog::warn("Module frame from data_id:%d matches no registered module, ignored", data_id);
        return 0;
    }

    float volts, amps, amp_hours;
    {
        std::lock_guard<std::mutex> lock(dvns_mutex_);
        int ret = drivers_[static_cast<size_t>(c)]->charge_get_data(static_cast<uint8_t>(m), static_cast<uint8_t>(c),
                                                                    data, length);
        if (ret != 0) {
            klog::warn("Module frame from data_id:%d length:%d refused (%d), ignored", data_id, length, ret);
            return 0;
        }
        const int slot = module_slot(c, m);
        volts = dvns_data_.module_voltage[slot];
        amps = dvns_data_.module_current[slot];
        amp_hours = dvns_data_.module_capacity[slot];
        // The block's channel sums: a module value that is not finite is never summed, the
        // block keeps its last sum then.
        float current = 0.0f, capacity = 0.0f;
        bool current_finite = true, capacity_finite = true;
        for (int i = 0; i < devices_.chg_num[c]; ++i) {
            const float a = dvns_data_.module_current[module_slot(c, i)];
            const float ah = dvns_data_.module_capacity[module_slot(c, i)];
            current_finite = current_finite && std::isfinite(a);
            capacity_finite = capacity_finite && std::isfinite(ah);
            current += a;
            capacity += ah;
        }
        if (current_finite) dvns_data_.channel_current[c] = current;
        if (capacity_finite) dvns_data_.channel_capacity[c] = capacity;
    }
    // The module's own readings go to its channel, which watches each module and sums the
    // fresh ones. A frame whose voltage is no number is no reading of the module's output:
    // its current goes as not a number too, which the channel takes as the module's fault.
    HardwareDataPacket packet;
    packet.setChannelId(c);
    packet.setModule(m);
    packet.setCurrent(std::isfinite(volts) ? amps : std::numeric_limits<float>::quiet_NaN());
    packet.setCapacity(amp_hours);
    packets_.onHardwareDataPush(packet);
    return 0;
}
