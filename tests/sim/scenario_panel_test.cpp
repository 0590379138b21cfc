// Scenario steps at the panel: the operator's touches and what the panel shows, with the
// test on the plug-in's side of the panel's serial line: it reads the operator's uploads
// and writes what the pages would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "panel_emulator.h"
#include "panel_text.h"
#include "scenario.h"
#include "support/korvane_fixture.h"
#include "support/temp_dir.h"

namespace {

using Status = sim::ScenarioRunner::Status;
using Bytes = PanelEmulator::Bytes;

// The plug-in's end of the panel's line.
class PluginSide {
public:
    // O_NONBLOCK keeps reads and writes from hanging the test, and O_NOCTTY keeps the port from
    // becoming the test's controlling terminal. A failed open leaves fd_ at -1, which ok() reports
    // and the destructor skips.
    explicit PluginSide(const std::string& port) : fd_(::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {}
    ~PluginSide() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }

    // Builds one write frame: 5A A5, a length byte, the command 82, the address and the words,
    // high byte first. The length counts what follows it, one command byte, two address bytes and
    // the data. Writing {1} to 931B gives 5A A5 05 82 93 1B 00 01. The length must fit one byte,
    // so a frame takes at most 126 words.
    void write_words(uint16_t addr, const std::vector<uint16_t>& words) {
        Bytes f = {0x5A,
                   0xA5,
                   static_cast<uint8_t>(3 + 2 * words.size()),
                   0x82,
                   static_cast<uint8_t>(addr >> 8),
                   static_cast<uint8_t>(addr)};
        for (uint16_t w : words) {
            f.push_back(static_cast<uint8_t>(w >> 8));
            f.push_back(static_cast<uint8_t>(w));
        }
        send(f);
    }
    void write_text(uint16_t addr, const std::string& utf8) {
        std::string gbk = gbk_from_utf8(utf8);
        // The panel's memory is addressed in words, so a text with an odd number of bytes gets a
        // zero byte to fill its last word. The length byte is taken after this and includes the
        // filler.
        if (gbk.size() % 2) gbk += '\0';
        Bytes f = {0x5A,
                   0xA5,
                   static_cast<uint8_t>(3 + gbk.size()),
                   0x82,
                   static_cast<uint8_t>(addr >> 8),
                   static_cast<uint8_t>(addr)};
        f.insert(f.end(), gbk.begin(), gbk.end());
        send(f);
    }
    void show_page(uint16_t page) { write_words(0x0084, {0x5A01, page}); }
    // The last two bytes, 00 2D, are page 45, the number that the failure text for an open popup
    // names. The length 07 covers the command, the address and four data bytes.
    void open_popup() { send({0x5A, 0xA5, 0x07, 0x82, 0x00, 0xE8, 0x5A, 0x01, 0x00, 0x2D}); }
    // Closing sends a single data byte, so the length is 04 and write_words(), which sends whole
    // words, cannot build this frame.
    void close_popup() { send({0x5A, 0xA5, 0x04, 0x82, 0x00, 0xE8, 0x00}); }

    // The operator's uploads that arrived, each as "addr=value" (hex address, a number or a
    // text); answer() may reply to each.
    std::vector<std::string> serve(const std::function<void(uint16_t, uint32_t, const std::string&)>& answer,
                                   std::chrono::milliseconds wait) {
        // Waits at most the given time for the first bytes and then reads once. A frame that
        // arrives in pieces stays in in_ until a later call brings the rest.
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(wait.count())) > 0) {
            uint8_t buf[512];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n > 0) in_.insert(in_.end(), buf, buf + n);
        }
        std::vector<std::string> out;
        // Three bytes are needed to know the length, and the whole frame is three bytes longer
        // than the length says. The two tests must stay in this order, because in_[2] does not
        // exist in a shorter buffer.
        while (in_.size() >= 3 && in_.size() >= 3u + in_[2]) {
            const Bytes f(in_.begin(), in_.begin() + 3 + in_[2]);
            in_.erase(in_.begin(), in_.begin() + 3 + in_[2]);
            // The shortest upload has nine bytes: the header, the length, the command 83, two
            // address bytes, one byte that is skipped here, and one data word.
            if (f.size() < 9 || f[3] != 0x83) continue;  // acknowledgements
            const uint16_t addr = static_cast<uint16_t>(f[4] << 8 | f[5]);
            uint32_t value = 0;
            std::string text;
            // Joins the data words high word first, so one word 00 7D gives 125 and two words give
            // a 32-bit number. With more words, the last two remain.
            for (size_t i = 7; i + 1 < f.size(); i += 2)
                value = value << 16 | static_cast<uint32_t>(f[i] << 8 | f[i + 1]);
            // A text ends at the first FF byte or at the end of the frame. It is still GBK here
            // and reaches answer() in that form.
            for (size_t i = 7; i < f.size() && f[i] != 0xFF; ++i) text += static_cast<char>(f[i]);
            // Nothing in the frame tells a text from a number, so the address decides: 9230 is the
            // template's name and 9250 its time.
            const bool is_text = addr == 0x9230 || addr == 0x9250;
            std::ostringstream line;
            // The hex format touches the address alone, as the value is turned into a decimal
            // string first: 9216=125 has a hex address and a decimal value.
            line << std::hex << std::uppercase << addr << "="
                 << (is_text ? utf8_from_gbk(text) : std::to_string(value));
            out.push_back(line.str());
            if (answer) answer(addr, value, text);
        }
        return out;
    }

