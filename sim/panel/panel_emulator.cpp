/*
 * Plays a touch panel on a pseudo-terminal: a word memory that the host writes and reads with
 * frames of 5A A5, a length byte, a command byte and a body. The run thread reads the bytes,
 * on_bytes cuts them into frames, and on_frame applies each one and builds the answer, which
 * leaves through write_master. Callers on other threads inspect the resulting state or send frames
 * as if someone had touched the screen. mutex_ guards the panel's state and write_mutex_ the
 * line's descriptors; version_ and changed_ tell waiters that something happened.
 */
#include "panel_emulator.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace {

constexpr uint16_t kRtcNow = 0x0010;
constexpr uint16_t kPageNow = 0x0014;
constexpr uint16_t kPageSwitch = 0x0084;
constexpr uint16_t kRtcSet = 0x009C;
constexpr uint16_t kPopup = 0x00E8;
// The length words lie two apart: channel 3 has 0x0307, and the last one, channel 7, has 0x030F,
// just below kCurveWrite.
constexpr uint16_t kCurveLength = 0x0301;  // + 2 x channel
constexpr uint16_t kCurveWrite = 0x0310;
constexpr int kCurveChannels = 8;

// The length byte counts what follows it: the command 82 and the two letters "OK".
const PanelEmulator::Bytes kAck = {0x5A, 0xA5, 0x03, 0x82, 0x4F, 0x4B};

std::runtime_error sys_error(const std::string& what) { return std::runtime_error(what + ": " + std::strerror(errno)); }

// Day of the week, 0 = Sunday (Sakamoto's method).
int week_day(int y, int m, int d) {
    static const int t[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    // The month comes straight from a byte the host wrote, so it can be 0 or above 12, which would
    // index outside the table.
    if (m < 1 || m > 12) return 0;
    // January and February count as the end of the year before, so that a leap day comes last in
    // its year.
    if (m < 3) y -= 1;
    return (y + y / 4 - y / 100 + y / 400 + t[m - 1] + d) % 7;
}

void put_word(PanelEmulator::Bytes& out, uint16_t w) {
    out.push_back(static_cast<uint8_t>(w >> 8));
    out.push_back(static_cast<uint8_t>(w));
}

}  // namespace

// The weekday counts as well, so a clock built for comparison needs the right week, with 0 for
// Sunday.
bool PanelEmulator::Clock::operator==(const Clock& o) const {
    return year == o.year && month == o.month && day == o.day && hour == o.hour && minute == o.minute &&
           second == o.second && week == o.week;
}

// With 0x10000 words, every 16-bit address is a valid index, and address sums cast to uint16_t
// wrap round instead of leaving the memory.
PanelEmulator::PanelEmulator(const std::string& board_root) : memory_(0x10000, 0), curves_(kCurveChannels) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(fs::path(board_root) / "dev", ec);
    link_path_ = (fs::path(board_root) / "dev" / "tolvexSP005").string();
    // Before open_line, because that starts the thread that uses this state.
    power_on();
    open_line();
}

PanelEmulator::~PanelEmulator() { close_line(); }

// Takes no lock: the callers hold mutex_, apart from the constructor, which runs before the thread
// exists. The logs of frames, popup writes and curve writes are kept, so a test can still see what
// came before a restart.
void PanelEmulator::power_on() {
    std::fill(memory_.begin(), memory_.end(), 0);
    for (auto& c : curves_) c.clear();
    page_ = 0;
    popup_ = 0;
    clock_ = Clock{};
    memory_[kPageNow] = page_;
    memory_[kRtcNow] = static_cast<uint16_t>(clock_.month);  // year 00, month
    memory_[kRtcNow + 1] = static_cast<uint16_t>(clock_.day << 8 | clock_.week);
    // Half a frame from before the restart must not join up with the bytes that come after it.
    input_.clear();
}

