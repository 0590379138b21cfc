/*
 * Runs one charging channel as a state machine: idle, charging, paused, stopped or fault.
 * Measurement packets enter through handleHardwareUpdate, which stores them, checks the limits,
 * drives the strategy and saves history. checkTimeout ends a charge whose data has gone stale, and
 * sendDisplayData posts the cached values to the panel. These calls and the operator's commands
 * share the state under one mutex; relay, checkParam, close_run, end_run and updateDisplayData
 * take no lock and rely on the caller holding it. A charge can start only with a configured
 * template and a ready device status.
 */
#include "core/charging_channel.h"

#include <atomic>
#include <chrono>

#include "app/app_manage.h"
#include "core/charge_strategies.h"
#include "core/korvane.h"
#include "core/log.h"
#include "core/saturate.h"
#include "core/start_reason.h"
#include "services/util.h"
#include "Utilities/utils_dwin/dwin_display.h"

namespace {

// One toggle for every display record and one for every history notice, shared by the
// channels, so consecutive messages always differ.
std::atomic<uint16_t> g_display_toggle{0};
std::atomic<uint16_t> g_notice_toggle{0};

// fetch_xor returns the value before the change, so the second xor yields the value just stored:
// from 0 it stores and returns 1, then 0, then 1 again. One atomic step keeps two channels from
// taking the same turn.
uint16_t flip(std::atomic<uint16_t>& t) { return static_cast<uint16_t>(t.fetch_xor(1) ^ 1); }

// High word first: 70000 is 0x00011170, so out[0] becomes 1 and out[1] becomes 4464.
void split32(uint16_t out[2], uint32_t v) {
    out[0] = static_cast<uint16_t>(v >> 16);
    out[1] = static_cast<uint16_t>(v & 0xFFFF);
}

uint32_t scaled(float value, float factor) { return saturate_cast<uint32_t>(value * factor); }

int64_t seconds_between(kclock::time_point from, kclock::time_point to) {
    return std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
}

void post_to_display(uint16_t address, uint16_t target, const void* data, uint16_t length) {
    // Without a panel link the record is dropped, so a channel can run with no display attached.
    if (gDwinDisplay) gDwinDisplay->dwin_interface_send(address, target, data, length);
}

}  // namespace

// Maps the internal end reason to the stop code that end_run logs and stores in the history
// header. Both voltage limits share code 11. The display record carries the unconverted reason
// instead.
int ConvertOverCode(RunOverCode code) {
    switch (code) {
    case RUN_OVER_LOW_VOLTAGE:
    case RUN_OVER_HIGH_VOLTAGE:
        return 11;
    case RUN_OVER_HIGH_CURRENT:
        return 12;
    case RUN_OVER_HIGH_TEMPERATURE:
        return 8;
    case RUN_OVER_CAPACITY_REACHED:
        return 3;
    case RUN_OVER_CHARGE_COMPLETE:
        return 1;
    case RUN_OVER_TIME_REACHED:
    case RUN_OVER_NONE:
    default:
        return 0;
    }
}

// Builds the record from its arguments alone. The toggle stays 0 here; sendDisplayData fills it in
// just before posting.
multi_charger_main_data build_display_record(const DisplayCacheData& c, int channel, const TemplateParameters& p,
                                             int state, int over_code, uint8_t alert, uint8_t dev_status,
                                             int uptime_hour, int uptime_min) {
    multi_charger_main_data r{};
    // Values travel as scaled integers: 54.5 V becomes 5450, split into the words 0 and 5450, and
    // 36.5 degrees becomes 365.
    split32(r.current, scaled(c.current, 100.0f));
    r.temperature = static_cast<uint16_t>(scaled(c.temperature, 10.0f));
    r.uptime_hour = static_cast<uint16_t>(uptime_hour);
    r.uptime_min = static_cast<uint16_t>(uptime_min);
    split32(r.voltage, scaled(c.voltage, 100.0f));
    split32(r.capacity, scaled(c.capacity, 100.0f));
    // An elapsed time of 3725 s gives 1 h, 2 min and 5 s; the minutes are reduced modulo 60
    // because the hours are sent separately.
    r.run_hour = static_cast<uint16_t>(c.elapsed / 3600);
    r.run_min = static_cast<uint16_t>((c.elapsed / 60) % 60);
    r.run_sec = static_cast<uint16_t>(c.elapsed % 60);
    // Sent in tens of watts: 5600 W becomes 560.
    r.power = static_cast<uint16_t>(saturate_cast<uint32_t>(static_cast<double>(c.power) / 10.0));
    // Channels count from 0 inside the program and from 1 on the panel.
    r.channel = static_cast<uint16_t>(channel + 1);
    r.template_no = static_cast<uint16_t>(p.template_no);
    r.mode = static_cast<uint16_t>(p.chg_mode);
    r.state = static_cast<uint16_t>(state);
    r.over_code = static_cast<uint16_t>(over_code);
    r.alert = alert;
    r.dev_status = dev_status;
    return r;
}