private:
    // The (void)! quiets the warning about an unused result. Whether the frames reached the panel
    // is what settle() finds out.
    void send(const Bytes& f) { (void)!::write(fd_, f.data(), f.size()); }
    int fd_;
    Bytes in_;
};

class ScenarioAtThePanel : public ::testing::Test {
protected:
    // Makes a fresh runner but keeps the panel, the cabinet, the collected lines and the time, so
    // a test can run several scenarios on what the panel already shows. The journal is empty, as
    // no device commands play a part here.
    void start(const std::string& text) {
        std::istringstream in(text);
        runner = std::make_unique<sim::ScenarioRunner>(
            sim::Scenario::parse(in, "panel.scn"), cab, [] { return std::vector<JournalEntry>{}; },
            [this](double, const std::string& line) { said.push_back(line); }, &panel);
    }
    // Polls in steps of 0.1 s of scenario time until the run ends or the time is up,
    // serving the operator's uploads in between; the uploads in order.
    std::vector<std::string> run(double until_s,
                                 const std::function<void(uint16_t, uint32_t, const std::string&)>& answer = nullptr) {
        std::vector<std::string> uploads;
        // The runner is polled before the time is compared, so a step gets its poll even when the
        // time is already up. The time t carries over between calls, which is why later calls pass
        // t plus a span and not a span alone.
        while (runner->poll(t) == Status::Running && t < until_s) {
            // Each 0.1 s of scenario time costs at most about 2 ms of waiting, so a run of 60 s
            // waits some 1.2 s in all.
            for (const auto& u : plugin.serve(answer, std::chrono::milliseconds(2))) uploads.push_back(u);
            t += 0.1;
        }
        return uploads;
    }
    // Waits until the panel has taken in everything the plug-in's side wrote.
    void settle(size_t frames) {
        // The count runs from the emulator's start, so callers pass the total of frames so far and
        // not the number of new ones.
        ASSERT_TRUE(panel.wait_frame_count(frames, std::chrono::seconds(5))) << panel.frame_count() << " frames";
    }
    // Lays out a channel record as the plug-in sends it. The channel counts from 1, and the
    // capacity in hundredths of an ampere-hour is split over two words, high word first: 20 leaves
    // word 7 at 0 and puts 20 in word 8, which reads as 0.2 Ah.
    static std::vector<uint16_t> record(uint16_t channel, uint16_t state, uint16_t over, uint32_t capacity_x100) {
        std::vector<uint16_t> w(21, 0);
        w[7] = static_cast<uint16_t>(capacity_x100 >> 16);
        w[8] = static_cast<uint16_t>(capacity_x100);
        w[13] = channel;
        w[17] = state;
        w[18] = over;
        w[19] = 1;
        return w;
    }

    // The order of the members matters: the panel needs the board folder, and the plug-in's end
    // opens the link that the panel has made. They are torn down in reverse, so the port is closed
    // before the panel goes.
    TempDir board;
    PanelEmulator panel{board.path()};
    PluginSide plugin{panel.link_path()};
    sim::CabinetConfig config = [] {
        sim::CabinetConfig c;
        c.devices = sample_cabinet();
        return c;
    }();
    sim::SimCabinet cab{config};
    std::unique_ptr<sim::ScenarioRunner> runner;
    std::vector<std::string> said;
    double t = 0.0;
};