// Works on local descriptors and stores them once everything has succeeded, so a failure up to
// there leaves the panel unplugged.
void PanelEmulator::open_line() {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) throw sys_error("posix_openpt");
    char name[128] = {};
    if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
        // The error is built before close, which may change errno.
        auto e = sys_error("pseudo-terminal set-up");
        close(master);
        throw e;
    }
    const int slave = ::open(name, O_RDWR | O_NOCTTY);
    if (slave < 0) {
        auto e = sys_error(std::string("open ") + name);
        close(master);
        throw e;
    }
    termios tio{};
    tcgetattr(slave, &tio);
    // Frames are binary. Without raw mode the terminal would take a 03 byte as its interrupt key,
    // turn 0D into 0A and echo the answers back as input.
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);

    std::error_code ec;
    std::filesystem::remove(link_path_, ec);
    int wake[2] = {-1, -1};
    if (symlink(name, link_path_.c_str()) != 0 || pipe(wake) != 0) {
        auto e = sys_error("link " + link_path_);
        close(slave);
        close(master);
        throw e;
    }
    {
        // write_master may look at master_ from another thread. The run thread reads master_ and
        // wake_ without this lock, which works because it starts after they are set and is joined
        // before they change.
        std::lock_guard<std::mutex> write(write_mutex_);
        slave_path_ = name;
        master_ = master;
        slave_ = slave;
        wake_[0] = wake[0];
        wake_[1] = wake[1];
    }
    thread_ = std::thread(&PanelEmulator::run, this);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        plugged_ = true;
    }
    touched();
}

void PanelEmulator::close_line() {
    // No wake pipe means the line is already closed, as when the destructor follows unplug.
    if (wake_[1] >= 0) {
        const char stop = 1;
        (void)!write(wake_[1], &stop, 1);
    }
    // Joined before write_mutex_ is taken: the thread may be in write_master and need that mutex,
    // and holding it here would block both for good.
    if (thread_.joinable()) thread_.join();
    char target[256] = {};
    ssize_t n = readlink(link_path_.c_str(), target, sizeof target - 1);
    // The link is removed only while it still points at this panel's own terminal; another
    // emulator may have put its link at the same path. readlink adds no terminating zero, hence
    // the explicit length.
    if (n > 0 && slave_path_ == std::string(target, static_cast<size_t>(n))) unlink(link_path_.c_str());
    {
        std::lock_guard<std::mutex> write(write_mutex_);
        for (int* fd : {&wake_[0], &wake_[1], &slave_, &master_}) {
            if (*fd >= 0) close(*fd);
            *fd = -1;
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        plugged_ = false;
    }
    touched();
}

void PanelEmulator::unplug() {
    if (!plugged()) return;
    close_line();
    // The thread has ended, so no late frame can write into the fresh memory. Page, clock and
    // curves already read as new while the panel is unplugged.
    restart();
}

void PanelEmulator::restart() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        power_on();
    }
    touched();
}

void PanelEmulator::plug() {
    if (!plugged()) open_line();
}

bool PanelEmulator::plugged() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return plugged_;
}

size_t PanelEmulator::answers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return answers_;
}

// Locks mutex_ itself, so a caller must have released it first.
void PanelEmulator::touched() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++version_;
    }
    changed_.notify_all();
}

bool PanelEmulator::wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        uint64_t seen = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The version is noted before pred runs: a change made while pred is being evaluated
            // then ends the wait at once instead of being missed.
            seen = version_;
        }
        // Runs without mutex_, so pred may call the panel's own getters, which lock it.
        if (pred()) return true;
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_until(lock, until, [&] { return version_ != seen; })) {
            lock.unlock();
            // One last look after the time-out, for a condition that became true without a change
            // of version_.
            return pred();
        }
    }
}

