// The cabinet's LTE modem as seen from its serial device: a pseudo-terminal whose slave
// side is linked at a chosen path (<root>/dev/ttyEC800M) and whose master side answers the
// AT commands the controller sends, echo included, from a state the caller sets. It can be
// made silent (no echo, no reply), single commands can be made to fail or to be echoed
// without an answer, an answer can be held back and sent later (across a close and reopen
// of the port), and an answer can be preceded by a flood of bytes without a line end.
// As real modems do, it can send lines of its own between an answer and its OK
// (unsolicited result codes), another command's answer right after an echo (a late
// answer), work with its echo off (ATE0 and ATE1 switch it, as does set_echo), and be
// unplugged and plugged back at the same path (a new pseudo-terminal: the old one hangs up).
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fork_guard.h"

class ModemEmulator {
public:
    // Opens the pseudo-terminal and links its slave side at link_path (folders are
    // created; an old link is replaced). Throws std::runtime_error when that fails.
    explicit ModemEmulator(const std::string& link_path);
    // Stops answering and removes the link.
    ~ModemEmulator();
    ModemEmulator(const ModemEmulator&) = delete;
    ModemEmulator& operator=(const ModemEmulator&) = delete;

    const std::string& slave_path() const { return slave_path_; }

    // The device goes away (its pseudo-terminal closes and the link is removed), and comes
    // back at the same path as a new pseudo-terminal, with the state it had.
    void unplug();
    void plug();

    void set_silent(bool silent);
    void set_echo(bool echo);
    void set_revision(const std::string& revision);
    void set_imei(const std::string& imei);
    void set_iccid(const std::string& iccid);
    // 0: a SIM is present; otherwise AT+QCCID answers "+CME ERROR: <code>".
    void set_sim_error(int code);
    void set_signal(int rssi, int ber);
    void set_registration(int stat);
    // The next count times command (without CR LF, e.g. "AT+CSQ") arrives, it is answered
    // with reply_lines (each sent as "\r\n<line>\r\n") instead, after the echo.
    // An empty reply_lines list echoes the command and answers nothing.
    void fail_next(const std::string& command, int count, const std::vector<std::string>& reply_lines);
    // The next time command arrives, its echo and answer are held back until release().
    void hold(const std::string& command);
    // Sends every held echo and answer, oldest first.
    void release();
    size_t held() const;
    // The next time command arrives, bytes bytes without a line end follow its echo, before
    // its answer.
    void flood(const std::string& command, size_t bytes);

    // The next time command arrives, lines follow its answer, before its final result.
    void unsolicited(const std::string& command, const std::vector<std::string>& lines);
    // The next time command arrives, text follows its echo, before its answer (as "\r\n"
    // and each line).
    void late(const std::string& command, const std::vector<std::string>& lines);
    bool echo() const;

    // Every command received, in order, without its line end (also while silent).
    std::vector<std::string> received() const;
    size_t count(const std::string& command) const;

private:
    // Opens the pseudo-terminal, links it and starts serving; throws when that fails.
    void open_device();
    // Stops serving, closes the pseudo-terminal and removes the link.
    void close_device();
    void serve();
    void answer(const std::string& command);
    std::string reply_for(const std::string& command);
    std::string answer_for(const std::string& command);
    void send(const std::string& text);
    void send(const char* data, size_t size);

    std::string link_path_;
    std::string slave_path_;
    int master_ = -1;
    int slave_ = -1;  // held open so that the master never sees a hang-up
    int wake_[2] = {-1, -1};
    std::thread thread_;
    ForkGuard fork_guard_;  // the serving thread stands still while the test process forks

    mutable std::mutex mutex_;  // guards everything below
    bool silent_ = false;
    bool echo_ = true;
    std::string revision_ = "EC800MCNGAR06A01M08";
    std::string imei_ = "866123045678901";
    std::string iccid_ = "89860012345678901234";
    int sim_error_ = 0;
    int rssi_ = 18;
    int ber_ = 99;
    int registration_ = 1;
    std::map<std::string, std::pair<int, std::vector<std::string>>> failures_;
    std::vector<std::string> hold_next_;
    std::vector<std::string> held_;
    std::map<std::string, size_t> floods_;
    std::map<std::string, std::vector<std::string>> unsolicited_, late_;
    std::vector<std::string> received_;
};
