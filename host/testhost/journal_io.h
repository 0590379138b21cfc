// A device-I/O object for tests and the simulator: it keeps an ordered journal of every
// command, lock and event, and answers with results scripted per data id and code.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qtx/QTXDeviceIoControl.h"

struct JournalEntry {
    enum Kind { Send, Lock, Event };
    Kind kind = Send;
    uint32_t data_id = 0;
    int code = 0;         // Send: command code
    std::string payload;  // Send: payload bytes
    int option = 0;       // Send: option
    int flag = 0;         // Lock: 1 or 0
    std::string title;    // Event
    std::string text;     // Event

    // One line: "send <id> <code> <hex payload> <option>", "lock <id> <flag>", "event <id> <title> | <text>".
    std::string str() const;
};

std::string to_hex(const std::string& bytes);  // "01 00"

// A way a call of the host fails, as a real host's may: with an exception (std::runtime_error)
// or an error code. A failed call is journalled, but never reaches the device.
struct HostFault {
    static constexpr uint32_t kAnyId = 0xFFFFFFFFu;
    JournalEntry::Kind kind = JournalEntry::Send;  // SendCommand, LockDevice or ReportEvent
    uint32_t data_id = kAnyId;
    int code = -1;       // SendCommand: the command code; LockDevice: the flag; -1 any
    bool throws = true;  // else it returns result
    int result = -1;     // a negative error code
    int times = -1;      // calls that fail, -1 until the faults are cleared
};

class JournalIo final : public QTXDeviceIoControl {
public:
    static constexpr int kAnyCode = -1;

    int SendCommand(unsigned int data_id, int code, std::string payload, int option) override;
    int QueryDevice(unsigned int data_id, std::string& reply) override;
    int ResetDevice(unsigned int data_id) override;
    int LockDevice(unsigned int data_id, int flag) override;
    int ReportEvent(unsigned int data_id, const std::string& title, const std::string& text) override;

    // Results for SendCommand to (data_id, code): the values in turn, then the default.
    // code kAnyCode matches every code of that device.
    void script(uint32_t data_id, int code, std::vector<int> results);
    // A constant result for (data_id, code).
    void constant(uint32_t data_id, int code, int result);
    // Result when nothing is scripted; 0 unless changed.
    void set_default_result(int result);
    // Called for every command after it was journalled (outside the journal lock); a value it
    // returns is the command's result when nothing is scripted. The simulated devices use it.
    void set_handler(std::function<std::optional<int>(const JournalEntry&)> handler);

    // Calls that match the fault fail as it says, the first matching fault first.
    void add_fault(const HostFault& fault);
    void clear_faults();

    std::vector<JournalEntry> entries() const;
    std::vector<JournalEntry> sends() const;
    std::string dump() const;  // every entry's line, each ending in '\n'
    void clear();

    // Waits until pred(entries) holds or the time runs out; returns whether it held.
    bool wait_until(const std::function<bool(const std::vector<JournalEntry>&)>& pred,
                    std::chrono::milliseconds timeout) const;

    ~JournalIo() = default;

private:
    // Journals the call; then the fault it meets, if any (it counts as used).
    std::optional<HostFault> record(JournalEntry e);
    // What a faulted call does: throws, or gives the error code.
    static int fail(const HostFault& fault, const JournalEntry& e);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<JournalEntry> journal_;
    std::map<std::pair<uint32_t, int>, std::deque<int>> sequences_;
    std::map<std::pair<uint32_t, int>, int> constants_;
    int default_result_ = 0;
    std::function<std::optional<int>(const JournalEntry&)> handler_;
    std::vector<HostFault> faults_;
};

std::shared_ptr<JournalIo> make_journal_io();
