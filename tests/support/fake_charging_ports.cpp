#include "support/fake_charging_ports.h"

#include <cstdio>

uint32_t FakeRunRecords::open(uint8_t channel, uint8_t template_no, uint16_t current) {
    std::lock_guard<std::mutex> lock(mutex_);
    opened_.push_back(Opened{channel, template_no, current});
    // Ids are handed out in sequence and are not kept in Opened; the position in opened() tells
    // which run is which.
    return next_++;
}

void FakeRunRecords::save(uint32_t work_id, const RealTimeData& data) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Both lists grow under one lock, so entry i of saved() belongs to entry i of samples().
    saved_.push_back(work_id);
    samples_.push_back(data);
}

void FakeRunRecords::close(uint32_t work_id, uint8_t channel, uint8_t template_no, uint8_t stop_code, float capacity) {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_.push_back(Closed{work_id, channel, template_no, stop_code, capacity});
}

std::vector<FakeRunRecords::Opened> FakeRunRecords::opened() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return opened_;
}

std::vector<uint32_t> FakeRunRecords::saved() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return saved_;
}

std::vector<RealTimeData> FakeRunRecords::samples() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return samples_;
}

std::vector<FakeRunRecords::Closed> FakeRunRecords::closed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
}

bool FakeRelay::switch_channel(int channel, bool on) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Noted before the wait, so a test can see the call while it is still held.
    calls_.push_back((on ? "on " : "off ") + std::to_string(channel));
    ++busy_;
    // Waiting releases the mutex, which lets hold(), refuse() and busy() run meanwhile. Because
    // refused_ is read only afterwards, a refusal set during the hold applies to the waiting call.
    released_.wait(lock, [this] { return !held_; });
    --busy_;
    return !refused_;
}

void FakeRelay::hold(bool held) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = held;
    }
    // Wakes every waiting caller; after hold(true) they find held_ still set and go on waiting.
    released_.notify_all();
}

int FakeRelay::busy() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return busy_;
}

void FakeRelay::refuse(bool refused) {
    std::lock_guard<std::mutex> lock(mutex_);
    refused_ = refused;
}

std::vector<std::string> FakeRelay::calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

void FakeDisplay::post_record(const multi_charger_main_data& record) {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.push_back(record);
}

void FakeDisplay::post_notice(const multi_chg_curve_data& notice) {
    std::lock_guard<std::mutex> lock(mutex_);
    notices_.push_back(notice);
}

size_t FakeDisplay::records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_.size();
}

size_t FakeDisplay::notices() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return notices_.size();
}

std::vector<multi_charger_main_data> FakeDisplay::posted_records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
}

std::vector<multi_chg_curve_data> FakeDisplay::posted_notices() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return notices_;
}

// Succeeds without being noted, so commands() does not show it.
int FakeModules::charge_init(uint32_t*, uint8_t, float, std::shared_ptr<QTXDeviceIoControl>, DVNS_G_Data_t*) {
    return 0;
}

namespace {
std::string with_setpoints(const char* name, float a, float b) {
    char text[64];
    // One decimal is kept, so tests compare rounded text: 50 and 57.6 with "eq" give "eq
    // 50.0/57.6".
    std::snprintf(text, sizeof text, "%s %.1f/%.1f", name, a, b);
    return text;
}
}  // namespace

int FakeModules::charge_start_eq(float current, float voltage) { return note(with_setpoints("eq", current, voltage)); }
int FakeModules::charge_start_fl(float current, float voltage) { return note(with_setpoints("fl", current, voltage)); }
int FakeModules::charge_start_dc(float current, float voltage) { return note(with_setpoints("dc", current, voltage)); }
// Voltage comes first here, unlike the start commands: 56.4 V at 50 A is noted as "set 56.4/50.0".
int FakeModules::charge_set_voltage(float voltage, float current) {
    return note(with_setpoints("set", voltage, current));
}
int FakeModules::charge_finish() { return note("finish"); }

int FakeModules::note(const std::string& command) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A refused command is noted too, so commands() shows attempts, not successes.
    commands_.push_back(command);
    // Matches the start of the text: "eq" refuses every equalize start whatever its setpoints, and
    // an empty prefix refuses everything.
    for (const auto& prefix : refused_)
        if (command.rfind(prefix, 0) == 0) return -1;
    return 0;
}

// Replaces the earlier prefixes; an empty list accepts all commands again.
void FakeModules::refuse(std::vector<std::string> prefixes) {
    std::lock_guard<std::mutex> lock(mutex_);
    refused_ = std::move(prefixes);
}

std::vector<std::string> FakeModules::commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
}