TEST_F(ScenarioAtThePanel, ChecksReadWhatThePanelWasSent) {
    ASSERT_TRUE(plugin.ok());
    plugin.show_page(67);
    plugin.write_words(0x9300, record(2, 3, 5, 20));  // ch2 stopped at its capacity limit
    plugin.write_words(0x9300, record(3, 1, 0, 0));   // then ch3, which the main page now holds
    // This text is what "expect state ch2" reads. It is a separate source from the state word in
    // the record, so both get a check.
    plugin.write_text(0x9010, "停止状态");
    plugin.write_text(0x9320, "初充电");
    plugin.write_words(0x931B, {1});
    plugin.open_popup();
    plugin.write_text(0x7DA0, "CH2 实时容量:0.20Ah,达到预定值");
    // Eight frames went out: one page, two records, two texts, one word, the popup and the popup's
    // text.
    settle(8);

    // Both records went to the same address, so the ch2 checks pass only because the panel's side
    // keeps the last record of each channel.
    start(
        "expect page 67\n"
        "expect record ch2 state stopped\n"
        "expect record ch2 over 5\n"
        "expect record ch2 capacity >= 0.2\n"
        "expect record ch3 state charging\n"
        "expect state ch2 stopped\n"
        "expect text mode 初充电\n"
        "expect word 931B 1\n"
        "expect popup CH2 实时容量:*Ah,达到预定值\n");
    run(1.0);
    EXPECT_EQ(runner->status(), Status::Passed) << runner->failure();

    // Each step contradicts what was just shown to hold, and its failure must name what the panel
    // has instead. The capacity case sits on the limit: 0.2 passes ">= 0.2" above and fails ">
    // 0.2" here.
    struct Case {
        const char* step;
        const char* seen;
    } cases[] = {
        {"expect page 65 within 1", "the panel shows page 67"},
        {"expect record ch1 state idle within 1", "the panel has received no record of ch1"},
        {"expect record ch2 over 6 within 1", "ch2's record has over 5"},
        {"expect record ch2 capacity > 0.2 within 1", "ch2's record has capacity 0.2"},
        {"expect state ch1 charging within 1", "the channel page shows nothing for ch1"},
        {"expect text mode 浮充电 within 1", "the panel shows \"初充电\""},
        {"expect word 931B 0 within 1", "the word holds 1"},
        {"expect popup CH1* within 1", "the popup texts written since the last touch or mark: CH2 实时容量:0.20Ah"},
        {"mark\nexpect popup CH2* within 1", "no popup text written since the last touch or mark"},
        {"expect popup closed within 1", "the popup page 45 is open"},
    };
    for (const auto& c : cases) {
        start(c.step);
        // The step gives up after 1 s, so a run of 2 s is long enough to see it fail.
        run(t + 2.0);
        EXPECT_EQ(runner->status(), Status::Failed) << c.step;
        EXPECT_NE(runner->failure().find(c.seen), std::string::npos) << runner->failure();
        EXPECT_NE(runner->failure().find("does not hold after 1 s"), std::string::npos) << runner->failure();
    }
}

TEST_F(ScenarioAtThePanel, APopupThatOpensWhileNoneIsExpectedFails) {
    ASSERT_TRUE(plugin.ok());
    start("expect no popup for 2");
    // The run stops halfway through the 2 s window, so the step must still be undecided.
    run(1.0);
    EXPECT_EQ(runner->status(), Status::Running);
    plugin.open_popup();
    // Without this wait the next polls could run ahead of the frame and miss the popup.
    settle(1);
    run(3.0);
    EXPECT_EQ(runner->status(), Status::Failed);
    EXPECT_EQ(runner->failure(), "panel.scn:1: a popup opened");

    plugin.close_popup();
    settle(2);
    // The popup that opened earlier must not count against the new step, which watches from its
    // own start.
    start("expect popup closed\nexpect no popup for 2");
    run(t + 3.0);
    EXPECT_EQ(runner->status(), Status::Passed) << runner->failure();
}

// The charger pages as far as the operator's road needs them: page switches, the template
// mark, the start's popup and the prompt key.
void pages(PluginSide& plugin, uint16_t addr, uint32_t value, bool channel_idle) {
    // The uploads not listed here get no answer, so a step that waits for another page then runs
    // into its time limit.
    if (addr == 0x51FF && value == 1) plugin.show_page(64);
    // The range and the low byte FF together pick 91FF, 92FF and 93FF, the key addresses of three
    // pages; 16 is the key back to the channels.
    if (addr >= 0x91FF && addr <= 0x93FF && (addr & 0xFF) == 0xFF && value == 16) plugin.show_page(64);
    if (addr == 0x90FF && value >= 1 && value <= 3) plugin.show_page(channel_idle ? 65 : 67);
    // A touch on one of eight templates clears the eight marks and sets its own: 9133 sets the
    // mark at 9103, which is template 4.
    if (addr >= 0x9130 && addr <= 0x9137) {
        for (uint16_t i = 0; i < 8; ++i) plugin.write_words(static_cast<uint16_t>(0x9100 + i), {0});
        plugin.write_words(static_cast<uint16_t>(0x9100 + (addr - 0x9130)), {1});
    }
    if (addr == 0x91FF && value == 17) plugin.show_page(66);
    if ((addr == 0x91FF || addr == 0x92FF) && (value == 18 || value == 50)) plugin.show_page(67);
    // Writes the popup's text without opening the popup page, so a test that later closes it has
    // to open it beforehand.
    if (addr == 0x93FF && value == 49) plugin.write_text(0x7DA0, "通道1使用模板:2启动充电成功");
    if (addr == 0x7DFF && value == 1) plugin.close_popup();
}

