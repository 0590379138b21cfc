/*
 * Runs one charging channel as a state machine fed by operator commands, hardware packets and a
 * periodic time-out check. A packet is merged into data_, checked against the protections and
 * handed to the strategy; whatever ends the charge there goes through finish_run. A switch-off
 * that fails leaves the channel in a retrying phase, which checkTimeout works off.
 * operation_mutex_ keeps whole operations apart, while mutex_ guards the fields and is released
 * before modules or relay are commanded, so status readers do not wait for a device. Where both
 * are needed, operation_mutex_ is taken first.
 */
#include "charging/charging_channel.h"

#include <atomic>
#include <chrono>
#include <cmath>

#include "base/log.h"
#include "base/saturate.h"
#include "charging/charge_strategies.h"
#include "charging/start_reason.h"
#include "services/util.h"

namespace {

// One toggle for every display record and one for every history notice, shared by the
// channels, so consecutive messages always differ.
std::atomic<uint16_t> g_display_toggle{0};
std::atomic<uint16_t> g_notice_toggle{0};

// fetch_xor returns the value before the change, so the second xor yields the stored one: 0
// becomes 1 and 1 is returned. The single atomic step keeps two channels from getting the same
// value for consecutive messages.
uint16_t flip(std::atomic<uint16_t>& t) { return static_cast<uint16_t>(t.fetch_xor(1) ^ 1); }

// High word first: 70000 gives out[0] = 1 and out[1] = 4464.
void split32(uint16_t out[2], uint32_t v) {
    out[0] = static_cast<uint16_t>(v >> 16);
    out[1] = static_cast<uint16_t>(v & 0xFFFF);
}

uint32_t scaled(float value, float factor) { return saturate_cast<uint32_t>(value * factor); }

// Drops the fraction, so an age of 10.9 s counts as 10. A test of age > 10 therefore first
// succeeds at 11 full seconds.
int64_t seconds_between(kclock::time_point from, kclock::time_point to) {
    return std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
}

// An invalid reading of a source that is not charging is logged at most this often.
constexpr std::chrono::seconds kInvalidLogPeriod{60};
// A switch-off that does not hold is retried at every time-out check (once a second); one
// attempt in this many is logged in full, the others only count.
constexpr uint32_t kRetryLogEvery = 60;

// The measured fields of a packet: flag, data source, where the value goes.
struct MeasuredField {
    uint32_t flag;
    // Index into source_time_, invalid_ and invalid_logged_, and the status shown when this source
    // fails.
    int source;
    float HardwareDataPacket::*in;
    float RealTimeData::*out;
};
// The rows must follow the source numbers, starting at 1: handleHardwareUpdate finds the field of
// a bad reading at index source - 1.
constexpr MeasuredField kMeasuredFields[] = {
    {HW_DATA_FLAG_VOLTAGE, DEV_STATUS_VOLCUR_BOARD_ERR, &HardwareDataPacket::voltage, &RealTimeData::voltage},
    {HW_DATA_FLAG_CURRENT, DEV_STATUS_MODULE_CUR_ERR, &HardwareDataPacket::current, &RealTimeData::current},
    {HW_DATA_FLAG_TEMPERATURE, DEV_STATUS_BOARD_TEMP_ERR, &HardwareDataPacket::temperature, &RealTimeData::temperature},
    {HW_DATA_FLAG_CAPACITY, DEV_STATUS_MODULE_CAP_ERR, &HardwareDataPacket::capacity, &RealTimeData::capacity},
};

// Takes the pending state, not the success, so callers pass the negated result.
const char* yes_no(bool pending) { return pending ? "未关闭" : "已关闭"; }

// The phases of a switch-off that has not held.
bool switching(ChannelPhase phase) { return phase == ChannelPhase::switching_off || phase == ChannelPhase::stopping; }

}  // namespace

// Folds the internal phases into the states that the outside sees. Both retrying phases show as a
// fault, and start() relies on this to refuse them.
ChannelState shown_state(ChannelPhase phase) {
    switch (phase) {
        case ChannelPhase::idle:
            return CHANNEL_IDLE;
        case ChannelPhase::charging:
            return CHANNEL_CHARGING;
        case ChannelPhase::paused:
            return CHANNEL_PAUSED;
        case ChannelPhase::stopped:
            return CHANNEL_STOPPED;
        case ChannelPhase::fault:
        case ChannelPhase::switching_off:
        case ChannelPhase::stopping:
            return CHANNEL_FAULT;
        default:
            klog::error("未知的通道阶段:%d", static_cast<int>(phase));
            return CHANNEL_FAULT;
    }
}