ChargingChannel::ChargingChannel(int channel) : channel_(channel), last_packet_(kclock::steady_now()) {}

void ChargingChannel::relay(bool on) {
    if (gKorvane) gKorvane->control_channel_relay(static_cast<uint8_t>(channel_), on);
}

// Replaces the whole template and builds a new strategy from it, so the strategy and the limits
// checked here come from the same parameters.
void ChargingChannel::setTemplateConfig(TemplateParameters p) {
    std::lock_guard<std::mutex> lock(mutex_);
    params_ = p;
    strategy_ = make_strategy(channel_, p);
}

// Changes only the template number and the time, capacity and temperature limits. The strategy
// object is kept, so it goes on with the settings it was built from, while handleHardwareUpdate
// applies the new limits from the next packet on.
void ChargingChannel::updateTemplateConfig(TemplateParameters p) {
    std::lock_guard<std::mutex> lock(mutex_);
    params_.template_no = p.template_no;
    params_.chg_time = p.chg_time;
    params_.chg_cap = p.chg_cap;
    params_.protect_temp = p.protect_temp;
}

void ChargingChannel::setDisplayConfig(DisplayParameter d) {
    std::lock_guard<std::mutex> lock(mutex_);
    display_ = d;
}

// Compares the template with the latest measurements in data_. The first failed test decides the
// returned code, so the template's own values are tested before the battery's.
int ChargingChannel::checkParam() {
    const TemplateParameters& p = params_;
    // Written as a negated comparison so that NaN is refused as well as zero and negative values.
    if (!(p.chg_cur > 0.0f)) {
        klog::warn("通道%d 充电电流大小为0", channel_);
        return E_START_PARAM_ERROR;
    }
    if (!(p.protect_temp > 0.0f)) {
        klog::warn("通道%d 保护温度为0", channel_);
        return E_START_PARAM_ERROR;
    }
    if (p.chg_time == 0) {
        klog::warn("通道%d 充电时间为0", channel_);
        return E_START_PARAM_ERROR;
    }
    if (p.chg_cur > static_cast<float>(p.group_max_cur)) {
        klog::warn("通道%d 设置电流：%.2fA高于组最大电流:%dA", channel_, p.chg_cur, p.group_max_cur);
        return E_START_CURRENT_ABOVE_MAX;
    }
    // Both ends of the voltage window are allowed: with limits of 40 and 60 V, exactly 40 V or 60
    // V passes.
    if (data_.voltage < static_cast<float>(p.bat_group_min_vol)) {
        klog::warn("通道%d 当前电压:%.2fV低于组最小电压:%dV", channel_, data_.voltage, p.bat_group_min_vol);
        return E_START_VOLTAGE_BELOW_MIN;
    }
    if (data_.voltage > static_cast<float>(p.bat_group_max_vol)) {
        klog::warn("通道%d 当前电压:%.2fV高于组最大电压:%dV", channel_, data_.voltage, p.bat_group_max_vol);
        return E_START_VOLTAGE_ABOVE_MAX;
    }
    if (data_.temperature > p.protect_temp) {
        klog::warn("通道%d 当前温度:%.2f℃高于保护温度:%.2f℃", channel_, data_.temperature, p.protect_temp);
        return E_START_TEMPERATURE_ABOVE_MAX;
    }
    return E_START_SUCCESS;
}