int PanelEmulator::switch_on_when_due() {
    bool on = false;
    // switch_off does not wake the poll, so the thread sleeps at most a second before it looks at
    // on_at_ again.
    int timeout = 1000;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (off_) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(on_at_ - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                power_on();
                off_ = false;
                silent_ = false;
                on = true;
            } else {
                // The cast to milliseconds drops the fraction, so one is added: with 40.7 ms left
                // it waits 41 ms rather than waking too early.
                timeout = static_cast<int>(std::min<int64_t>(timeout, left.count() + 1));
            }
        }
    }
    if (on) touched();
    return timeout;
}

void PanelEmulator::run() {
    uint8_t buf[4096];
    for (;;) {
        pollfd fds[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        const int timeout = switch_on_when_due();
        // Marked idle just around the wait, so that a fork finds the thread outside its locks and
        // its work on the state.
        fork_guard_.idle();
        int r = poll(fds, 2, timeout);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || (fds[1].revents & POLLIN)) return;
        fork_guard_.busy();
        if (!(fds[0].revents & POLLIN)) continue;
        ssize_t n = read(master_, buf, sizeof buf);
        if (n > 0) on_bytes(buf, static_cast<size_t>(n));
    }
}

void PanelEmulator::on_bytes(const uint8_t* data, size_t len) {
    // Complete frames are collected under the lock and handled after it, since on_frame locks
    // mutex_ itself and may sleep for the reply delay.
    std::vector<Bytes> complete;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        input_.insert(input_.end(), data, data + len);
        size_t pos = 0;
        // Three bytes are needed to see the header and the length. From 00 5A A5 04 83 00 14 01
        // the 00 is counted as garbage, then the length 4 gives a frame of 3 + 4 = 7 bytes.
        while (input_.size() - pos >= 3) {
            if (input_[pos] != 0x5A || input_[pos + 1] != 0xA5) {
                ++pos;
                ++garbage_;
                continue;
            }
            const size_t total = 3u + input_[pos + 2];
            // An unfinished frame stays in input_ until a later read completes it.
            if (input_.size() - pos < total) break;
            complete.emplace_back(input_.begin() + static_cast<long>(pos),
                                  input_.begin() + static_cast<long>(pos + total));
            pos += total;
        }
        input_.erase(input_.begin(), input_.begin() + static_cast<long>(pos));
    }
    for (const auto& f : complete) on_frame(f);
}

void PanelEmulator::write_memory(uint16_t addr, const uint8_t* data, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        // Bytes fill words high half first. The bytes 12 34 56 written at 0x2000 make that word
        // 0x1234 and set the high byte of 0x2001 to 56, keeping its low byte.
        uint16_t& w = memory_[static_cast<uint16_t>(addr + i / 2)];
        w = (i % 2 == 0) ? static_cast<uint16_t>((w & 0x00FF) | data[i] << 8)
                         : static_cast<uint16_t>((w & 0xFF00) | data[i]);
    }
}