// Turns the cached readings into the fixed-point words of a display record. The toggle stays 0
// here; sendDisplayData sets it just before posting.
multi_charger_main_data build_display_record(const DisplayCacheData& c, int channel, const TemplateParameters& p,
                                             int state, int over_code, uint8_t alert, uint8_t dev_status,
                                             int uptime_hour, int uptime_min) {
    multi_charger_main_data r{};
    // Current, voltage and capacity are sent in hundredths over two words, the temperature in
    // tenths in one: 12.5 A becomes 1250 and 25.5 degrees becomes 255.
    split32(r.current, scaled(c.current, 100.0f));
    r.temperature = static_cast<uint16_t>(scaled(c.temperature, 10.0f));
    r.uptime_hour = static_cast<uint16_t>(uptime_hour);
    r.uptime_min = static_cast<uint16_t>(uptime_min);
    split32(r.voltage, scaled(c.voltage, 100.0f));
    split32(r.capacity, scaled(c.capacity, 100.0f));
    // 3725 s is shown as 1 h, 2 min, 5 s.
    r.run_hour = static_cast<uint16_t>(c.elapsed / 3600);
    r.run_min = static_cast<uint16_t>((c.elapsed / 60) % 60);
    r.run_sec = static_cast<uint16_t>(c.elapsed % 60);
    // In units of 10 W: 20000 W is sent as 2000.
    r.power = static_cast<uint16_t>(saturate_cast<uint32_t>(static_cast<double>(c.power) / 10.0));
    // Channels count from 0 inside the program and from 1 on the display.
    r.channel = static_cast<uint16_t>(channel + 1);
    r.template_no = static_cast<uint16_t>(p.template_no);
    r.mode = static_cast<uint16_t>(p.chg_mode);
    r.state = static_cast<uint16_t>(state);
    r.over_code = static_cast<uint16_t>(over_code);
    r.alert = alert;
    r.dev_status = dev_status;
    return r;
}

ChargingChannel::ChargingChannel(int channel, ChargingPorts ports)
    : channel_(channel), ports_(ports), last_packet_(kclock::steady_now()) {}

// Prefers the strategy's own stop and falls back to the driver when there is no strategy. True
// means nothing is left to retry, which includes a channel without a driver; the raw result still
// reaches code, which may be null.
bool ChargingChannel::modules_off(const std::shared_ptr<IChargeStrategy>& strategy, int* code) {
    ChargerBase* driver = ports_.driver;
    int result = 0;
    if (strategy)
        result = strategy->stop();
    else if (driver)
        result = driver->charge_finish();
    if (code) *code = result;
    return result == 0 || !driver;
}

// A channel without a relay port reports failure, the same as a relay that refused.
bool ChargingChannel::relay_open() { return ports_.relay && ports_.relay->switch_channel(channel_, false); }

// Phase changes go through here so that the alert, the end code, the fault cause and the
// unconfirmed parts stay in step with the phase. The caller holds mutex_. Only idle and charging
// clear the code and the cause, so a cause set for a fault survives a move into a retrying phase.
// An unknown target changes nothing.
void ChargingChannel::enter(ChannelPhase next, SwitchOff unconfirmed) {
    const ChannelPhase was = phase_;
    switch (next) {
        case ChannelPhase::idle:
        case ChannelPhase::charging:
            over_code_ = RUN_OVER_NONE;
            fault_cause_ = FaultCause::None;
            break;
        case ChannelPhase::paused:
            break;
        case ChannelPhase::stopped:
            alert_ = 1;
            break;
        case ChannelPhase::fault:
            if (!switching(was)) alert_ = 1;  // a switch-off that held on a retry raised it already
            break;
        case ChannelPhase::switching_off:
        case ChannelPhase::stopping:
            alert_ = 1;
            break;
        default:
            klog::error("通道%d 未知的目标阶段:%d", channel_, static_cast<int>(next));
            return;
    }
    phase_ = next;
    // Outside the two retrying phases no part is marked as unconfirmed, whatever the caller
    // passed.
    unconfirmed_ = switching(next) ? unconfirmed : SwitchOff{};
}

// Records the outcome of a switch-off; the caller holds mutex_. When both parts held, a phase that
// was not being retried stays as the caller left it. Otherwise only the failed part is marked:
// modules off but relay stuck gives {false, true}, and the retry then commands the relay alone.
// retried_as decides whether the retry also has to close the run, which only the stopping phase
// does.
void ChargingChannel::note_switch_off(bool modules_ok, bool relay_ok, ChannelPhase retried_as) {
    retries_ = 0;
    if (modules_ok && relay_ok) {
        if (switching(phase_)) enter(ChannelPhase::fault);  // the one that was retried held now
        return;
    }
    enter(retried_as, SwitchOff{!modules_ok, !relay_ok});
    klog::error("通道%d 关闭失败, 模块:%s 继电器:%s, 每秒重试", channel_, yes_no(!modules_ok), yes_no(!relay_ok));
}

// Works on copies and is called without mutex_, since the record calls need none of the channel's
// fields. Callers clear work_id_ under the lock when they take the id, so one run is not closed
// twice. The last sample is saved before the record is closed.
void ChargingChannel::close_run(uint32_t work_id, const RealTimeData& data, uint8_t template_no, uint8_t stop_code) {
    if (work_id == kNoWorkId || !ports_.records) return;  // closed already: its stop reason stays
    ports_.records->save(work_id, data);
    ports_.records->close(work_id, static_cast<uint8_t>(channel_), template_no, stop_code, data.capacity);
}

void ChargingChannel::setTemplateConfig(TemplateParameters p) {
    std::lock_guard<std::mutex> operation(operation_mutex_);
    // Built before mutex_ is taken, then swapped in together with params_, so that a reader finds
    // the strategy and the parameters it was made from side by side.
    auto strategy = make_strategy(channel_, p, ports_.driver);
    std::lock_guard<std::mutex> lock(mutex_);
    params_ = p;
    strategy_ = std::move(strategy);
}