int ChargingChannel::start() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A fault is left only through stop(), which returns the channel to idle once the modules have
    // accepted the stop.
    if (state_ == CHANNEL_FAULT) {
        klog::info("通道%d已在故障模式，无法启动充电", channel_);
        return E_START_FAULT;
    }
    if (state_ == CHANNEL_CHARGING || state_ == CHANNEL_PAUSED) {
        // A second start would open a second run record for the same charge.
        klog::warn("通道%d已在充电中，无法重复启动充电", channel_);
        return E_START_FAULT;
    }
    // checkParam judges live measurements, so they must be fresh first. checkTimeout grants this
    // status only when no data source is overdue.
    if (dev_status_ != DEV_STATUS_DATA_READY) {
        klog::warn("通道%d 设备异常，无法启动充电", channel_);
        return E_START_DEVICE_OFFLINE;
    }
    int code = checkParam();
    if (code != 0) {
        klog::warn("通道%d检查参数失败,错误代码:%d", channel_, code);
        return code;
    }
    if (!strategy_) {
        // checkParam refuses a channel that was never configured (no set current).
        klog::warn("通道%d检查参数失败,错误代码:%d", channel_, E_START_PARAM_ERROR);
        return E_START_PARAM_ERROR;
    }
    // The relay closes before the modules are started; a failed start below undoes both in the
    // reverse order.
    relay(true);
    code = strategy_->start(data_.temperature);
    if (code != 0) {
        klog::warn("通道%d启动充电失败,错误代码:%d", channel_, code);
        // Leave the channel as an idle channel must be: modules off, relay open.
        int stopped = strategy_->stop();
        klog::info("通道%d 启动失败后关闭模块,返回码:%d", channel_, stopped);
        relay(false);
        return code;
    }
    state_ = CHANNEL_CHARGING;
    // Elapsed time counts from here, so the settling period begins anew with each charge.
    start_time_ = last_packet_ = kclock::steady_now();
    // Wall-clock seconds: the first periodic sample falls due one save interval after the start.
    last_save_ = static_cast<int64_t>(kclock::wall_now());
    over_code_ = RUN_OVER_NONE;
    // The returned id marks the run as open. Samples are saved under it until close_run resets it
    // to kNoWorkId.
    work_id_ = manage_start_history_header(static_cast<uint8_t>(channel_), static_cast<uint8_t>(params_.template_no),
                                           static_cast<uint16_t>(saturate_cast<uint32_t>(params_.chg_cur)));
    klog::info("[通道%d] 启动充电成功", channel_);
    return E_START_SUCCESS;
}

// Only the modules are paused: the relay stays closed and the history run stays open. While
// paused, packets still refresh data_, but the limit checks, the strategy and the saving are
// skipped.
int ChargingChannel::pause() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != CHANNEL_CHARGING) {
        klog::warn("通道%d已在非充电状态，无法暂停充电", channel_);
        return E_START_FAULT;
    }
    int code = strategy_ ? strategy_->pause() : 0;
    if (code != 0) {
        klog::warn("通道%d暂停充电失败,错误代码:%d", channel_, code);
        return code;
    }
    state_ = CHANNEL_PAUSED;
    klog::info("[通道%d] 暂停充电成功", channel_);
    return E_START_SUCCESS;
}

int ChargingChannel::resume() {
    std::lock_guard<std::mutex> lock(mutex_);
    int code = strategy_ ? strategy_->resume() : 0;
    if (code != 0) {
        klog::warn("通道%d恢复充电失败,错误代码:%d", channel_, code);
        return code;
    }
    state_ = CHANNEL_CHARGING;
    klog::info("[通道%d] 恢复充电成功", channel_);
    return E_START_SUCCESS;
}