TEST_F(ScenarioAtThePanel, TheOperatorTouchesTheKeysOfThePagesShown) {
    ASSERT_TRUE(plugin.ok());
    // The road starts at the main menu, and the popup is open from the outset because pages()
    // sends no frame that opens it.
    plugin.show_page(1);
    plugin.open_popup();
    settle(2);
    start(
        "start ch1 template 2\n"
        "expect popup 通道1使用模板:2启动充电成功\n"
        "select ch2\n"
        "choose template 4\n"
        "press edit\n"
        "enter current 12.5\n"
        "enter name BANK-7\n"
        "enter mode cccv\n"
        "press apply\n"
        "expect page 67\n"
        "press prompt\n"
        "expect popup closed\n");
    const auto uploads =
        run(60.0, [this](uint16_t addr, uint32_t value, const std::string&) { pages(plugin, addr, value, true); });
    EXPECT_EQ(runner->status(), Status::Passed) << runner->failure();
    const std::vector<std::string> expected = {
        "51FF=1",                              // main menu: the charger pages
        "90FF=1",                              // channel 1
        "9131=1",                              // template 2
        "91FF=50",                             // its main page
        "93FF=49",                             // start
        "93FF=16",                             // back to the channels
        "90FF=2",   "9133=1",      "91FF=17",  // channel 2, template 4, edit it
        "9216=125", "9230=BANK-7", "9213=1",   // 12.5 A, its name, CCCV
        "92FF=18",                             // apply
        "7DFF=1",                              // the popup's prompt key
    };
    // Comparing the whole list also catches an extra touch, a missing one or a changed order.
    EXPECT_EQ(uploads, expected);
    // The 14 touches take 7 s at this pace, which leaves 8 s for the answers.
    EXPECT_LT(t, 15.0) << "half a second per touch and the pages' answers";
}

TEST_F(ScenarioAtThePanel, AnOperatorStepThatCannotBeDoneFailsWithTheReason) {
    ASSERT_TRUE(plugin.ok());
    // The first two steps fail on the page that answers the channel key, 67 for a busy channel and
    // 65 for an idle one. The other three wait out their 15 s.
    struct Case {
        const char* step;
        uint16_t page;  // shown when the step begins
        bool channel_idle;
        const char* why;
    } cases[] = {
        {"start ch1", 64, false, "panel.scn:1: ch1 is not idle: the panel opened its main page"},
        {"stop ch3", 1, true, "panel.scn:1: ch3 is idle: there is nothing to stop"},
        {"press save", 65, true, "panel.scn:1: the panel shows page 65, not page 66 after 15 s"},
        {"enter battery 100", 67, true,
         "panel.scn:1: the panel shows page 67, not the template editing page after 15 s"},
        {"select ch2", 55, true, "panel.scn:1: no way from page 55 to the channel page within 15 s"},
    };
    for (const auto& c : cases) {
        // The pages may have answered touches in the case before, so the total is read anew and
        // just the page switch is added.
        const size_t frames = panel.frame_count();
        plugin.show_page(c.page);
        settle(frames + 1);
        start(c.step);
        const bool idle = c.channel_idle;
        run(t + 40.0, [&](uint16_t addr, uint32_t value, const std::string&) { pages(plugin, addr, value, idle); });
        EXPECT_EQ(runner->status(), Status::Failed) << c.step;
        EXPECT_EQ(runner->failure(), c.why);
    }
}

TEST(PanelText, GbkToAndFromUtf8) {
    // The literal is split because a hex escape takes in every hex digit that follows, so the 1
    // would become part of the last escape.
    EXPECT_EQ(gbk_from_utf8("通道1"),
              "\xCD\xA8\xB5\xC0"
              "1");
    EXPECT_EQ(utf8_from_gbk("\xCD\xA8\xB5\xC0"
                            "1"),
              "通道1");
    // The bad byte turns into one question mark, and decoding goes on with the next byte.
    EXPECT_EQ(utf8_from_gbk("A\xFF"
                            "B"),
              "A?B")
        << "a byte that is no GBK";
    // The first text is proper UTF-8 for a character that GBK lacks; the second is the first byte
    // of a two-byte character without its second. Both are refused with the same exception type.
    EXPECT_THROW(gbk_from_utf8("\xF0\x9F\x94\x8B"), std::invalid_argument) << "no GBK form";
    EXPECT_THROW(gbk_from_utf8("\xC3"), std::invalid_argument) << "not UTF-8";
}

}  // namespace