void PanelEmulator::on_frame(const Bytes& f) {
    Bytes reply;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Bumped here because touched() would lock mutex_ again; the waiters are notified once the
        // lock is released.
        ++version_;
        frames_.push_back(f);
        // A frame with length 0 has no command byte; it is logged and otherwise ignored.
        const uint8_t cmd = f.size() > 3 ? f[3] : 0;
        if (cmd == 0x82 && f.size() >= 6) {
            const uint16_t addr = static_cast<uint16_t>(f[4] << 8 | f[5]);
            const uint8_t* data = f.data() + 6;
            const size_t n = f.size() - 6;
            if (addr == kCurveWrite) {
                // 5A A5, one block, 00, channel, count, points
                if (n >= 6 && data[0] == 0x5A && data[1] == 0xA5 && data[4] < kCurveChannels) {
                    CurveWrite cw{data[4], {}};
                    // Stops at the count byte or at the end of the data, whichever comes first: a
                    // count of 3 with n = 10 yields two points, because the third would need byte
                    // 11.
                    for (size_t i = 0; i < data[5] && 6 + 2 * i + 1 < n; ++i)
                        cw.points.push_back(static_cast<uint16_t>(data[6 + 2 * i] << 8 | data[7 + 2 * i]));
                    auto& held = curves_[cw.channel];
                    // Points add up over several writes until the host clears the channel through
                    // its length word, handled below.
                    held.insert(held.end(), cw.points.begin(), cw.points.end());
                    memory_[kCurveLength + 2 * cw.channel] = static_cast<uint16_t>(held.size());
                    curve_writes_.push_back(std::move(cw));
                }
            } else {
                write_memory(addr, data, n);
                const size_t words = (n + 1) / 2;
                // The request has to be one write starting at this address: 5A A5 07 82 00 84 5A
                // 01 00 03 shows page 3.
                if (addr == kPageSwitch && n >= 4 && memory_[kPageSwitch] == 0x5A01) {
                    page_ = memory_[kPageSwitch + 1];
                    memory_[kPageNow] = page_;
                    memory_[kPageSwitch] = 0x0001;  // the panel clears the request flag
                }
                // Needs the flag word and three more in the same write. The fields are plain
                // binary: 0x1805 in the first is year 2024, month 5. The clock does not run; it
                // holds this time until the next setting or restart.
                if (addr == kRtcSet && n >= 8 && memory_[kRtcSet] == 0x5AA5) {
                    const uint16_t* w = &memory_[kRtcSet + 1];
                    clock_.year = 2000 + (w[0] >> 8);
                    clock_.month = w[0] & 0xFF;
                    clock_.day = w[1] >> 8;
                    clock_.hour = w[1] & 0xFF;
                    clock_.minute = w[2] >> 8;
                    clock_.second = w[2] & 0xFF;
                    clock_.week = week_day(clock_.year, clock_.month, clock_.day);
                    memory_[kRtcNow] = w[0];
                    memory_[kRtcNow + 1] = static_cast<uint16_t>(clock_.day << 8 | clock_.week);
                    memory_[kRtcNow + 2] = static_cast<uint16_t>(clock_.hour << 8 | clock_.minute);
                    memory_[kRtcNow + 3] = static_cast<uint16_t>(clock_.second << 8);
                    memory_[kRtcSet] = 0x00A5;
                }
                if (addr == kPopup) {
                    popup_writes_.push_back(f);
                    // 5A01 with a number opens that popup and a zero first byte closes it; other
                    // writes leave popup_ as it was, though they are logged.
                    if (n >= 4 && memory_[kPopup] == 0x5A01)
                        popup_ = memory_[kPopup + 1];
                    else if (n >= 1 && data[0] == 0)
                        popup_ = 0;
                }
                // Looks at each word the write touched, so one write can empty several curves:
                // three zero words from 0x0301 cover 0x0301 and 0x0303 and clear channels 0 and 1.
                for (size_t i = 0; i < words; ++i) {
                    const uint16_t a = static_cast<uint16_t>(addr + i);
                    if (a >= kCurveLength && a < kCurveLength + 2 * kCurveChannels && (a - kCurveLength) % 2 == 0 &&
                        memory_[a] == 0)
                        curves_[(a - kCurveLength) / 2].clear();
                }
            }
            // Silence holds back just the acknowledgement; the write itself has already taken
            // effect.
            if (acknowledge_ && !silent_) reply = kAck;
        } else if (cmd == 0x83 && f.size() >= 7 && !silent_) {
            const uint16_t addr = static_cast<uint16_t>(f[4] << 8 | f[5]);
            const ReplyDamage damage = addr == damaged_addr_ ? damage_ : ReplyDamage::none;
            const uint16_t named = damage == ReplyDamage::address ? static_cast<uint16_t>(addr + 1) : addr;
            // The length byte is 2 x count + 4: 125 words give 254, while 126 would give 256 and
            // no longer fit.
            uint8_t count = f[6] > 125 ? 125 : f[6];
            // Stays in range in both cases: 1 becomes 2, and 125 becomes 124. The length byte
            // follows the changed count, so the frame itself is still well formed.
            if (damage == ReplyDamage::count) count = static_cast<uint8_t>(count < 125 ? count + 1 : count - 1);
            reply = {0x5A,
                     0xA5,
                     static_cast<uint8_t>(2 * count + 4),
                     0x83,
                     static_cast<uint8_t>(named >> 8),
                     static_cast<uint8_t>(named),
                     count};
            for (uint8_t i = 0; i < count; ++i) put_word(reply, memory_[static_cast<uint16_t>(addr + i)]);
        }
    }
    // Waiters learn of the frame before its answer is sent; a test that needs the answer to be out
    // waits on answers().
    changed_.notify_all();
    if (!reply.empty()) answer(reply);
}