// Saves a last sample before finishing the header, then forgets the id. That makes a second call
// harmless, for example when the operator stops a channel whose run a time-out has already closed.
void ChargingChannel::close_run(uint8_t stop_code) {
    if (work_id_ == kNoWorkId) return;  // closed already: its stop reason stays
    manage_save_history(work_id_, data_);
    manage_finish_history_header(work_id_, static_cast<uint8_t>(channel_), static_cast<uint8_t>(params_.template_no),
                                 stop_code, data_.capacity);
    work_id_ = kNoWorkId;
}

// Does the bookkeeping for a charge that ended by itself. It sends no stop to the modules, so a
// caller that needs one must do it first, as its result also selects the state passed in.
void ChargingChannel::end_run(RunOverCode over, int state) {
    state_ = state;
    // The alert makes sendDisplayData post this channel whichever page is open, until clearAlert.
    alert_ = 1;
    over_code_ = over;
    const int stop_code = ConvertOverCode(over);
    close_run(static_cast<uint8_t>(stop_code));
    klog::info("通道%d 充电完成，终止代码 %d", channel_, stop_code);
    relay(false);
}

// Also serves as the acknowledgement after a finished charge: a stopped channel just returns to
// idle, with its end reason cleared.
int ChargingChannel::stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == CHANNEL_STOPPED) {
        klog::info("通道%d已在停止状态，无需手动停止", channel_);
    } else {
        // The run is closed and the relay opened whatever the modules answer. If they refuse, the
        // state is left unchanged so that the operator can repeat the stop; the repeat finds no
        // open run and writes no second record.
        close_run(0);
        int code = strategy_ ? strategy_->stop() : 0;
        relay(false);
        if (code != 0) {
            klog::warn("通道%d手动停止充电失败,错误代码:%d", channel_, code);
            return code;
        }
    }
    state_ = CHANNEL_IDLE;
    over_code_ = RUN_OVER_NONE;
    klog::info("[通道%d] 手动停止充电成功", channel_);
    return E_START_SUCCESS;
}

// Copies everything under one lock, so state, measurements and parameters belong to the same
// moment. Separate getter calls may straddle a change.
ChannelStatus ChargingChannel::getStatus() const {
    std::lock_guard<std::mutex> lock(mutex_);
    ChannelStatus s;
    s.channel = channel_;
    s.state = state_;
    s.data = data_;
    s.params = params_;
    s.strategy_name = strategy_ ? strategy_->getName() : "未配置";
    return s;
}

int ChargingChannel::getState() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

void ChargingChannel::clearAlert() {
    std::lock_guard<std::mutex> lock(mutex_);
    alert_ = 0;
}

uint8_t ChargingChannel::alert() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return alert_;
}

uint8_t ChargingChannel::deviceStatus() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dev_status_;
}

int ChargingChannel::overCode() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return over_code_;
}

uint32_t ChargingChannel::workId() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return work_id_;
}

void ChargingChannel::updateDisplayData() {
    cache_.voltage = data_.voltage;
    cache_.current = data_.current;
    cache_.capacity = data_.capacity;
    cache_.temperature = data_.temperature;
    cache_.elapsed = data_.elapsed;
    cache_.power = data_.voltage * data_.current;
}