// Changes the template number and the limits without building a new strategy, so a running charge
// goes on. first_tripped sees the new limits with the next sample it checks; the set current, the
// mode and the group limits stay as setTemplateConfig left them.
void ChargingChannel::updateTemplateConfig(TemplateParameters p) {
    std::lock_guard<std::mutex> operation(operation_mutex_);
    std::lock_guard<std::mutex> lock(mutex_);
    params_.template_no = p.template_no;
    params_.chg_time = p.chg_time;
    params_.chg_cap = p.chg_cap;
    params_.protect_temp = p.protect_temp;
}

void ChargingChannel::setDisplayConfig(DisplayParameter d) {
    // Takes no operation_mutex_, so a page change does not wait for a slow device command.
    std::lock_guard<std::mutex> lock(mutex_);
    display_ = d;
}

// Compares the configuration with the latest readings and returns the code of the first rule that
// is broken. The caller holds mutex_.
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
    // Limits are inclusive: with a group maximum of 100 A, a setting of 100 A passes and 100.5 A
    // is refused. The voltage and temperature tests below work the same way.
    if (p.chg_cur > static_cast<float>(p.group_max_cur)) {
        klog::warn("通道%d 设置电流：%.2fA高于组最大电流:%dA", channel_, p.chg_cur, p.group_max_cur);
        return E_START_CURRENT_ABOVE_MAX;
    }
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

// Checks everything under mutex_, then closes the relay, starts the strategy, opens the run record
// and only then enters the charging phase. A step that fails thus leaves no run record behind.
// Both idle and stopped channels may start.
int ChargingChannel::start() {
    std::lock_guard<std::mutex> operation(operation_mutex_);
    std::shared_ptr<IChargeStrategy> strategy;
    float temperature = 0.0f;
    TemplateParameters p;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Covers the retrying phases too. The way out of a fault is stop(), whose successful
        // switch-off leads to idle.
        if (shown_state(phase_) == CHANNEL_FAULT) {
            klog::info("通道%d已在故障模式，无法启动充电", channel_);
            return E_START_FAULT;
        }
        if (phase_ == ChannelPhase::charging || phase_ == ChannelPhase::paused) {
            // A second start would open a second run record for the same charge.
            klog::warn("通道%d已在充电中，无法重复启动充电", channel_);
            return E_START_FAULT;
        }
        // Ready is set by checkTimeout alone, once every source is fresh and its last reading was
        // finite, so a new channel cannot start before that check has passed.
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
        // The shared pointer keeps the strategy alive while it is used without mutex_.
        strategy = strategy_;
        temperature = data_.temperature;
        p = params_;
    }
    // No module is switched on behind a relay that did not close.
    if (!(ports_.relay && ports_.relay->switch_channel(channel_, true))) {
        klog::warn("通道%d 继电器闭合失败，无法启动充电,错误代码:%d", channel_, E_START_MODULE_BIT_OPEN_FAILED);
        return E_START_MODULE_BIT_OPEN_FAILED;
    }
    int code = strategy->start(temperature);
    if (code != 0) {
        klog::warn("通道%d启动充电失败,错误代码:%d", channel_, code);
        // Leave the channel as an idle channel must be: modules off, relay open.
        int stopped = 0;
        const bool modules_ok = modules_off(strategy, &stopped);
        klog::info("通道%d 启动失败后关闭模块,返回码:%d", channel_, stopped);
        const bool relay_ok = relay_open();
        std::lock_guard<std::mutex> lock(mutex_);
        // If both parts held, the phase stays what it was before the attempt; if not, the retry
        // takes over. The caller gets the strategy's code in either case.
        note_switch_off(modules_ok, relay_ok);
        return code;
    }
    // Without a records port the charge still runs, but under kNoWorkId, and then nothing is saved
    // or closed for it.
    const uint32_t work_id =
        ports_.records ? ports_.records->open(static_cast<uint8_t>(channel_), static_cast<uint8_t>(p.template_no),
                                              static_cast<uint16_t>(saturate_cast<uint32_t>(p.chg_cur)))
                       : kNoWorkId;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Also wipes the end code and the fault cause that the previous run left.
        enter(ChannelPhase::charging);
        // The settling time and the elapsed time count from here. These use the steady clock, so
        // setting the system time does not shift them.
        start_time_ = last_packet_ = kclock::steady_now();
        // The first periodic save is due one save_interval after the start, not with the first
        // packet.
        last_save_ = static_cast<int64_t>(kclock::wall_now());
        work_id_ = work_id;
    }
    klog::info("[通道%d] 启动充电成功", channel_);
    return E_START_SUCCESS;
}