void PanelEmulator::answer(const Bytes& bytes) {
    std::chrono::milliseconds delay;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        delay = reply_delay_;
    }
    // Sleeps without mutex_, so tests can go on using the panel. Later frames wait meanwhile, and
    // so does close_line, which joins this thread.
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    write_master(bytes);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++answers_;
    }
    touched();
}

void PanelEmulator::write_master(const Bytes& bytes) {
    // Held for the whole frame, so a key press from a test thread and an answer from the run
    // thread cannot mix their bytes.
    std::lock_guard<std::mutex> lock(write_mutex_);
    if (master_ < 0) return;  // unplugged
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

void PanelEmulator::set_acknowledge(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    acknowledge_ = on;
}

void PanelEmulator::set_silent(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    silent_ = on;
}

void PanelEmulator::set_reply_delay(std::chrono::milliseconds d) {
    std::lock_guard<std::mutex> lock(mutex_);
    reply_delay_ = d;
}

void PanelEmulator::damage_replies(uint16_t addr, ReplyDamage how) {
    std::lock_guard<std::mutex> lock(mutex_);
    // One address at a time, matched against the start of a read: a read that begins lower and
    // merely covers it is answered undamaged.
    damaged_addr_ = addr;
    damage_ = how;
}

void PanelEmulator::switch_off(std::chrono::milliseconds off_for) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        off_ = true;
        // The line stays open, and frames are still read and applied without an answer. The old
        // memory and page remain visible until power_on wipes them when the time is up.
        silent_ = true;
        on_at_ = std::chrono::steady_clock::now() + off_for;
    }
    touched();
}

bool PanelEmulator::switched_on() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return !off_;
}

uint16_t PanelEmulator::word(uint16_t addr) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return memory_[addr];
}

std::vector<uint16_t> PanelEmulator::words(uint16_t addr, size_t count) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint16_t> out;
    for (size_t i = 0; i < count; ++i) out.push_back(memory_[static_cast<uint16_t>(addr + i)]);
    return out;
}

void PanelEmulator::set_word(uint16_t addr, uint16_t value) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        memory_[addr] = value;
        // Keeps page() in step with the word the host reads. Setting a curve's length word here
        // does not clear the curve, as a host's write would.
        if (addr == kPageNow) page_ = value;
    }
    touched();
}

std::string PanelEmulator::text(uint16_t addr, size_t max_bytes) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out;
    for (size_t i = 0; i < max_bytes; ++i) {
        const uint16_t w = memory_[static_cast<uint16_t>(addr + i / 2)];
        // High byte first: the word 0x4142 reads as "AB".
        const char c = static_cast<char>(i % 2 == 0 ? w >> 8 : w & 0xFF);
        if (c == 0) break;
        out += c;
    }
    return out;
}

uint16_t PanelEmulator::page() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return page_;
}

void PanelEmulator::set_page(uint16_t id) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        page_ = id;
        memory_[kPageNow] = id;
    }
    touched();
}

PanelEmulator::Clock PanelEmulator::clock() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return clock_;
}

uint16_t PanelEmulator::popup() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return popup_;
}

std::vector<PanelEmulator::Bytes> PanelEmulator::popup_writes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return popup_writes_;
}

std::vector<PanelEmulator::CurveWrite> PanelEmulator::curve_writes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return curve_writes_;
}

