#include "core/korvane.h"

#include <cstring>
#include <iostream>
#include <stdexcept>

#include "app/app_manage_export.h"
#include "app/display_scroller.h"
#include "base/console_line.h"
#include "base/escaped_text.h"
#include "base/json_text.h"
#include "base/log.h"
#include "charging/charger_factory.h"
#include "charging/charger_manager.h"
#include "charging/protocol_mcc.h"
#include "core/channel_display_link.h"
#include "core/device_intake.h"
#include "core/relay_board.h"
#include "export/export_data.h"
#include "korvane_version.h"
#include "records/iface_settings.h"
#include "records/run_record_writer.h"
#include "services/bee_buzzer.h"
#include "services/eth_manage.h"
#include "services/lte_manage.h"
#include "services/util_msg.h"
#include "services/wifi_manage.h"
#include "storage/sqlite_db.h"

Korvane* gKorvane = nullptr;

// C linkage and default visibility let the host find this function by its plain name. gKorvane is
// set only after the constructor returns, so code running during construction cannot reach the new
// controller through it.
extern "C" __attribute__((visibility("default"))) QTX3rdController* create(
    std::shared_ptr<QTXDeviceIoControl> io, boost::asio::io_context& ctx,
    std::vector<boost::shared_ptr<device>>& devices) {
    auto* k = new Korvane(std::move(io), ctx, devices);
    gKorvane = k;
    return k;
}

Korvane::Korvane(std::shared_ptr<QTXDeviceIoControl> io, boost::asio::io_context& ctx,
                 std::vector<boost::shared_ptr<device>>& devices)
    : QTX3rdController(io, ctx, devices), chargers_{}, io_(io), display(ctx) {
    for (auto& m : chg_group_max_cur_) m.store(0);
    // Both databases, then the settings every thread reads from its first frame on. A
    // database that cannot be opened ends the construction with its error. The database
    // holder is made here, before any thread that reaches it exists: its creation is not
    // locked.
    SqliteDbHolder::Instance().Init();
    iface_db_load_system();
    iface_db_load_system_mchg();
    iface_db_load_calibration();

    for (const auto& d : devices)
        ConsoleLine(std::cout) << "Korvane device_name:" << escaped_text(d->device_name) << " data_id:" << d->data_id;

    gDwinDisplay = &display;
    protocol_mcc_use_io(io_.get());
    util_msg_ = std::make_unique<UtilMsg>();
    gUtilMsg = util_msg_.get();
    exporter_ = std::make_unique<ExportData>();
    gExportData = exporter_.get();
    wifi_ = std::make_unique<WifiManage>();
    gWifiManage = wifi_.get();
    wifi_->startMonitoring();
    eth_ = std::make_unique<EthManage>();
    gEthManage = eth_.get();
    lte_ = std::make_unique<LTEManage>();
    gLTEManage = lte_.get();
    buzzer_ = std::make_unique<BeeBuzzer>("/proc/rp_gpio/beep");
    gBuzzer = buzzer_.get();

    klog::info("Korvane.so init success ... " KORVANE_VERSION);
    Device_Init(devices);

    // What charging control is built on, each part handed what it uses.
    relay_ = std::make_unique<RelayBoard>(io_, devices_.do_data_id);
    std::array<ChargerBase*, kChannelCount> drivers{};
    for (size_t c = 0; c < drivers.size(); ++c) drivers[c] = chargers_[c].get();
    intake_ = std::make_unique<DeviceIntake>(devices_, drivers, *relay_, packets_);
    run_records_ = std::make_unique<RunRecordWriter>();
    channel_display_ = std::make_unique<ChannelDisplayLink>(display, *run_records_);
    export_worker_ = std::make_unique<ManageExportWorker>();
    manage_export_use(export_worker_.get());
}

namespace {
// Clears a global that still points at the object being released.
template <class T>
void clear_if_ours(T*& global, const T* ours) {
    // If a newer controller has pointed the global at its own service, destroying the older one
    // must leave that pointer alone.
    if (global == ours) global = nullptr;
}
}  // namespace

Korvane::~Korvane() {
    stop_threads();
    stop_charging();
    // The threads that submit exports and hand runs over have ended: what is under way lands.
    manage_export_forget(export_worker_.get());
    export_worker_.reset();
    run_records_.reset();
    clear_if_ours(gBuzzer, buzzer_.get());
    clear_if_ours(gLTEManage, lte_.get());
    clear_if_ours(gEthManage, eth_.get());
    clear_if_ours(gWifiManage, wifi_.get());
    clear_if_ours(gExportData, exporter_.get());
    clear_if_ours(gUtilMsg, util_msg_.get());
    protocol_mcc_use_io(nullptr);
    clear_if_ours(gDwinDisplay, &display);
    if (gKorvane == this) gKorvane = nullptr;
    if (started_) klog::end_periodic_flush();
}

int Korvane::DeviceIoControl(long long, int, const std::string&) { return 0; }