// Works only from the charging phase. The relay stays closed and work_id_ is kept, so resume()
// carries on the same run. If the strategy refuses, the phase remains charging.
int ChargingChannel::pause() {
    std::lock_guard<std::mutex> operation(operation_mutex_);
    std::shared_ptr<IChargeStrategy> strategy;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (phase_ != ChannelPhase::charging) {
            klog::warn("通道%d已在非充电状态，无法暂停充电", channel_);
            return E_START_FAULT;
        }
        strategy = strategy_;
    }
    int code = strategy ? strategy->pause() : 0;
    if (code != 0) {
        klog::warn("通道%d暂停充电失败,错误代码:%d", channel_, code);
        return code;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        enter(ChannelPhase::paused);
    }
    klog::info("[通道%d] 暂停充电成功", channel_);
    return E_START_SUCCESS;
}

// start_time_ is not touched, so the elapsed time includes the pause: paused at 600 s and resumed
// at 900 s, the next packet counts from 900 s on.
int ChargingChannel::resume() {
    std::lock_guard<std::mutex> operation(operation_mutex_);
    std::shared_ptr<IChargeStrategy> strategy;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (phase_ != ChannelPhase::paused) {
            klog::warn("通道%d未在暂停状态，无法恢复充电", channel_);
            return E_START_FAULT;
        }
        strategy = strategy_;
    }
    int code = strategy ? strategy->resume() : 0;
    if (code != 0) {
        klog::warn("通道%d恢复充电失败,错误代码:%d", channel_, code);
        return code;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        enter(ChannelPhase::charging);
    }
    klog::info("[通道%d] 恢复充电成功", channel_);
    return E_START_SUCCESS;
}

// Accepted in every phase. On an ended run it only acknowledges; otherwise it commands modules and
// relay off, even on an idle or faulty channel, and reaches idle only when both confirm.
int ChargingChannel::stop() {
    std::lock_guard<std::mutex> operation(operation_mutex_);
    std::shared_ptr<IChargeStrategy> strategy;
    RealTimeData data;
    uint32_t work_id = kNoWorkId;
    uint8_t template_no;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (phase_ == ChannelPhase::stopped) {
            // The run has ended and its switch-off held (one that did not is a fault).
            klog::info("通道%d已在停止状态，无需手动停止", channel_);
            enter(ChannelPhase::idle);
            klog::info("[通道%d] 手动停止充电成功", channel_);
            return E_START_SUCCESS;
        }
        strategy = strategy_;
    }
    // From here to the next lock mutex_ is free, while operation_mutex_ still keeps packets and
    // time-out checks from changing the phase.
    int code = 0;
    // Both parts are commanded even if the first fails, so a module that refuses does not keep the
    // relay closed.
    const bool modules_ok = modules_off(strategy, &code);
    const bool relay_ok = relay_open();
    const bool off = modules_ok && relay_ok;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (off) {
            enter(ChannelPhase::idle);
            work_id = work_id_;
            work_id_ = kNoWorkId;
        } else {
            // The run ends once the channel is off: a switch-off still retried closes it
            // when it holds.
            note_switch_off(modules_ok, relay_ok,
                            work_id_ != kNoWorkId ? ChannelPhase::stopping : ChannelPhase::switching_off);
        }
        data = data_;
        template_no = static_cast<uint8_t>(params_.template_no);
    }
    // Stop code 0 marks an end by the operator; retry_switch_off uses the same code when it
    // completes such a stop later.
    if (off) close_run(work_id, data, template_no, 0);
    if (!off) {
        // The modules' own error is returned if they failed. When only the relay failed, code may
        // be 0, which would read as success, so it is replaced.
        if (modules_ok || code == 0) code = E_START_MODULE_BIT_CLOSE_FAILED;
        klog::warn("通道%d手动停止充电失败,错误代码:%d", channel_, code);
        return code;
    }
    klog::info("[通道%d] 手动停止充电成功", channel_);
    return E_START_SUCCESS;
}

// A copy taken under one lock, so state, readings and parameters belong to the same moment.
ChannelStatus ChargingChannel::getStatus() const {
    std::lock_guard<std::mutex> lock(mutex_);
    ChannelStatus s;
    s.channel = channel_;
    s.state = shown_state(phase_);
    s.data = data_;
    s.params = params_;
    s.strategy_name = strategy_ ? strategy_->getName() : "未配置";
    return s;
}

// Gives the folded state; phase() tells a plain fault from a switch-off that is still being
// retried.
int ChargingChannel::getState() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return shown_state(phase_);
}

ChannelPhase ChargingChannel::phase() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return phase_;
}

// Only the alert goes down: phase, fault cause and any retry go on. sendDisplayData then sends no
// more records unless the page is shown.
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

bool ChargingChannel::switchOffPending() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return switching(phase_);
}

// The cause stays readable until the channel goes idle or charges again. The two flags are set
// only while a switch-off is being retried.
ChannelFault ChargingChannel::fault() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ChannelFault{fault_cause_, fault_source_, unconfirmed_.modules, unconfirmed_.relay};
}

// The caller holds mutex_. Called only while idle or charging, so in the other phases the display
// keeps the last values from before.
void ChargingChannel::updateDisplayData() {
    cache_.voltage = data_.voltage;
    cache_.current = data_.current;
    cache_.capacity = data_.capacity;
    cache_.temperature = data_.temperature;
    cache_.elapsed = data_.elapsed;
    cache_.power = data_.voltage * data_.current;
}