void ChargingChannel::handleHardwareUpdate(const HardwareDataPacket& packet) {
    std::lock_guard<std::mutex> lock(mutex_);
    const kclock::time_point now = kclock::steady_now();
    last_packet_ = now;
    // Any packet refreshes this general source, even one with no flags set. The other sources are
    // stamped only when their own field arrives, so checkTimeout can tell which one went silent.
    source_time_[DEV_STATUS_WAIT_DATA] = now;
    if (packet.has(HW_DATA_FLAG_VOLTAGE)) {
        data_.voltage = packet.voltage;
        source_time_[DEV_STATUS_VOLCUR_BOARD_ERR] = now;
    }
    if (packet.has(HW_DATA_FLAG_CURRENT)) {
        data_.current = packet.current;
        source_time_[DEV_STATUS_MODULE_CUR_ERR] = now;
    }
    if (packet.has(HW_DATA_FLAG_TEMPERATURE)) {
        data_.temperature = packet.temperature;
        source_time_[DEV_STATUS_BOARD_TEMP_ERR] = now;
    }
    if (packet.has(HW_DATA_FLAG_CAPACITY)) {
        data_.capacity = packet.capacity;
        source_time_[DEV_STATUS_MODULE_CAP_ERR] = now;
    }
    if (packet.has(HW_DATA_FLAG_RELAY)) {
        data_.relay = packet.relay;
        source_time_[DEV_STATUS_RELAY_ERR] = now;
    }
    if (packet.flags == 0) klog::warn("通道%d 未更新任何字段", channel_);

    // An idle channel shows live values but is neither checked nor saved.
    if (state_ == CHANNEL_IDLE) {
        updateDisplayData();
        return;
    }
    // In the paused, stopped and fault states the display cache stays frozen at its last values,
    // although data_ has been updated above.
    if (state_ != CHANNEL_CHARGING) return;

    updateDisplayData();
    // Clamped before the cast, because a negative difference would wrap to a huge unsigned time
    // and pass for a settled, overlong charge.
    data_.elapsed = static_cast<uint32_t>(std::max<int64_t>(0, seconds_between(start_time_, last_packet_)));
    // Neither the limits nor the strategy act until the readings have settled; samples are still
    // saved meanwhile.
    if (data_.elapsed >= kSettleSeconds) {
        const TemplateParameters& p = params_;
        RunOverCode over = RUN_OVER_NONE;
        // The first match wins and becomes the recorded reason. If capacity and temperature reach
        // their limits in the same packet, the run ends as capacity reached. Low voltage trips
        // only below its limit, the others already at theirs.
        if (data_.voltage < static_cast<float>(p.bat_group_min_vol)) {
            over = RUN_OVER_LOW_VOLTAGE;
            klog::warn("通道%d 电压:%.2fV低于组最小电压:%dV", channel_, data_.voltage, p.bat_group_min_vol);
        } else if (data_.current >= p.protect_cur) {
            over = RUN_OVER_HIGH_CURRENT;
            klog::info("通道%d 电流 %f A 超过保护电流 %f A", channel_, data_.current, p.protect_cur);
        } else if (data_.voltage >= p.protect_vol) {
            over = RUN_OVER_HIGH_VOLTAGE;
            klog::info("通道%d 电压 %f V 超过保护电压 %f V", channel_, data_.voltage, p.protect_vol);
        } else if (data_.capacity >= p.chg_cap) {
            over = RUN_OVER_CAPACITY_REACHED;
            klog::info("通道%d 充电完成，已充电 %f Ah,阈值 %f Ah", channel_, data_.capacity, p.chg_cap);
        } else if (data_.temperature >= p.protect_temp) {
            over = RUN_OVER_HIGH_TEMPERATURE;
            klog::info("通道%d 温度 %f ℃ 超过保护温度 %f ℃", channel_, data_.temperature, p.protect_temp);
        } else if (data_.elapsed >= p.chg_time) {
            over = RUN_OVER_TIME_REACHED;
            klog::info("通道%d 充电时间 %d s 超过预设时间 %d s", channel_, data_.elapsed, p.chg_time);
        }

        if (over != RUN_OVER_NONE) {
            int code = strategy_ ? strategy_->stop() : 0;
            // If the modules refuse the stop, the channel goes to fault, which blocks a new start
            // until the operator's stop succeeds. The run is closed and the relay opened in both
            // cases.
            end_run(over, code == 0 ? CHANNEL_STOPPED : CHANNEL_FAULT);
            return;
        }

        if (strategy_) {
            last_result_ = strategy_->process(data_);
            if (last_result_ == STRATEGY_COMPLETE) {
                end_run(RUN_OVER_CHARGE_COMPLETE, CHANNEL_STOPPED);
                return;  // the closed run takes no further sample
            }
            if (last_result_ == STRATEGY_FAULT) {
                // The operator must be told and the battery left unpowered; the run stays
                // open until the operator's stop.
                state_ = CHANNEL_FAULT;
                alert_ = 1;
                int code = strategy_->stop();
                klog::error("通道%d 充电策略故障, 关闭模块返回码:%d", channel_, code);
                relay(false);
            }
        }
    } else {
        klog::debug("通道%d 冷却时长 %d 秒,总共需要 %d 秒稳定", channel_, data_.elapsed, kSettleSeconds);
    }

    // A strategy fault also gets here with its run still open, so its sample can still be saved;
    // later packets return early. If the wall clock is set back, the negative difference turns
    // into a huge unsigned value, so a sample is saved at once and the interval restarts from the
    // new time.
    if (work_id_ != kNoWorkId &&
        static_cast<uint64_t>(static_cast<int64_t>(kclock::wall_now()) - last_save_) >= params_.save_interval) {
        manage_save_history(work_id_, data_);
        last_save_ = static_cast<int64_t>(kclock::wall_now());
        // The curve notice goes out only after a sample was saved, so the page is told about data
        // that exists.
        if (display_.is_show == 1) {
            multi_chg_curve_data notice{};
            notice.toggle = flip(g_notice_toggle);
            notice.work_id[0] = static_cast<uint16_t>(work_id_ & 0xFFFF);
            notice.work_id[1] = static_cast<uint16_t>(work_id_ >> 16);
            post_to_display(IFACE_MULTI_CHG_CURVE_VP, MULTI_CHG_CURVE_TARGET, &notice, sizeof notice);
        }
    }
}

