// The five worker threads started by Korvane::start, the charging start-up and the end.
#include "core/korvane_threads.h"

#include <chrono>
#include <cstring>
#include <limits>

#include "app/app_main.h"
#include "app/app_multi_charger_main.h"
#include "app/display_scroller.h"
#include "base/board.h"
#include "base/clock.h"
#include "base/log.h"
#include "charging/charger_manager.h"
#include "core/charger_start.h"
#include "core/device_intake.h"
#include "core/korvane.h"
#include "core/korvane_process.h"
#include "records/run_record_writer.h"
#include "services/iface_tick.h"
#include "services/sensor_hdc1080.h"
#include "services/util.h"
#include "services/util_msg.h"
#include "storage/sqlite_db.h"

namespace {
constexpr std::chrono::milliseconds kTickPeriod{1000};
constexpr std::chrono::milliseconds kSensorPeriod{1000};
constexpr int kSensorWindow = 5;  // readings averaged
// How long the end waits for the channels' switch-off (a relay sequence takes about a
// second, a refused step three more).
constexpr std::chrono::seconds kSwitchOffWait{30};
}  // namespace

void Korvane::start() {
    if (dgus_thread_.joinable()) {
        klog::warn("Korvane::start: the threads run already");
        return;
    }
    klog::init_default_logger();
    started_ = true;
    dgus_thread_ = std::thread(&Korvane::Thread_DGUS_Function, this);
    tick_thread_ = std::thread(&Korvane::Thread_Tick_Function, this);
    process_thread_ = std::thread(&Korvane::Thread_Process_Function, this);
    charger_thread_ = std::thread(&Korvane::Thread_Charger_Function, this);
    sensor_thread_ = std::thread(&Korvane::Thread_Sensor_Function, this);
}

bool Korvane::wait_for_stop(std::chrono::milliseconds period) {
    std::unique_lock<std::mutex> lock(stop_mutex_);
    return kclock::wait_until(stop_wake_, lock, kclock::steady_now() + period, [this] { return stopping_.load(); });
}

void Korvane::Thread_DGUS_Function() {
    klog::info("Thread_DGUS_Function start ...");
    display.dwin_ui_init(board::path("/dev/tolvexSP005"), 115200);  // on failure the pages still start
    dwin_app_main();
    // The display loop; each turn waits for a frame at most the library's idle time.
    while (!stopping_.load()) display.dwin_ui_process_once();
}

void Korvane::Thread_Tick_Function() {
    iface_tick tick;
    std::memset(&tick, 0, sizeof tick);
    tick.net_icon = 1;
    tick.wifi_icon = 0;
    klog::debug("充电模块数量:%d", SqliteDbHolder::Instance().ProtocolGetChgNum());
    if (wait_for_stop(kTickPeriod)) return;
    do {
        tick_thread_pass(tick, wifi_.get(), lte_.get());
        display.dwin_interface_send(IFACE_TICK_VP, 0, &tick, sizeof tick);
    } while (!wait_for_stop(kTickPeriod));
}

void Korvane::Thread_Process_Function() {
    ProcessThreadState state;  // the receive buffer and the records, kept for the thread's life
    process_thread_reset(state);
    const NetworkServices net{util_msg_.get(), wifi_.get(), eth_.get(), lte_.get()};
    // The end closes the queue, which ends the wait.
    while (!stopping_.load()) {
        if (!process_thread_pass(state, net, -1)) continue;
        display.dwin_interface_send(IFACE_PROCESS_VP, 1, &state.reply, sizeof state.reply);
    }
}

void Korvane::init_charge_drivers() {
    for (int c = 0; c < kChannelCount; ++c) {
        const uint8_t count = devices_.chg_num[c];
        const int32_t module_max = devices_.chg_module_max_cur[c];
        // A channel without modules has no driver; it keeps its zero maximum and cannot charge.
        // The host's threads may already hand module frames to the driver: its set-up takes
        // the lock under which the intake calls it.
        if (ChargerBase* driver = chargers_[static_cast<size_t>(c)].get()) {
            intake_->with_live_data([&](DVNS_G_Data_t& live) {
                driver->charge_init(devices_.chg_data_id[c], count, static_cast<float>(module_max), io_, &live);
            });
        }
        chg_group_max_cur_[c] = count * module_max;
        klog::debug("初始化硬件通道");
        klog::debug("    通道 %d 有 %d 个充电模块,单模块最大电流 %d 总最大电流 %d", c + 1, count, module_max,
                    chg_group_max_cur_[c].load());
    }
}