// The limit holds for each source separately, and an empty time means never logged. After a line
// at 0 s, one at 30 s is dropped and one at 60 s is written; dropped ones do not extend the wait.
void ChargingChannel::note_invalid(int source, float value, kclock::time_point now) {
    if (invalid_logged_[source] != kclock::time_point{} && now - invalid_logged_[source] < kInvalidLogPeriod) return;
    invalid_logged_[source] = now;
    klog::warn("通道%d %s 读数无效:%f, 已忽略", channel_, device_status_text[source], value);
}

// Capped at the size of modules_, which callers index with the result; 0 without a driver.
int ChargingChannel::watched_modules() const {
    ChargerBase* driver = ports_.driver;
    return driver ? std::min<int>(driver->module_count(), kModulesPerChannel) : 0;
}

// A module that never reported has an empty time and is not fresh. An age equal to the time-out
// still counts as fresh.
bool ChargingChannel::module_fresh(int module, kclock::time_point now) const {
    const ModuleReading& m = modules_[module];
    return m.time != kclock::time_point{} &&
           seconds_between(m.time, now) <= params_.data_timeout[DEV_STATUS_MODULE_CUR_ERR];
}

// Rebuilds the channel's current and capacity from the modules instead of adding to them, so it
// can be called at any time with mutex_ held.
void ChargingChannel::sum_modules(kclock::time_point now) {
    const int watched = watched_modules();
    float current = 0.0f, capacity = 0.0f;
    for (int m = 0; m < kModulesPerChannel; ++m) {
        // Stale modules drop out of the sum: three modules at 20 A with one past its time-out give
        // 40 A. With no known module count, every fresh module is included.
        if (!module_fresh(m, now) || (watched > 0 && m >= watched)) continue;
        current += modules_[m].current;
        capacity += modules_[m].capacity;
    }
    data_.current = current;
    data_.capacity = capacity;
    // The module sources are as old as the oldest module, so one module that falls silent
    // ages them while the others report; a module that never reported keeps them stale.
    kclock::time_point oldest = now;
    for (int m = 0; m < watched; ++m) oldest = std::min(oldest, modules_[m].time);
    source_time_[DEV_STATUS_MODULE_CUR_ERR] = source_time_[DEV_STATUS_MODULE_CAP_ERR] = oldest;
    // Cleared and rebuilt from the latest frame of each module, so a good frame from one does not
    // hide a bad value from another.
    invalid_[DEV_STATUS_MODULE_CUR_ERR] = invalid_[DEV_STATUS_MODULE_CAP_ERR] = false;
    for (const ModuleReading& r : modules_)
        if (r.invalid >= 0) invalid_[r.invalid] = true;
}

// Takes over a frame of a single module and returns the source of its bad value, or -1. If both
// values are bad, the current is reported.
int ChargingChannel::merge_module(const HardwareDataPacket& packet, kclock::time_point now) {
    // Tells checkTimeout that the totals come from single modules and have to be summed again as
    // these age.
    module_packets_ = true;
    ModuleReading& m = modules_[packet.module];
    m.invalid = -1;
    if (packet.has(HW_DATA_FLAG_CURRENT) && !std::isfinite(packet.current))
        m.invalid = DEV_STATUS_MODULE_CUR_ERR;
    else if (packet.has(HW_DATA_FLAG_CAPACITY) && !std::isfinite(packet.capacity))
        m.invalid = DEV_STATUS_MODULE_CAP_ERR;
    // A frame with a value that is not finite says nothing of the module: it keeps neither
    // its readings nor its freshness.
    if (m.invalid < 0) {
        if (packet.has(HW_DATA_FLAG_CURRENT)) m.current = packet.current;
        if (packet.has(HW_DATA_FLAG_CAPACITY)) m.capacity = packet.capacity;
        m.time = now;
    }
    // Needed after a bad frame too, since it carries the module's invalid mark into invalid_. The
    // module's earlier values still count until they time out.
    sum_modules(now);
    return m.invalid;
}

// Stores a packet's fields and returns the first source with a value that is not finite, or -1.
// The good fields of such a packet are still stored. The caller holds mutex_.
int ChargingChannel::merge(const HardwareDataPacket& packet, kclock::time_point now) {
    last_packet_ = now;
    // Any packet refreshes this source, even one without fields or with a bad value.
    source_time_[DEV_STATUS_WAIT_DATA] = now;
    if (packet.has(HW_DATA_FLAG_MODULE) && packet.module >= 0 && packet.module < kModulesPerChannel)
        return merge_module(packet, now);
    int invalid = -1;
    for (const MeasuredField& f : kMeasuredFields) {
        if (!packet.has(f.flag)) continue;
        const float value = packet.*f.in;
        // A value that is not finite says nothing about the battery: it is never stored,
        // and it does not keep its source fresh.
        if (!std::isfinite(value)) {
            invalid_[f.source] = true;
            if (invalid < 0) invalid = f.source;
            continue;
        }
        invalid_[f.source] = false;
        data_.*f.out = value;
        source_time_[f.source] = now;
    }
    if (packet.has(HW_DATA_FLAG_RELAY)) {
        data_.relay = packet.relay;
        source_time_[DEV_STATUS_RELAY_ERR] = now;
    }
    if (packet.flags == 0) klog::warn("通道%d 未更新任何字段", channel_);
    return invalid;
}

