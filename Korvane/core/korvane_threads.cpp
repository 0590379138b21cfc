// The five worker threads started by Korvane::start.
#include "core/korvane_threads.h"

#include <chrono>
#include <cstring>
#include <limits>

#include "app/app_main.h"
#include "base/board.h"
#include "base/clock.h"
#include "base/log.h"
#include "charging/charger_manager.h"
#include "core/charger_start.h"
#include "core/korvane.h"
#include "core/korvane_process.h"
#include "services/iface_tick.h"
#include "services/sensor_hdc1080.h"
#include "services/util.h"
#include "storage/sqlite_db.h"

namespace {
constexpr std::chrono::milliseconds kTickPeriod{1000};
constexpr std::chrono::milliseconds kSensorPeriod{1000};
constexpr int kSensorWindow = 5;  // readings averaged
}  // namespace

void Korvane::start() {
    klog::init_default_logger();
    dgus_thread_ = new boost::thread(&Korvane::Thread_DGUS_Function, this);
    tick_thread_ = new boost::thread(&Korvane::Thread_Tick_Function, this);
    process_thread_ = new boost::thread(&Korvane::Thread_Process_Function, this);
    charger_thread_ = new boost::thread(&Korvane::Thread_Charger_Function, this);
    sensor_thread_ = new boost::thread(&Korvane::Thread_Sensor_Function, this);
}

void Korvane::Thread_DGUS_Function() {
    klog::info("Thread_DGUS_Function start ...");
    display.dwin_ui_init(board::path("/dev/tolvexSP005"), 115200);  // on failure the pages still start
    dwin_app_main();
    display.dwin_ui_process();
}

void Korvane::Thread_Tick_Function() {
    iface_tick tick;
    std::memset(&tick, 0, sizeof tick);
    tick.net_icon = 1;
    tick.wifi_icon = 0;
    klog::debug("充电模块数量:%d", SqliteDbHolder::Instance().ProtocolGetChgNum());
    kclock::sleep_for(kTickPeriod);
    for (;;) {
        tick_thread_pass(tick);
        display.dwin_interface_send(IFACE_TICK_VP, 0, &tick, sizeof tick);
        kclock::sleep_for(kTickPeriod);
    }
}

void Korvane::Thread_Process_Function() {
    ProcessThreadState state;  // the receive buffer and the records, kept for the thread's life
    process_thread_reset(state);
    for (;;) {
        if (!process_thread_pass(state, -1)) continue;
        display.dwin_interface_send(IFACE_PROCESS_VP, 1, &state.reply, sizeof state.reply);
    }
}

void Korvane::init_charge_drivers() {
    for (int c = 0; c < kChannelCount; ++c) {
        // A channel without modules has no driver; it keeps its zero maximum and cannot charge.
        // The host's threads may already hand module frames to the driver: its set-up takes
        // the lock under which the intake calls it.
        if (chargers_[static_cast<size_t>(c)]) {
            std::lock_guard<std::mutex> lock(dvns_mutex_);
            chargers_[static_cast<size_t>(c)]->charge_init(
                chg_data_id_[c], chg_num_[c], static_cast<float>(chg_module_max_cur_[c]), io_, &dvns_data_);
        }
        chg_group_max_cur_[c] = chg_num_[c] * chg_module_max_cur_[c];
        klog::debug("初始化硬件通道");
        klog::debug("    通道 %d 有 %d 个充电模块,单模块最大电流 %d 总最大电流 %d", c + 1, chg_num_[c],
                    chg_module_max_cur_[c], chg_group_max_cur_[c].load());
    }
}

void Korvane::Thread_Charger_Function() {
    klog::debug("总共 %d 个通道，每组最多 %d 个充电模块", kChannelCount, kModulesPerChannel);
    init_charge_drivers();
    charger_main();
}

void Korvane::Thread_Sensor_Function() {
    SensorHdc1080 sensor(kSensorWindow);
    float temperature = 0.0f;
    float humidity = 0.0f;
    for (;;) {
        sensor_thread_pass(sensor, temperature, humidity);
        kclock::sleep_for(kSensorPeriod);
    }
}

void tick_thread_pass(iface_tick& tick) {
    tick.usb_icon = util_get_usb_mount_status("/mnt/usbdisk", "sd") ? 1 : 0;
    get_wifi_info(&tick);
    get_lte_info(&tick);
    get_eth_info(&tick);
    char now[21] = {};
    util_get_system_time(now);
    iface_tick_set_date(&tick, now);
}

namespace {
void push_temperature(float temperature) {
    HardwareDataPacket packet;
    for (int c = 0; c < kChannelCount; ++c) {
        packet.clearAllData();
        packet.setChannelId(c);
        packet.setTemperature(temperature);
        push_hardware_packet(packet);
    }
}
}  // namespace

bool sensor_thread_pass(SensorHdc1080& sensor, float& temperature, float& humidity) {
    if (!sensor.get_filtered_temperature_and_humidity(temperature, humidity)) {
        klog::error("Failed to get valid filtered data.");
        // A reading that is no number is a fault of the sensor that the charging channels
        // act on at once; a sensor that cannot be read at all shows as its time-out.
        if (sensor.last_reading_not_finite()) push_temperature(std::numeric_limits<float>::quiet_NaN());
        return false;
    }
    push_temperature(temperature);
    return true;
}