std::shared_ptr<ChargerManager> Korvane::start_charging() {
    std::array<ChargingPorts, kChannelCount> ports;
    for (int c = 0; c < kChannelCount; ++c) ports[static_cast<size_t>(c)] = charging_ports(c);
    auto scroller = make_display_scroller();
    auto manager = charger_start(*run_records_, ports, scroller);
    {
        std::lock_guard<std::mutex> lock(charging_mutex_);
        manager_ = manager;
        scroller_ = scroller;
    }
    packets_.attach(manager);
    manager->startSystem();
    return manager;
}

void Korvane::Thread_Charger_Function() {
    klog::debug("总共 %d 个通道，每组最多 %d 个充电模块", kChannelCount, kModulesPerChannel);
    init_charge_drivers();
    start_charging();
    // Charging control runs on the manager's threads until the end, which stops it.
    std::unique_lock<std::mutex> lock(stop_mutex_);
    stop_wake_.wait(lock, [this] { return stopping_.load(); });
}

void Korvane::Thread_Sensor_Function() {
    SensorHdc1080 sensor(kSensorWindow);
    float temperature = 0.0f;
    float humidity = 0.0f;
    do {
        sensor_thread_pass(sensor, temperature, humidity, packets_);
    } while (!wait_for_stop(kSensorPeriod));
}

void Korvane::stop_threads() {
    {
        std::lock_guard<std::mutex> lock(stop_mutex_);
        stopping_ = true;
    }
    stop_wake_.notify_all();
    util_msg_->close();
    // The charger thread finishes a start-up under way first.
    for (std::thread* t : {&dgus_thread_, &tick_thread_, &process_thread_, &charger_thread_, &sensor_thread_})
        if (t->joinable()) t->join();
}

void Korvane::stop_charging() {
    std::shared_ptr<ChargerManager> manager;
    std::shared_ptr<DisplayScroller> scroller;
    {
        std::lock_guard<std::mutex> lock(charging_mutex_);
        manager = std::move(manager_);
        scroller = std::move(scroller_);
    }
    if (!manager) return;
    packets_.attach(nullptr);
    if (charger_manager() == manager) publish_charger_manager(nullptr);
    if (display_scroller() == scroller) publish_display_scroller(nullptr);
    // Every channel is switched off and its run closed, behind what its worker still has.
    for (int c = 0; c < kChannelCount; ++c) {
        ChannelCommand off;
        off.kind = ChannelCommand::Kind::Stop;
        manager->postCommand(c, off, nullptr);
    }
    if (!manager->settle(kSwitchOffWait))
        klog::error("充电通道关闭未在 %d 秒内完成", static_cast<int>(kSwitchOffWait.count() / 1000));
    manager->stopSystem();
}

void tick_thread_pass(iface_tick& tick, const WifiManage* wifi, const LTEManage* lte) {
    tick.usb_icon = util_get_usb_mount_status("/mnt/usbdisk", "sd") ? 1 : 0;
    get_wifi_info(&tick, wifi);
    get_lte_info(&tick, lte);
    get_eth_info(&tick);
    char now[21] = {};
    util_get_system_time(now);
    iface_tick_set_date(&tick, now);
}

namespace {
void push_temperature(float temperature, PacketSink& packets) {
    HardwareDataPacket packet;
    for (int c = 0; c < kChannelCount; ++c) {
        packet.clearAllData();
        packet.setChannelId(c);
        packet.setTemperature(temperature);
        packets.onHardwareDataPush(packet);
    }
}
}  // namespace

bool sensor_thread_pass(SensorHdc1080& sensor, float& temperature, float& humidity, PacketSink& packets) {
    if (!sensor.get_filtered_temperature_and_humidity(temperature, humidity)) {
        klog::error("Failed to get valid filtered data.");
        // A reading that is no number is a fault of the sensor that the charging channels
        // act on at once; a sensor that cannot be read at all shows as its time-out.
        if (sensor.last_reading_not_finite()) push_temperature(std::numeric_limits<float>::quiet_NaN(), packets);
        return false;
    }
    push_temperature(temperature, packets);
    return true;
}