std::vector<uint16_t> PanelEmulator::curve(uint8_t channel) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return channel < kCurveChannels ? curves_[channel] : std::vector<uint16_t>{};
}

std::vector<PanelEmulator::Bytes> PanelEmulator::frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
}

std::vector<PanelEmulator::Bytes> PanelEmulator::frames_from(size_t first) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Take frame_count() before an action and pass it here to get just the frames that followed.
    // clear_frames starts the numbering again at 0.
    if (first >= frames_.size()) return {};
    return std::vector<Bytes>(frames_.begin() + static_cast<long>(first), frames_.end());
}

size_t PanelEmulator::frame_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_.size();
}

void PanelEmulator::clear_frames() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        frames_.clear();
    }
    touched();
}

bool PanelEmulator::wait_frames(const std::function<bool(const std::vector<Bytes>&)>& pred,
                                std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // Unlike in wait_until, pred runs with mutex_ held, so it must not call the panel's getters.
    return changed_.wait_for(lock, timeout, [&] { return pred(frames_); });
}

bool PanelEmulator::wait_frame_count(size_t count, std::chrono::milliseconds timeout) const {
    return wait_frames([count](const std::vector<Bytes>& f) { return f.size() >= count; }, timeout);
}

size_t PanelEmulator::garbage_bytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return garbage_;
}

PanelEmulator::Bytes PanelEmulator::upload_frame(uint16_t addr, const std::vector<uint16_t>& words) {
    // Has the form of a read reply, with the length 4 + 2 x words: one word gives 6. The length is
    // one byte, so at most 125 words fit.
    Bytes f = {0x5A,
               0xA5,
               static_cast<uint8_t>(4 + 2 * words.size()),
               0x83,
               static_cast<uint8_t>(addr >> 8),
               static_cast<uint8_t>(addr),
               static_cast<uint8_t>(words.size())};
    for (uint16_t w : words) put_word(f, w);
    return f;
}

PanelEmulator::Bytes PanelEmulator::text_upload_frame(uint16_t addr, const std::string& gbk) {
    Bytes text(gbk.begin(), gbk.end());
    text.push_back(0xFF);
    text.push_back(0xFF);
    // The count is in whole words, so an odd text gets a third FF: "ABC" becomes 6 bytes, count 3,
    // length 10.
    if (text.size() % 2) text.push_back(0xFF);
    Bytes f = {0x5A,
               0xA5,
               static_cast<uint8_t>(4 + text.size()),
               0x83,
               static_cast<uint8_t>(addr >> 8),
               static_cast<uint8_t>(addr),
               static_cast<uint8_t>(text.size() / 2)};
    for (uint8_t b : text) f.push_back(b);
    return f;
}

void PanelEmulator::press_key(uint16_t addr, uint16_t key) {
    // The memory changes first, so a host that reads the address back on receiving the frame finds
    // the new value. While unplugged the frame is dropped but the memory still changes.
    set_word(addr, key);
    write_master(upload_frame(addr, {key}));
}

void PanelEmulator::enter_number(uint16_t addr, uint32_t value) {
    // High word first: 100000 (0x000186A0) goes out as 0x0001, 0x86A0.
    const uint16_t hi = static_cast<uint16_t>(value >> 16), lo = static_cast<uint16_t>(value);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        memory_[addr] = hi;
        memory_[static_cast<uint16_t>(addr + 1)] = lo;
    }
    write_master(upload_frame(addr, {hi, lo}));
}

void PanelEmulator::enter_text(uint16_t addr, const std::string& gbk) {
    Bytes f = text_upload_frame(addr, gbk);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Skips the seven bytes before the text (header, length, command, address, count); the
        // closing FF bytes are stored too.
        write_memory(addr, f.data() + 7, f.size() - 7);
    }
    write_master(f);
}

// Leaves the memory alone and checks nothing, so broken or partial frames can be sent as well.
void PanelEmulator::send_raw(const Bytes& bytes) { write_master(bytes); }