// Takes one packet through merging, protections, strategy and periodic save. How the charge ends
// is decided under mutex_ but carried out after its release, because finish_run takes that lock
// itself; operation_mutex_, held throughout, keeps the decision valid.
void ChargingChannel::handleHardwareUpdate(const HardwareDataPacket& packet) {
    std::lock_guard<std::mutex> operation(operation_mutex_);
    Ending ending = Ending::None;
    int invalid = -1;
    std::shared_ptr<IChargeStrategy> strategy;
    RealTimeData sample;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const kclock::time_point now = kclock::steady_now();
        invalid = merge(packet, now);
        const bool running = phase_ == ChannelPhase::charging || phase_ == ChannelPhase::paused;
        // One bad reading ends a running or paused charge at once, without waiting for a time-out.
        // In other phases it is only logged.
        if (invalid >= 0 && running) {
            ending = Ending::DataFault;
            invalid_logged_[invalid] = now;  // the fault's own line is the first
        } else {
            if (invalid >= 0) note_invalid(invalid, packet.*kMeasuredFields[invalid - 1].in, now);
            if (phase_ == ChannelPhase::idle) {
                updateDisplayData();
                return;
            }
            // Paused, stopped and faulty channels have merged the readings above, but run no
            // protection or strategy and save nothing.
            if (phase_ != ChannelPhase::charging) return;

            updateDisplayData();
            data_.elapsed = static_cast<uint32_t>(std::max<int64_t>(0, seconds_between(start_time_, last_packet_)));
            // Until kSettleSeconds have passed since the start, neither the protections nor the
            // strategy see the readings; only the data checks above can end the charge.
            if (data_.elapsed >= kSettleSeconds) {
                // Checked before the strategy, so a sample that breaks a limit ends the charge and
                // is not processed further.
                if (const Protection* tripped = first_tripped(channel_, data_, params_)) {
                    alert_ = 1;
                    over_code_ = tripped->over_code;
                    ending = Ending::Limit;
                } else {
                    strategy = strategy_;
                    sample = data_;
                }
            } else {
                klog::debug("通道%d 冷却时长 %d 秒,总共需要 %d 秒稳定", channel_, data_.elapsed, kSettleSeconds);
            }
        }
    }
    if (ending != Ending::None) {
        finish_run(ending, invalid);
        return;
    }

    if (strategy) {
        // Runs on copies without mutex_, as the strategy may command the modules.
        const StrategyState result = strategy->process(sample);
        std::lock_guard<std::mutex> lock(mutex_);
        last_result_ = result;
        if (result == STRATEGY_COMPLETE)
            ending = Ending::Complete;
        else if (result == STRATEGY_FAULT)
            ending = Ending::StrategyFault;
    }
    if (ending != Ending::None) {
        finish_run(ending, -1);
        // A strategy fault goes on from here, but finish_run has cleared work_id_, so the test
        // below ends the call.
        if (ending == Ending::Complete) return;  // the closed run takes no further sample
    }

    // The save interval, also during the settling.
    uint32_t work_id;
    bool shown;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        work_id = work_id_;
        const int64_t now = static_cast<int64_t>(kclock::wall_now());
        // If the wall clock was set back, the negative difference becomes a huge unsigned number:
        // from 1000 to 990 the save happens at once, and the interval restarts from the new time.
        if (work_id == kNoWorkId || static_cast<uint64_t>(now - last_save_) < params_.save_interval) return;
        last_save_ = now;
        sample = data_;
        shown = display_.is_show == 1;
    }
    if (ports_.records) ports_.records->save(work_id, sample);
    if (shown && ports_.display) {
        multi_chg_curve_data notice{};
        notice.toggle = flip(g_notice_toggle);
        // Low word first, the reverse of split32: id 70000 gives 4464, then 1.
        notice.work_id[0] = static_cast<uint16_t>(work_id & 0xFFFF);
        notice.work_id[1] = static_cast<uint16_t>(work_id >> 16);
        ports_.display->post_notice(notice);
    }
}