void ChargingChannel::checkTimeout() {
    std::lock_guard<std::mutex> lock(mutex_);
    const kclock::time_point now = kclock::steady_now();
    bool all_fresh = true;
    for (int j = 0; j < kDataSourceCount; ++j) {
        const int64_t age = seconds_between(source_time_[j], now);
        const int64_t limit = params_.data_timeout[j];
        // The loop does not stop at the first overdue source, so dev_status_ ends up as the
        // highest overdue index: with 1 and 3 overdue it is 3.
        if (age > limit) {
            all_fresh = false;
            dev_status_ = static_cast<uint8_t>(j);
            // Limits the log to the first seconds of an outage: with a limit of 10 s, only ages 11
            // to 29 are reported.
            if (age - limit < 20)
                klog::warn("通道:%d %s 无更新 %d 秒", channel_, device_status_text[j], static_cast<long long>(age));
        }
    }
    if (all_fresh) {
        dev_status_ = DEV_STATUS_DATA_READY;
        return;
    }
    // Without a running charge only the device status changes, which is enough to make start()
    // refuse.
    if (state_ != CHANNEL_CHARGING) return;
    state_ = CHANNEL_FAULT;
    if (strategy_) strategy_->stop();
    // The run closes here with its own stop code, so a later operator stop cannot replace that
    // reason.
    close_run(kStopCodeDataTimeout);
    relay(false);
    klog::error("[通道%d] 因为通讯异常停止充电,错误代码:%d，错误描述:%s", channel_, dev_status_,
                device_status_text[dev_status_]);
}

void ChargingChannel::sendDisplayData() {
    std::lock_guard<std::mutex> lock(mutex_);
    // An open alert overrides the page test, so an ended charge is shown even when the panel is
    // elsewhere.
    const bool wanted = (display_.page_id == PAGE_67_MULTI_CHARGER && display_.is_show == 1) || alert_ == 1;
    if (!wanted) return;
    int hours = 0, minutes = 0;
    util_get_system_uptime(&hours, &minutes);
    multi_charger_main_data r =
        build_display_record(cache_, channel_, params_, state_, over_code_, alert_, dev_status_, hours, minutes);
    // Flipped only for records that are really sent; a flip for a skipped record would let two
    // posted ones carry the same value.
    r.toggle = flip(g_display_toggle);
    post_to_display(IFACE_MULTI_CHARGER_MAIN_VP, MULTI_CHARGER_MAIN_TARGET, &r, sizeof r);
}
