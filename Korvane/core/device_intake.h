// Device data in: the host's relay, group and charger-module frames become the live-data
// block and measurement packets for charging control. Made by the controller once its device
// list is read, with the device table, each channel's driver, the relay board (which takes
// the reported relay word) and where the packets go.
#pragma once

#include <array>
#include <mutex>

#include "charging/charger_base.h"
#include "charging/charger_manager.h"
#include "charging/dvns_data.h"
#include "core/device_table.h"

class RelayBoard;

class DeviceIntake {
public:
    DeviceIntake(const DeviceTable& devices, const std::array<ChargerBase*, kChannelCount>& drivers, RelayBoard& relay,
                 PacketSink& packets);

    // A frame from the host (Korvane::SendDeviceData); always 1.
    int SendDeviceData(unsigned int data_id, int type, int value, const unsigned char* data, int length);

    void relay_data_process(unsigned int data_id, const unsigned char* data, int length);
    void group_data_process(unsigned int data_id, const unsigned char* data, int length);
    int charge_data_process(unsigned int data_id, const unsigned char* data, int length);

    // A consistent copy of the live-data block.
    DVNS_G_Data_t dvns_snapshot();
    // Runs f on the live-data block under the lock the frames take: the drivers' set-up, while
    // the host's threads may already hand frames to the drivers.
    template <class F>
    void with_live_data(F&& f) {
        std::lock_guard<std::mutex> lock(dvns_mutex_);
        f(dvns_data_);
    }

private:
    const DeviceTable& devices_;
    const std::array<ChargerBase*, kChannelCount> drivers_;
    RelayBoard& relay_;
    PacketSink& packets_;
    std::mutex dvns_mutex_;  // guards dvns_data_ against host threads delivering at once
    DVNS_G_Data_t dvns_data_{};
};