// Ends a run for every reason but the operator's stop: sets the phase, switches the modules off,
// closes the record, opens the relay. The caller holds operation_mutex_ but not mutex_. source is
// the one that sent a bad reading, or -1 after a time-out.
void ChargingChannel::finish_run(Ending ending, int source) {
    std::shared_ptr<IChargeStrategy> strategy;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        strategy = strategy_;
        switch (ending) {
            case Ending::Limit:
                break;  // the alert is up; the phase follows the modules' switch-off
            case Ending::Complete:
                enter(ChannelPhase::stopped);
                // ConvertOverCode turns this into the stop code further down.
                over_code_ = RUN_OVER_CHARGE_COMPLETE;
                break;
            case Ending::StrategyFault:
                // The operator must be told and the battery left unpowered. The charge ends
                // here, so does its run: a device refused a step of it.
                enter(ChannelPhase::fault);
                fault_cause_ = FaultCause::StrategyFault;
                break;
            case Ending::DataFault:
                enter(ChannelPhase::fault);
                // After a time-out checkTimeout has already put the silent source into
                // dev_status_, so the line below can copy it in both cases.
                if (source >= 0) dev_status_ = static_cast<uint8_t>(source);
                fault_cause_ = source >= 0 ? FaultCause::InvalidReading : FaultCause::DataTimeout;
                fault_source_ = dev_status_;
                break;
            default:
                klog::error("通道%d 未知的结束方式:%d", channel_, static_cast<int>(ending));
                return;
        }
    }

    // The modules first: a completed strategy has switched them off itself.
    bool modules_ok = true;
    int code = 0;
    // Skipped for a completed charge, so modules_ok stays true and only the relay can need a
    // retry.
    if (ending != Ending::Complete) modules_ok = modules_off(strategy, &code);
    if (ending == Ending::StrategyFault) klog::error("通道%d 充电策略故障, 关闭模块返回码:%d", channel_, code);

    RealTimeData data;
    uint32_t work_id = kNoWorkId;
    uint8_t template_no;
    uint8_t stop_code = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // over_code_ was set when the limit tripped and survives either phase, so the stop code
        // below still names the limit.
        if (ending == Ending::Limit) enter(code == 0 ? ChannelPhase::stopped : ChannelPhase::fault);
        data = data_;
        template_no = static_cast<uint8_t>(params_.template_no);
        work_id = work_id_;
        // From here on the run counts as closed, and a later stop() finds no id to close again.
        // Unlike a stop by the operator, the record does not wait for the switch-off to hold.
        work_id_ = kNoWorkId;
        stop_code = ending == Ending::DataFault || ending == Ending::StrategyFault
                        ? kStopCodeDeviceFault
                        : static_cast<uint8_t>(ConvertOverCode(over_code_));
    }
    close_run(work_id, data, template_no, stop_code);
    if (ending == Ending::Limit || ending == Ending::Complete)
        klog::info("通道%d 充电完成，终止代码 %d", channel_, stop_code);

    // Opened even when the modules refused to switch off.
    const bool relay_ok = relay_open();
    uint8_t status;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A failed part moves the phase on to a retrying one; the fault cause set above is kept.
        note_switch_off(modules_ok, relay_ok);
        status = dev_status_;
    }
    if (ending == Ending::DataFault) {
        if (source >= 0)
            klog::error("[通道%d] 读数无效停止充电,错误代码:%d，错误描述:%s", channel_, status,
                        device_status_text[status]);
        else
            klog::error("[通道%d] 因为通讯异常停止充电,错误代码:%d，错误描述:%s", channel_, status,
                        device_status_text[status]);
    }
}

// Repeats the unconfirmed parts of a switch-off, one attempt per call, until both hold. Called by
// checkTimeout with operation_mutex_ held; outside the two retrying phases it returns at once.
void ChargingChannel::retry_switch_off() {
    std::shared_ptr<IChargeStrategy> strategy;
    SwitchOff pending{};
    uint32_t attempt;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!switching(phase_)) return;
        strategy = strategy_;
        pending = unconfirmed_;
        attempt = ++retries_;
    }
    // True for attempts 1, 61, 121 and so on.
    const bool loud = attempt % kRetryLogEvery == 1;
    bool modules_ok = true, relay_ok = true;
    {
        // Lives to the end of the block, so it covers just the two device commands.
        klog::Silence quiet(!loud);
        if (pending.modules) modules_ok = modules_off(strategy);
        if (pending.relay) relay_ok = relay_open();
    }
    uint32_t work_id = kNoWorkId;
    RealTimeData data;
    uint8_t template_no = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!modules_ok || !relay_ok) {
            // Same phase, but narrowed to what still fails, so a part that has held is not
            // commanded again.
            enter(phase_, SwitchOff{!modules_ok, !relay_ok});
            if (loud)
                klog::error("通道%d 关闭仍未成功, 模块:%s 继电器:%s, 已重试%d次", channel_, yes_no(!modules_ok),
                            yes_no(!relay_ok), attempt);
            return;
        }
        klog::info("通道%d 模块已关闭, 继电器已断开, 停止重试 (第%d次)", channel_, attempt);
        // Read before enter() replaces the phase; only an operator's stop still has a run to
        // close, as other endings closed theirs beforehand.
        const bool stopping = phase_ == ChannelPhase::stopping;
        enter(ChannelPhase::fault);
        if (!stopping) return;
        // The operator's stop has now switched the channel off: its run ends.
        work_id = work_id_;
        work_id_ = kNoWorkId;
        data = data_;
        template_no = static_cast<uint8_t>(params_.template_no);
    }
    close_run(work_id, data, template_no, 0);
}

