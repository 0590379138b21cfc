// The controller bound to the host: device list, device data in, device commands out,
// relay control, the five worker threads and charging control.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Utilities/utils_dwin/dwin_display.h"
#include "charging/charger_base.h"
#include "charging/charging_ports.h"
#include "charging/dvns_data.h"
#include "core/device_table.h"
#include "core/packet_route.h"
#include "qtx/QTX3rdController.h"

class BeeBuzzer;
class ChannelDisplayLink;
class ChargerManager;
class DeviceIntake;
class DisplayScroller;
class EthManage;
class ExportData;
class LTEManage;
class ManageExportWorker;
class RelayBoard;
class RunRecordWriter;
class UtilMsg;
class WifiManage;

// Final: the host base class has no virtual destructor, so a Korvane is deleted only as itself.
//
// The controller is the plug-in's composition root. Its constructor opens the databases,
// makes every service (message queue, exporter, Wi-Fi, Ethernet and LTE managers, buzzer,
// panel link), reads the device list and then makes the parts charging control is built on:
// the relay board, the device-data intake, the run-record writer, the channels' display link
// and the export worker. It hands each part what it needs when it makes it: every channel
// gets its own driver, the relay board, the writer and the display link (charging_ports), the
// intake the device table, the drivers, the relay board and the way to the charger manager;
// its own threads use its members. The globals the pages and the widget library are written
// against (gUtilMsg, gExportData, gWifiManage, gEthManage, gLTEManage, gBuzzer, gDwinDisplay,
// g_charger_manager, gScroller) are assigned here only.
//
// It owns everything it starts. Its destructor ends the five threads, switches every channel
// off and closes its run, stops the charger manager, lets the export worker and the
// run-record writer finish, clears every global that still points at one of its own and
// ends the log's once-a-second flush that start began.
class Korvane final : public QTX3rdController {
public:
    Korvane(std::shared_ptr<QTXDeviceIoControl> io, boost::asio::io_context& ctx,
            std::vector<boost::shared_ptr<device>>& devices);
    ~Korvane();
    Korvane(const Korvane&) = delete;
    Korvane& operator=(const Korvane&) = delete;

    int SendDeviceData(unsigned int data_id, int type, int value, const unsigned char* data, int length) override;
    int DeviceIoControl(long long arg, int code, const std::string& text) override;
    // Installs the logger and starts the five threads; once only.
    void start() override;

    void Device_Init(std::vector<boost::shared_ptr<device>>& devices);

    // The relay board's operations (RelayBoard).
    int control_relay(uint16_t index, int action);
    int control_channel_relay(uint8_t channel, bool on);

    // Hands each channel's driver its module row, count, module current, the I/O object and
    // the live-data block, and sets the channel maximum currents (the charger thread's set-up).
    void init_charge_drivers();
    // The charging start-up (charger_start) with the channels' ports: the manager is kept,
    // the producers' packets go to it from then on, and its timed passes start. Once only;
    // the charger thread's work after init_charge_drivers.
    std::shared_ptr<ChargerManager> start_charging();
    // What a channel is handed when it is made: its driver and maximum current, the relay
    // board, the run-record writer and the display link.
    ChargingPorts charging_ports(int channel) const;

    void Thread_DGUS_Function();
    void Thread_Tick_Function();
    void Thread_Process_Function();
    void Thread_Charger_Function();
    void Thread_Sensor_Function();

    // Read access for the tests, the tools and the pages.
    ChargerBase* charger(int channel) const;
    int32_t chg_group_max_cur(int channel) const;
    uint8_t chg_num(int channel) const { return devices_.chg_num[channel]; }
    int32_t chg_module_max_cur(int channel) const { return devices_.chg_module_max_cur[channel]; }
    uint32_t do_data_id() const { return devices_.do_data_id; }
    uint32_t group_data_id(int g) const { return devices_.group_data_id[g]; }
    uint32_t chg_data_id(int channel, int module) const { return devices_.chg_data_id[channel][module]; }
    int32_t group_vol_ratio(int g) const { return devices_.group_vol_ratio[g]; }
    int32_t group_cur_ratio(int g) const { return devices_.group_cur_ratio[g]; }
    uint16_t do_value();
    const std::shared_ptr<QTXDeviceIoControl>& io() const { return io_; }
    // A consistent copy of the live-data block.
    DVNS_G_Data_t dvns_snapshot();
    // The charger manager once start_charging has made it; empty before and after the end.
    std::shared_ptr<ChargerManager> manager() const;
    // Where the intake and the sensor thread hand their packets (a test may attach its own).
    PacketRoute& packets() { return packets_; }
    RunRecordWriter& run_records() { return *run_records_; }

private:
    // Waits the period unless the end is asked for first; true when it is.
    bool wait_for_stop(std::chrono::milliseconds period);
    // The end of the threads and of charging control, in the destructor.
    void stop_threads();
    void stop_charging();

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
    DeviceTable devices_;  // filled by Device_Init
    // The parts charging control is built on, made once the device list is read.
    std::unique_ptr<RelayBoard> relay_;
    PacketRoute packets_;
    std::unique_ptr<DeviceIntake> intake_;
    std::unique_ptr<RunRecordWriter> run_records_;
    std::unique_ptr<ChannelDisplayLink> channel_display_;
    std::unique_ptr<ManageExportWorker> export_worker_;
    // Charging control, made on the charger thread.
    mutable std::mutex charging_mutex_;  // guards manager_ and scroller_
    std::shared_ptr<ChargerManager> manager_;
    std::shared_ptr<DisplayScroller> scroller_;
    // The end: asked for once by the destructor; every thread's wait ends at it.
    std::mutex stop_mutex_;
    std::condition_variable stop_wake_;
    std::atomic<bool> stopping_{false};
    bool started_ = false;  // start installed the logger and its once-a-second flush
    std::thread dgus_thread_;
    std::thread tick_thread_;
    std::thread process_thread_;
    std::thread charger_thread_;
    std::thread sensor_thread_;
};

extern Korvane* gKorvane;
