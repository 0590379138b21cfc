/*
 * Records calls made on the device interface and decides what they return. SendCommand, LockDevice
 * and ReportEvent build an entry and pass it to record(), which appends it under the mutex, wakes
 * wait_until and hands back a matching fault. Without a fault, locks and events return 0, while a
 * command takes its scripted value, then the handler's, then the default. QueryDevice and
 * ResetDevice just return -1 and leave no entry.
 */
#include "journal_io.h"

#include <cstdio>
#include <memory>
#include <stdexcept>

std::string to_hex(const std::string& bytes) {
    std::string out;
    char buf[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Without the cast a negative char would be sign-extended: 0x9C would print as FFFFFF9C,
        // cut to "FFF" by the buffer.
        std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned char>(bytes[i]));
        if (i) out += ' ';
        out += buf;
    }
    return out;
}

std::string JournalEntry::str() const {
    switch (kind) {
        case Send:
            return "send " + std::to_string(data_id) + " " + std::to_string(code) + " [" + to_hex(payload) + "] " +
                   std::to_string(option);
        case Lock:
            return "lock " + std::to_string(data_id) + " " + std::to_string(flag);
        case Event:
            return "event " + std::to_string(data_id) + " " + title + " | " + text;
    }
    return "?";
}

std::shared_ptr<JournalIo> make_journal_io() { return std::make_shared<JournalIo>(); }

std::optional<HostFault> JournalIo::record(JournalEntry e) {
    std::optional<HostFault> met;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A lock is matched by its flag, a command by its code; for an event the test below
        // ignores the fault's code.
        const int code = e.kind == JournalEntry::Lock ? e.flag : e.code;
        for (auto f = faults_.begin(); f != faults_.end(); ++f) {
            if (f->kind != e.kind || (f->data_id != HostFault::kAnyId && f->data_id != e.data_id) ||
                (f->code != -1 && e.kind != JournalEntry::Event && f->code != code))
                continue;
            // Copied before the erase, which invalidates f; the break then ends the loop before f
            // is used again.
            met = *f;
            // times 2 goes to 1, then 0, and the fault is gone after two calls; -1 is not counted
            // down.
            if (f->times > 0 && --f->times == 0) faults_.erase(f);
            break;
        }
        journal_.push_back(std::move(e));
    }
    changed_.notify_all();
    return met;
}

int JournalIo::fail(const HostFault& fault, const JournalEntry& e) {
    if (fault.throws) throw std::runtime_error("host fault on " + e.str());
    return fault.result;
}

void JournalIo::add_fault(const HostFault& fault) {
    // A stored 0 would fail the "times > 0" test in record() and so act without limit.
    if (fault.times == 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.push_back(fault);
}

void JournalIo::clear_faults() {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.clear();
}

int JournalIo::SendCommand(unsigned int data_id, int code, std::string payload, int option) {
    JournalEntry e;
    e.kind = JournalEntry::Send;
    e.data_id = data_id;
    e.code = code;
    e.payload = std::move(payload);
    e.option = option;
    // record() takes a copy, so e stays whole for the fault text and the handler. A faulted call
    // uses up no scripted value.
    if (auto fault = record(e)) return fail(*fault, e);

    std::optional<int> scripted;
    std::function<std::optional<int>(const JournalEntry&)> handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The exact code goes before kAnyCode, and for each a sequence goes before a constant.
        // With script {1, 2} and constant 9 on one key, the calls give 1, 2, 9, 9.
        for (int c : {code, kAnyCode}) {
            auto key = std::make_pair(static_cast<uint32_t>(data_id), c);
            auto seq = sequences_.find(key);
            if (seq != sequences_.end() && !seq->second.empty()) {
                scripted = seq->second.front();
                seq->second.pop_front();
                break;
            }
            auto k = constants_.find(key);
            if (k != constants_.end()) {
                scripted = k->second;
                break;
            }
        }
        // Copied so that it runs without the mutex and may itself call this object.
        handler = handler_;
    }
    std::optional<int> handled;
    // Runs even when a scripted value is set, so its side effects still happen; only its result is
    // then dropped.
    if (handler) handled = handler(e);
    if (scripted) return *scripted;
    if (handled) return *handled;
    std::lock_guard<std::mutex> lock(mutex_);
    return default_result_;
}

int JournalIo::QueryDevice(unsigned int, std::string&) { return -1; }

int JournalIo::ResetDevice(unsigned int) { return -1; }

int JournalIo::LockDevice(unsigned int data_id, int flag) {
    JournalEntry e;
    e.kind = JournalEntry::Lock;
    e.data_id = data_id;
    e.flag = flag;
    if (auto fault = record(e)) return fail(*fault, e);
    return 0;
}

int JournalIo::ReportEvent(unsigned int data_id, const std::string& title, const std::string& text) {
    JournalEntry e;
    e.kind = JournalEntry::Event;
    e.data_id = data_id;
    e.title = title;
    e.text = text;
    if (auto fault = record(e)) return fail(*fault, e);
    return 0;
}

void JournalIo::script(uint32_t data_id, int code, std::vector<int> results) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& seq = sequences_[{data_id, code}];
    // Replaces what was left of an earlier script; an empty list removes it and leaves constants
    // in place.
    seq.assign(results.begin(), results.end());
}

void JournalIo::constant(uint32_t data_id, int code, int result) {
    std::lock_guard<std::mutex> lock(mutex_);
    constants_[{data_id, code}] = result;
}

void JournalIo::set_default_result(int result) {
    std::lock_guard<std::mutex> lock(mutex_);
    default_result_ = result;
}

void JournalIo::set_handler(std::function<std::optional<int>(const JournalEntry&)> handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = std::move(handler);
}

std::vector<JournalEntry> JournalIo::entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return journal_;
}

std::vector<JournalEntry> JournalIo::sends() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<JournalEntry> out;
    for (const auto& e : journal_)
        if (e.kind == JournalEntry::Send) out.push_back(e);
    return out;
}

std::string JournalIo::dump() const {
    std::string out;
    for (const auto& e : entries()) out += e.str() + "\n";
    return out;
}

void JournalIo::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Scripts, constants, faults and the handler stay in force.
    journal_.clear();
}

bool JournalIo::wait_until(const std::function<bool(const std::vector<JournalEntry>&)>& pred,
                           std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // pred runs with the mutex held, so it must use the vector it is given and not call entries()
    // or sends(). An entry appears before the handler has run for it, so seeing a command does not
    // mean its effect is done.
    return changed_.wait_for(lock, timeout, [&] { return pred(journal_); });
}
