// The controller bound to the host: device list, device data in, device commands out,
// relay control and the five worker threads.
#pragma once

#include <array>
#include <atomic>
#include <boost/thread/thread.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Utilities/utils_dwin/dwin_display.h"
#include "charging/charger_base.h"
#include "charging/dvns_data.h"
#include "qtx/QTX3rdController.h"

class BeeBuzzer;
class EthManage;
class ExportData;
class LTEManage;
class UtilMsg;
class WifiManage;

// Final: the host base class has no virtual destructor, so a Korvane is deleted only as itself.
//
// The controller is the plug-in's composition root: its constructor opens the databases and
// makes every service (message queue, exporter, Wi-Fi, Ethernet and LTE managers, buzzer,
// panel link), owns each for its own life and points the globals the other parts read
// (gUtilMsg, gExportData, gWifiManage, gEthManage, gLTEManage, gBuzzer, gDwinDisplay) at
// them; its destructor clears every global that still points at one of its own.
class Korvane final : public QTX3rdController {
public:
    Korvane(std::shared_ptr<QTXDeviceIoControl> io, boost::asio::io_context& ctx,
            std::vector<boost::shared_ptr<device>>& devices);
    ~Korvane();
    Korvane(const Korvane&) = delete;
    Korvane& operator=(const Korvane&) = delete;

    int SendDeviceData(unsigned int data_id, int type, int value, const unsigned char* data, int length) override;
    int DeviceIoControl(long long arg, int code, const std::string& text) override;
    void start() override;

    void Device_Init(std::vector<boost::shared_ptr<device>>& devices);

    void relay_data_process(unsigned int data_id, const unsigned char* data, int length);
    void group_data_process(unsigned int data_id, const unsigned char* data, int length);
    int charge_data_process(unsigned int data_id, const unsigned char* data, int length);

    // Sets (action non-zero) or clears one bit of the relay word and sends the word;
    // 1 accepted, 0 after three failed sends.
    int control_relay(uint16_t index, int action);
    // Runs a channel's on or off relay sequence; 1 when every step succeeded.
    int control_channel_relay(uint8_t channel, bool on);

    // Hands each channel's driver its module row, count, module current, the I/O object and
    // the live-data block, and sets the channel maximum currents (the charger thread's set-up).
    void init_charge_drivers();

    void Thread_DGUS_Function();
    void Thread_Tick_Function();
    void Thread_Process_Function();
    void Thread_Charger_Function();
    void Thread_Sensor_Function();

    // Read access for charging control and the pages.
    ChargerBase* charger(int channel) const;
    int32_t chg_group_max_cur(int channel) const;
    uint8_t chg_num(int channel) const { return chg_num_[channel]; }
    int32_t chg_module_max_cur(int channel) const { return chg_module_max_cur_[channel]; }
    uint32_t do_data_id() const { return do_data_id_; }
    uint32_t group_data_id(int g) const { return group_data_id_[g]; }
    uint32_t chg_data_id(int channel, int module) const { return chg_data_id_[channel][module]; }
    int32_t group_vol_ratio(int g) const { return group_vol_ratio_[g]; }
    int32_t group_cur_ratio(int g) const { return group_cur_ratio_[g]; }
    uint16_t do_value();
    const std::shared_ptr<QTXDeviceIoControl>& io() const { return io_; }
    // A consistent copy of the live-data block.
    DVNS_G_Data_t dvns_snapshot();

private:
    // Lock order: relay_cmd_mutex_, then do_mutex_, then dvns_mutex_.
    DVNS_G_Data_t dvns_data_;
    std::array<std::unique_ptr<ChargerBase>, kChannelCount> chargers_;
    std::atomic<int32_t> chg_group_max_cur_[kChannelCount];  // written once by the charger thread
    std::shared_ptr<QTXDeviceIoControl> io_;
    DwinDisplay display;  // the panel link, served on an I/O context and thread of its own
    // The services, made in this order by the constructor and destroyed in the reverse.
    std::unique_ptr<UtilMsg> util_msg_;
    std::unique_ptr<ExportData> exporter_;  // gExportData; the pages export through their own Export_data
    std::unique_ptr<WifiManage> wifi_;
    std::unique_ptr<EthManage> eth_;  // gEthManage; the settings pages read eth0 through their own Eth_manage
    std::unique_ptr<LTEManage> lte_;
    std::unique_ptr<BeeBuzzer> buzzer_;
    boost::thread* dgus_thread_ = nullptr;
    boost::thread* tick_thread_ = nullptr;
    boost::thread* process_thread_ = nullptr;
    boost::thread* charger_thread_ = nullptr;
    boost::thread* sensor_thread_ = nullptr;
    uint32_t do_data_id_;
    uint32_t group_data_id_[kChannelCount];
    uint32_t chg_data_id_[kChannelCount][kModulesPerChannel];
    uint8_t chg_num_[kChannelCount];
    int32_t chg_module_max_cur_[kChannelCount];
    int32_t group_vol_ratio_[kChannelCount];
    int32_t group_cur_ratio_[kChannelCount];
    std::mutex do_mutex_;  // guards do_value_
    uint16_t do_value_;
    std::mutex relay_cmd_mutex_;  // one relay change at a time: read, compute, send, store
    std::mutex dvns_mutex_;       // guards dvns_data_ against host threads delivering at once
};

extern Korvane* gKorvane;