// Reports module current that lasts although no charge is running. The caller holds mutex_, and
// has to switch the channel off when this returns true.
bool ChargingChannel::current_while_idle(kclock::time_point now) {
    const bool idle = phase_ != ChannelPhase::charging && phase_ != ChannelPhase::paused;
    // A stale current reading does not count, as it says nothing about the present.
    const bool flowing =
        data_.current > kZeroCurrentAmps && seconds_between(source_time_[DEV_STATUS_MODULE_CUR_ERR], now) <=
                                                params_.data_timeout[DEV_STATUS_MODULE_CUR_ERR];
    // Any break starts the count again, and a switch-off already being retried is left to its own
    // retry.
    if (!idle || !flowing || switching(phase_)) {
        idle_current_since_ = kclock::time_point{};
        return false;
    }
    if (idle_current_since_ == kclock::time_point{}) idle_current_since_ = now;
    const int64_t lasted = seconds_between(idle_current_since_, now);
    // With a time-out of 10 s, a current first seen at 0 s is tolerated at 10 s and reported at 11
    // s.
    if (lasted <= params_.data_timeout[DEV_STATUS_MODULE_CUR_ERR]) return false;
    klog::error("通道%d 未在充电, 充电模块电流 %.2f A 已持续 %d 秒, 关闭模块并断开继电器", channel_, data_.current,
                static_cast<long long>(lasted));
    idle_current_since_ = kclock::time_point{};  // counted anew: commanded again if it lasts another time-out
    alert_ = 1;
    // The phase is not changed here; a channel whose switch-off holds at once stays in it, with
    // the alert and this cause set.
    fault_cause_ = FaultCause::CurrentWhileIdle;
    return true;
}

void ChargingChannel::switch_off_idle() {
    // No run is under way: the driver itself, not the strategy, switches the modules off.
    const bool modules_ok = modules_off(nullptr);
    const bool relay_ok = relay_open();
    std::lock_guard<std::mutex> lock(mutex_);
    note_switch_off(modules_ok, relay_ok);
}

// held, if given, runs once operation_mutex_ is taken, so whatever it lets loose cannot get an
// operation in before the switch-off. It must not itself call a method that takes this mutex,
// which is not recursive.
void ChargingChannel::switchOffAtStart(const std::function<void()>& held) {
    std::lock_guard<std::mutex> operation(operation_mutex_);
    if (held) held();
    klog::info("通道%d 启动时关闭模块并断开继电器", channel_);
    switch_off_idle();
}

// Ages the data sources, updates dev_status_ and then takes at most one action: end a charge
// without data, switch off a stray current, or retry a pending switch-off.
void ChargingChannel::checkTimeout() {
    std::lock_guard<std::mutex> operation(operation_mutex_);
    bool timed_out = false, stray = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const kclock::time_point now = kclock::steady_now();
        if (module_packets_) sum_modules(now);  // a module past its time-out is no longer summed
        const int64_t module_limit = params_.data_timeout[DEV_STATUS_MODULE_CUR_ERR];
        for (int m = 0; m < watched_modules(); ++m) {
            const int64_t age = seconds_between(modules_[m].time, now);
            // Warns only in the first seconds past the limit: with a limit of 10 s, at ages 11 to
            // 29. This keeps a module that stays silent from filling the log.
            if (module_packets_ && age > module_limit && age - module_limit < 20)
                klog::warn("通道:%d 充电模块%d 无更新 %d 秒", channel_, m + 1, static_cast<long long>(age));
        }
        bool all_fresh = true;
        // The loop does not stop at the first failure, so with several failed sources dev_status_
        // names the one with the highest number.
        for (int j = 0; j < kDataSourceCount; ++j) {
            const int64_t age = seconds_between(source_time_[j], now);
            const int64_t limit = params_.data_timeout[j];
            if (age > limit) {
                all_fresh = false;
                dev_status_ = static_cast<uint8_t>(j);
                if (age - limit < 20)
                    klog::warn("通道:%d %s 无更新 %d 秒", channel_, device_status_text[j], static_cast<long long>(age));
            } else if (invalid_[j]) {
                // Its latest reading was not finite: the source is not ready.
                all_fresh = false;
                dev_status_ = static_cast<uint8_t>(j);
            }
        }
        if (all_fresh) dev_status_ = DEV_STATUS_DATA_READY;
        // Only a charging channel is ended by old data; in other phases the status alone changes
        // and blocks the next start.
        timed_out = !all_fresh && phase_ == ChannelPhase::charging;
        stray = !timed_out && current_while_idle(now);
    }
    if (timed_out) {
        // -1 marks a time-out: finish_run takes the source from dev_status_, set in the loop
        // above.
        finish_run(Ending::DataFault, -1);
        return;
    }
    if (stray) {
        switch_off_idle();
        return;
    }
    retry_switch_off();
}

// Copies what the record needs under mutex_ and builds and posts it after the release.
void ChargingChannel::sendDisplayData() {
    DisplayCacheData cache;
    TemplateParameters p;
    int state, over_code;
    uint8_t alert, dev_status;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // An alert sends records even when another page is shown, until clearAlert() takes it
        // down.
        const bool wanted = (display_.page_id == PAGE_67_MULTI_CHARGER && display_.is_show == 1) || alert_ == 1;
        if (!wanted) return;
        cache = cache_;
        p = params_;
        state = shown_state(phase_);
        over_code = over_code_;
        alert = alert_;
        dev_status = dev_status_;
    }
    int hours = 0, minutes = 0;
    util_get_system_uptime(&hours, &minutes);
    multi_charger_main_data r =
        build_display_record(cache, channel_, p, state, over_code, alert, dev_status, hours, minutes);
    r.toggle = flip(g_display_toggle);
    if (ports_.display) ports_.display->post_record(r);
}