void Korvane::Device_Init(std::vector<boost::shared_ptr<device>>& devices) {
    for (const auto& d : devices) {
        if (!d) continue;
        ConsoleLine(std::cout) << "device_name:" << escaped_text(d->device_name) << " data_id:" << d->data_id;

        int addr = 0, param1 = 0, param2 = 0, param3 = 0;
        Json::Value params;
        if (json_parse_object(d->extra_para, params)) {
            addr = json_member_int(params, "addr");
            param1 = json_member_int(params, "param1");
            param2 = json_member_int(params, "param2");
            param3 = json_member_int(params, "param3");
            klog::info("addr:%d param1:%d param2:%d parm3:%d", addr, param1, param2, param3);
        }

        const std::string& model = d->model;
        if (model == "wmbkd") {
            devices_.do_data_id = d->data_id;
            klog::info("do_data_id_ check ok ...");
        } else if (model == "wmbvolcur") {
            if (addr < 2 || addr > 4) {
                klog::error("Invalid addr %d for wmbvolcur (expected 2 or 3 or 4)", addr);
                continue;
            }
            const int g = addr - 2;
            devices_.group_data_id[g] = d->data_id;
            devices_.group_vol_ratio[g] = param1;
            devices_.group_cur_ratio[g] = param2;
            klog::info("group_data_id_ check ok ...");
        } else if (model.compare(0, 10, "wmbcharger") == 0) {
            if (param2 != 1) {
                klog::info("放电机型号: %s", escaped_text(model));
                continue;
            }
            const int channel = param3 / 10;
            const int module = param3 % 10;
            if (channel < 1 || channel > kChannelCount || module < 0 || module >= kModulesPerChannel) {
                klog::warn("Invalid channel %d or channel_idx %d for wmbcharger", channel, module);
                continue;
            }
            const int c = channel - 1;
            if (devices_.chg_num[c] >= kModulesPerChannel) {
                klog::error("通道 %d 已有 %d 个充电模块, 忽略 data_id:%d", channel, devices_.chg_num[c], d->data_id);
                continue;
            }
            std::unique_ptr<ChargerBase> driver;
            if (!chargers_[c]) {
                try {
                    driver = ChargerFactory::create_charger(model);
                } catch (const std::invalid_argument& e) {
                    klog::error("%s", escaped_text(e.what()));
                    continue;
                }
            }
            ++devices_.chg_num[c];
            klog::info("编号:%d 充电仪型号: %s 通道:%d 索引:%d 通道:%d 共计 %d 个充电模块", addr, escaped_text(model),
                       channel, module, channel, devices_.chg_num[c]);
            devices_.chg_data_id[c][module] = d->data_id;
            if (driver) {
                devices_.chg_module_max_cur[c] = param1;
                chargers_[c] = std::move(driver);
                klog::info("充电仪型号: %s 注册成功", escaped_text(model));
            }
        } else {
            klog::warn("属于其他设备型号:%s", escaped_text(model));
        }
    }

    // The count, not the index, tells the driver and the intake which positions to use.
    for (int c = 0; c < kChannelCount; ++c) {
        for (int m = 0; m < devices_.chg_num[c]; ++m) {
            if (devices_.chg_data_id[c][m] == 0) {
                klog::error("通道 %d 充电模块索引不连续: 共 %d 个模块, 索引 %d 未注册", c + 1, devices_.chg_num[c], m);
                break;
            }
        }
    }
}

// The pointer is borrowed and the controller keeps ownership. It is null for a channel out of
// range and for one with no registered driver.
ChargerBase* Korvane::charger(int channel) const {
    if (channel < 0 || channel >= kChannelCount) return nullptr;
    return chargers_[static_cast<size_t>(channel)].get();
}

int32_t Korvane::chg_group_max_cur(int channel) const {
    if (channel < 0 || channel >= kChannelCount) return 0;
    return chg_group_max_cur_[channel].load();
}

uint16_t Korvane::do_value() { return relay_->do_value(); }

DVNS_G_Data_t Korvane::dvns_snapshot() { return intake_->dvns_snapshot(); }

int Korvane::control_relay(uint16_t index, int action) { return relay_->control_relay(index, action); }

int Korvane::control_channel_relay(uint8_t channel, bool on) { return relay_->control_channel_relay(channel, on); }

int Korvane::SendDeviceData(unsigned int data_id, int type, int value, const unsigned char* data, int length) {
    return intake_->SendDeviceData(data_id, type, value, data, length);
}

ChargingPorts Korvane::charging_ports(int channel) const {
    ChargingPorts ports;
    ports.records = run_records_.get();
    ports.relay = relay_.get();
    ports.display = channel_display_.get();
    ports.driver = charger(channel);
    ports.group_max_current = chg_group_max_cur(channel);
    return ports;
}

std::shared_ptr<ChargerManager> Korvane::manager() const {
    std::lock_guard<std::mutex> lock(charging_mutex_);
    return manager_;
}
