// Faulty devices on the charging road of the real controller: readings that are not
// numbers from each kind of source, a module that falls silent while the others report,
// switch-offs the modules or the relay board refuse after each kind of decision to switch
// off, host calls that throw or answer an error, a start behind a relay that does not
// close, an FSB channel whose first module refuses its power-off, and modules that give
// current while their channel does not charge.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <tuple>

#include "charging/start_reason.h"
#include "support/cabinet_fixture.h"
#include "support/log_capture.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

std::string test_name(const char* why) {
    std::string n;
    for (const char* c = why; *c; ++c) n += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return n;
}

std::vector<unsigned char> from_hex(const std::string& hex) {
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

HardwareDataPacket voltage_packet(int channel, float volts) {
    HardwareDataPacket p;
    p.setChannelId(channel);
    p.setVoltage(volts);
    return p;
}

// ---- readings that are not numbers ----

struct NonFinite {
    const char* why;
    int channel;
    int source;                  // the data source it is a fault of
    float RealTimeData::*field;  // the live value it must not reach
    void (*send)(CabinetTest&);  // the reading as its device or producer delivers it
};

class NonFiniteReading : public CabinetTest, public ::testing::WithParamInterface<NonFinite> {};

TEST_P(NonFiniteReading, IsADeviceFaultOfACharingChannelAtOnce) {
    const NonFinite& r = GetParam();
    start(r.channel, params(r.channel));
    seconds(5);  // charging, still settling: the fault does not wait for the limits
    const uint32_t run = ch(r.channel).workId();
    const float before = ch(r.channel).getStatus().data.*r.field;
    const int offs = module_offs(r.channel);
    LogCapture log;
    r.send(*this);
    EXPECT_EQ(ch(r.channel).getState(), CHANNEL_FAULT);
    EXPECT_EQ(ch(r.channel).alert(), 1);
    EXPECT_EQ(ch(r.channel).deviceStatus(), r.source);
    EXPECT_GT(module_offs(r.channel), offs);
    EXPECT_FALSE(relay_closed(r.channel));
    EXPECT_FALSE(ch(r.channel).switchOffPending());
    EXPECT_EQ(ch(r.channel).getStatus().data.*r.field, before);
    auto row = db().ManageGetWorkId(static_cast<int>(run));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->stop_reason, kStopCodeDeviceFault);
    EXPECT_TRUE(log.contains(std::string("读数无效停止充电,错误代码:") + std::to_string(r.source)));
    EXPECT_TRUE(log.contains(device_status_text[r.source]));
    // The fault is no reading either: the next check still names the source.
    check();
    EXPECT_EQ(ch(r.channel).deviceStatus(), r.source);
}

TEST_P(NonFiniteReading, AnIdleChannelKeepsItsValuesAndLogsOnceAMinute) {
    const NonFinite& r = GetParam();
    ch(r.channel).setTemplateConfig(params(r.channel));
    make_ready();
    const float before = ch(r.channel).getStatus().data.*r.field;
    const int offs = module_offs(r.channel);
    const std::string line = "通道" + std::to_string(r.channel) + " " + device_status_text[r.source] + " 读数无效";
    LogCapture log;
    for (int i = 0; i < 3; ++i) {
        r.send(*this);
        clock.advance(std::chrono::seconds(1));
    }
    EXPECT_EQ(ch(r.channel).getState(), CHANNEL_IDLE);
    EXPECT_EQ(ch(r.channel).getStatus().data.*r.field, before);
    EXPECT_EQ(module_offs(r.channel), offs);
    EXPECT_EQ(log.count(line), 1u);
    // Until a number comes again the source is not ready and the channel does not start.
    check();
    EXPECT_EQ(ch(r.channel).deviceStatus(), r.source);
    EXPECT_EQ(ch(r.channel).start(), E_START_DEVICE_OFFLINE);
    clock.advance(std::chrono::seconds(60));
    r.send(*this);
    EXPECT_EQ(log.count(line), 2u);
    ambient = "25000";
    make_ready();
    EXPECT_EQ(ch(r.channel).deviceStatus(), DEV_STATUS_DATA_READY);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, NonFiniteReading,
    ::testing::Values(
        // 54 V, current NaN, capacity 1 Ah.
        NonFinite{
            "FSB current NaN", CabinetTest::kFsb, DEV_STATUS_MODULE_CUR_ERR, &RealTimeData::current,
            [](CabinetTest& t) { t.frame(41, from_hex("00000000 00005842 00000000 0000C07F 0000803F 00000000")); }},
        NonFinite{"FSB current infinite", CabinetTest::kFsb, DEV_STATUS_MODULE_CUR_ERR, &RealTimeData::current,
                  [](CabinetTest& t) { t.frame(42, fsb_frame(54.0f, kInf, 1.0f)); }},
        NonFinite{"FSB capacity NaN", CabinetTest::kFsb, DEV_STATUS_MODULE_CAP_ERR, &RealTimeData::capacity,
                  [](CabinetTest& t) { t.frame(43, fsb_frame(54.0f, 10.0f, kNaN)); }},
        NonFinite{"FSB capacity minus infinite", CabinetTest::kFsb, DEV_STATUS_MODULE_CAP_ERR, &RealTimeData::capacity,
                  [](CabinetTest& t) { t.frame(41, fsb_frame(54.0f, 10.0f, -kInf)); }},
        NonFinite{"YFY current NaN", CabinetTest::kYfy, DEV_STATUS_MODULE_CUR_ERR, &RealTimeData::current,
                  [](CabinetTest& t) { t.frame(31, yfy_frame(2, 0, 54.0f, kNaN, 1.0f)); }},
        NonFinite{"YFY current minus infinite", CabinetTest::kSingle, DEV_STATUS_MODULE_CUR_ERR, &RealTimeData::current,
                  [](CabinetTest& t) { t.frame(51, yfy_frame(1, 0, 54.0f, -kInf, 1.0f)); }},
        NonFinite{"YFY capacity infinite", CabinetTest::kYfy, DEV_STATUS_MODULE_CAP_ERR, &RealTimeData::capacity,
                  [](CabinetTest& t) { t.frame(32, yfy_frame(2, 1, 54.0f, 10.0f, kInf)); }},
        // A module whose voltage is no number gives no current that could be summed.
        NonFinite{"FSB voltage NaN", CabinetTest::kFsb, DEV_STATUS_MODULE_CUR_ERR, &RealTimeData::current,
                  [](CabinetTest& t) { t.frame(42, fsb_frame(kNaN, 10.0f, 1.0f)); }},
        NonFinite{"YFY voltage infinite", CabinetTest::kYfy, DEV_STATUS_MODULE_CUR_ERR, &RealTimeData::current,
                  [](CabinetTest& t) { t.frame(32, yfy_frame(2, 1, kInf, 10.0f, 1.0f)); }},
        NonFinite{"group voltage NaN", CabinetTest::kSingle, DEV_STATUS_VOLCUR_BOARD_ERR, &RealTimeData::voltage,
                  [](CabinetTest& t) { t.packet(voltage_packet(CabinetTest::kSingle, kNaN)); }},
        NonFinite{"group voltage infinite", CabinetTest::kYfy, DEV_STATUS_VOLCUR_BOARD_ERR, &RealTimeData::voltage,
                  [](CabinetTest& t) { t.packet(voltage_packet(CabinetTest::kYfy, kInf)); }},
        NonFinite{"sensor temperature NaN", CabinetTest::kYfy, DEV_STATUS_BOARD_TEMP_ERR, &RealTimeData::temperature,
                  [](CabinetTest& t) {
                      t.ambient = "nan";
                      t.report();
                  }},
        NonFinite{"sensor temperature infinite", CabinetTest::kFsb, DEV_STATUS_BOARD_TEMP_ERR,
                  &RealTimeData::temperature,
                  [](CabinetTest& t) {
                      t.ambient = "inf";
                      t.report();
                  }}),
    [](const ::testing::TestParamInfo<NonFinite>& info) { return test_name(info.param.why); });

// ---- switch-offs that do not hold ----

enum class Refused { ModuleOff, RelayOpen };

struct Decision {
    const char* why;
    uint32_t mode;
    bool started;  // the channel charges before the decision
    // Brings the channel to its decision to switch off, with the refusal in place.
    void (*decide)(CabinetTest&, int channel);
    int stop_code[2];  // of the run record in the end, by Refused; -1: no run record
};

class RefusedSwitchOff : public CabinetTest, public ::testing::WithParamInterface<std::tuple<Decision, Refused>> {
protected:
    int attempts(Refused what, int c) const { return what == Refused::ModuleOff ? module_offs(c) : relay_opens(c); }
    void set_refusal(Refused what, int c, bool on) {
        if (what == Refused::ModuleOff)
            refuse[c].module_off = on ? kAllModules : 0;
        else
            refuse[c].relay_open = on;
    }
};

TEST_P(RefusedSwitchOff, IsRetriedEverySecondUnderTheAlertUntilItHolds) {
    const Decision& d = std::get<0>(GetParam());
    const Refused what = std::get<1>(GetParam());
    const int c = CabinetTest::kYfy;
    if (d.started) start(c, params(c, d.mode));
    set_refusal(what, c, true);
    ChargingChannel& channel = ch(c);
    {
        LogCapture log;
        d.decide(*this, c);
        ASSERT_EQ(channel.getState(), CHANNEL_FAULT);
        EXPECT_EQ(channel.alert(), 1);
        EXPECT_TRUE(channel.switchOffPending());
        seconds(1);
        EXPECT_EQ(log.count("关闭仍未成功"), 1u);  // the first retry is logged in full
    }
    // Then retried once a second without a line from the channel or the devices each time.
    {
        LogCapture log;
        for (int s = 0; s < 4; ++s) {
            const int before = attempts(what, c);
            seconds(1);
            EXPECT_GT(attempts(what, c), before) << "second " << s;
        }
        EXPECT_EQ(log.count("关闭仍未成功"), 0u);
        EXPECT_EQ(log.count("关机失败") + log.count("write_do close air switch failed"), 0u);
    }
    // An alert the operator clears comes back while the switch-off fails.
    channel.clearAlert();
    seconds(1);
    EXPECT_EQ(channel.alert(), 1);
    // The operator's stop tries again and reports the failure.
    const int before_stop = attempts(what, c);
    EXPECT_NE(channel.stop(), 0);
    EXPECT_GT(attempts(what, c), before_stop);
    EXPECT_EQ(channel.getState(), CHANNEL_FAULT);

    // Accepted: the next retry holds, and then nothing more is sent.
    set_refusal(what, c, false);
    seconds(1);
    EXPECT_FALSE(channel.switchOffPending());
    const int held = attempts(what, c);
    seconds(5);
    EXPECT_EQ(attempts(what, c), held);
    EXPECT_FALSE(relay_closed(c));
    EXPECT_EQ(channel.getState(), CHANNEL_FAULT);  // until the operator's stop
    EXPECT_EQ(channel.stop(), 0);
    EXPECT_EQ(channel.getState(), CHANNEL_IDLE);

    const int expected = d.stop_code[what == Refused::ModuleOff ? 0 : 1];
    auto row = db().ManageGetLastEvent();
    if (expected < 0) {
        EXPECT_FALSE(row);
    } else {
        ASSERT_TRUE(row);
        EXPECT_EQ(row->stop_reason, expected);
    }
}

const Decision kDecisions[] = {
    {"manual stop",
     0,
     true,
     [](CabinetTest& t, int c) { EXPECT_EQ(t.ch(c).stop(), E_START_MODULE_BIT_CLOSE_FAILED); },
     {0, 0}},
    {"limit trip",
     0,
     true,
     [](CabinetTest& t, int c) {
         t.seconds(21);
         t.reading[c].volts = 59.0f;  // protection 58 V
         t.seconds(1);
     },
     {11, 11}},
    // A CC-CV end whose modules refuse to switch off is the strategy's fault, a device's
    // refusal that ends the run (13); with a relay that refuses the run is complete.
    {"completion",
     1,
     true,
     [](CabinetTest& t, int c) {
         t.reading[c].amps = 30.0f;
         t.seconds(21);
         t.reading[c].amps = 5.0f;  // termination at 10 A
         t.seconds(3);
     },
     {13, 1}},
    {"data time-out",
     0,
     true,
     [](CabinetTest& t, int c) {
         t.reading[c].group_silent = true;
         t.seconds(62);
         t.reading[c].group_silent = false;
     },
     {13, 13}},
    {"strategy fault",
     0,
     true,
     [](CabinetTest& t, int c) {
         t.reading[c].amps = 30.0f;
         t.seconds(21);
         t.refuse[c].output = true;  // the float command
         t.reading[c].amps = 2.0f;   // below the 3 A switch current
         t.seconds(3);
         t.refuse[c].output = false;
     },
     {13, 13}},
    {"failed start",
     0,
     false,
     [](CabinetTest& t, int c) {
         t.ch(c).setTemplateConfig(CabinetTest::params(c));
         t.make_ready();
         t.refuse[c].module_on = true;
         EXPECT_EQ(t.ch(c).start(), E_START_MODULE_OPEN_FAILED);
         t.refuse[c].module_on = false;
     },
     {-1, -1}},
};

INSTANTIATE_TEST_SUITE_P(Decisions, RefusedSwitchOff,
                         ::testing::Combine(::testing::ValuesIn(kDecisions),
                                            ::testing::Values(Refused::ModuleOff, Refused::RelayOpen)),
                         [](const ::testing::TestParamInfo<std::tuple<Decision, Refused>>& info) {
                             return test_name(std::get<0>(info.param).why) +
                                    (std::get<1>(info.param) == Refused::ModuleOff ? "_module_off" : "_relay_open");
                         });

// ---- a start behind a relay that does not close ----

TEST_F(CabinetTest, AStartWithARefusingRelayBoardCommandsNoModule) {
    const int c = kYfy;
    ch(c).setTemplateConfig(params(c));
    make_ready();
    f.io->constant(100, 310, -1);
    f.io->clear();
    LogCapture log;
    EXPECT_EQ(ch(c).start(), E_START_MODULE_BIT_OPEN_FAILED);
    for (const auto& e : f.io->sends()) EXPECT_EQ(e.data_id, 100u) << e.str();
    EXPECT_EQ(ch(c).getState(), CHANNEL_IDLE);
    EXPECT_EQ(ch(c).workId(), kNoWorkId);
    EXPECT_FALSE(ch(c).switchOffPending());
    EXPECT_TRUE(log.contains("通道0 继电器闭合失败，无法启动充电,错误代码:12"));
    EXPECT_FALSE(db().ManageGetLastEvent());
}

// ---- every FSB module is told to switch off ----

TEST_F(CabinetTest, AnFsbModuleThatRefusesItsPowerOffDoesNotSpareTheOthers) {
    const int c = kFsb;
    start(c, params(c));
    seconds(21);
    refuse[c].module_off = 1u;  // module 1 of three
    f.io->clear();
    reading[c].volts = 59.0f;
    report();
    auto offs_to = [&](uint32_t id) {
        int n = 0;
        for (const auto& e : f.io->sends())
            n += e.data_id == id && e.code == 58 && e.payload == std::string("\x01\x00", 2);
        return n;
    };
    EXPECT_EQ(offs_to(41), 3);  // its own three attempts
    EXPECT_EQ(offs_to(42), 1);
    EXPECT_EQ(offs_to(43), 1);
    EXPECT_EQ(ch(c).getState(), CHANNEL_FAULT);
    EXPECT_TRUE(ch(c).switchOffPending());
    EXPECT_FALSE(relay_closed(c));
    check();  // the retry tells all three again
    EXPECT_EQ(offs_to(41), 6);
    EXPECT_EQ(offs_to(42), 2);
    EXPECT_EQ(offs_to(43), 2);
    refuse[c].module_off = 0;
    seconds(1);
    EXPECT_FALSE(ch(c).switchOffPending());
}

// ---- every module watched ----

// Modules 41, 42 and 43 of the FSB channel give 10, 5 and 5 A; module 41 falls silent.
class SilentModule : public CabinetTest {
protected:
    SilentModule() {
        module_amps[41] = 10.0f;
        module_amps[42] = module_amps[43] = 5.0f;
    }
    float current() { return ch(kFsb).getStatus().data.current; }
};

TEST_F(SilentModule, WhileTheOthersReportIsADeviceFaultOnceItsDataTimeOutHasPassed) {
    start(kFsb, params(kFsb));
    seconds(25);  // past the settling
    EXPECT_FLOAT_EQ(current(), 20.0f);
    const uint32_t run = ch(kFsb).workId();
    silent_modules.insert(41);
    const int offs = module_offs(kFsb);
    LogCapture log;
    seconds(60);  // its last frame 60 s ago: still within the time-out, still summed
    EXPECT_EQ(ch(kFsb).getState(), CHANNEL_CHARGING);
    EXPECT_FLOAT_EQ(current(), 20.0f);
    EXPECT_EQ(module_offs(kFsb), offs);
    seconds(1);
    EXPECT_EQ(ch(kFsb).getState(), CHANNEL_FAULT);
    EXPECT_EQ(ch(kFsb).alert(), 1);
    EXPECT_EQ(ch(kFsb).deviceStatus(), DEV_STATUS_MODULE_CAP_ERR);  // its current and capacity: the last is named
    EXPECT_GT(module_offs(kFsb), offs);
    EXPECT_FALSE(relay_closed(kFsb));
    EXPECT_FALSE(ch(kFsb).switchOffPending());
    EXPECT_FLOAT_EQ(current(), 10.0f) << "the silent module's 10 A are no longer summed";
    auto row = db().ManageGetWorkId(static_cast<int>(run));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->stop_reason, kStopCodeDeviceFault);
    EXPECT_TRUE(log.contains("通道:1 充电模块1 无更新 61 秒"));
    EXPECT_TRUE(log.contains("[通道1] 因为通讯异常停止充电,错误代码:4"));
}

TEST_F(SilentModule, KeepsAnIdleChannelFromStartingUntilItReportsAgain) {
    ch(kFsb).setTemplateConfig(params(kFsb));
    make_ready();
    silent_modules.insert(41);
    seconds(61);
    EXPECT_EQ(ch(kFsb).deviceStatus(), DEV_STATUS_MODULE_CAP_ERR);
    EXPECT_FLOAT_EQ(current(), 10.0f);
    EXPECT_EQ(ch(kFsb).start(), E_START_DEVICE_OFFLINE);
    silent_modules.clear();
    seconds(1);
    EXPECT_EQ(ch(kFsb).deviceStatus(), DEV_STATUS_DATA_READY);
    EXPECT_FLOAT_EQ(current(), 20.0f);
}

// ---- host calls that fail ----

struct HostFailure {
    const char* why;
    int channel;
    HostFault fault;
    bool stop;         // the operator's stop, else a protection trip on the channel's packet road
    const char* line;  // what the log says of it
};

class FailingHostCall : public CabinetTest, public ::testing::WithParamInterface<HostFailure> {};

TEST_P(FailingHostCall, IsARefusalThatIsRetriedAndAStopClosesItsRunOnlyOnceTheChannelIsOff) {
    const HostFailure& h = GetParam();
    const int c = h.channel;
    start(c, params(c));
    seconds(21);
    const uint32_t run = ch(c).workId();
    f.io->add_fault(h.fault);
    {
        LogCapture log;
        if (h.stop) {
            int code = 0;
            EXPECT_NO_THROW(code = ch(c).stop());
            EXPECT_EQ(code, E_START_MODULE_BIT_CLOSE_FAILED);
        } else {
            reading[c].volts = 59.0f;  // protection 58 V
            EXPECT_NO_THROW(seconds(1));
        }
        EXPECT_TRUE(log.contains(h.line)) << h.line;
    }
    EXPECT_EQ(ch(c).getState(), CHANNEL_FAULT);
    EXPECT_EQ(ch(c).alert(), 1);
    EXPECT_TRUE(ch(c).switchOffPending());
    if (h.stop) {
        // The switch-off did not happen: the run stays open.
        EXPECT_EQ(ch(c).workId(), run);
        EXPECT_NO_THROW(seconds(2));
        EXPECT_EQ(ch(c).workId(), run);
    }
    f.io->clear_faults();
    seconds(1);
    EXPECT_FALSE(ch(c).switchOffPending());
    EXPECT_FALSE(relay_closed(c));
    EXPECT_EQ(ch(c).workId(), kNoWorkId);
    auto row = db().ManageGetWorkId(static_cast<int>(run));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->stop_reason, h.stop ? 0 : 11);
}

constexpr uint32_t kRelay = 100;

INSTANTIATE_TEST_SUITE_P(
    Calls, FailingHostCall,
    ::testing::Values(
        HostFailure{"FSB power off throws at a stop",
                    CabinetTest::kFsb,
                    {JournalEntry::Send, 42, 58, true, -1, -1},
                    true,
                    "Host call SendCommand(42, 58) threw: host fault on send 42 58 [01 00] 5; taken as a refusal"},
        HostFailure{"FSB lock throws at a trip",
                    CabinetTest::kFsb,
                    {JournalEntry::Lock, 43, 1, true, -1, -1},
                    false,
                    "Host call LockDevice(43, 1) threw"},
        HostFailure{"YFY lock refused at a stop",
                    CabinetTest::kYfy,
                    {JournalEntry::Lock, 31, 1, false, -2, -1},
                    true,
                    "Host call LockDevice(31, 1) returned -2; taken as a refusal"},
        HostFailure{"YFY release throws at a trip",
                    CabinetTest::kYfy,
                    {JournalEntry::Lock, 31, 0, true, -1, -1},
                    false,
                    "Host call LockDevice(31, 0) threw"},
        HostFailure{"YFY power off answers an error at a trip",
                    CabinetTest::kSingle,
                    {JournalEntry::Send, 51, 53, false, -5, -1},
                    false,
                    "充电模块,关机失败,返回码为:-5"},
        HostFailure{"relay word throws at a stop",
                    CabinetTest::kYfy,
                    {JournalEntry::Send, kRelay, 310, true, -1, -1},
                    true,
                    "Host call SendCommand(100, 310) threw"},
        HostFailure{"relay word throws at a trip",
                    CabinetTest::kFsb,
                    {JournalEntry::Send, kRelay, 310, true, -1, -1},
                    false,
                    "write_do close air switch failed,RET:-1000"}),
    [](const ::testing::TestParamInfo<HostFailure>& info) { return test_name(info.param.why); });

TEST_F(CabinetTest, AStartEventTheHostDoesNotRecordDoesNotHoldTheStartUp) {
    for (bool throws : {true, false}) {
        const int c = kFsb;
        f.io->add_fault({JournalEntry::Event, HostFault::kAnyId, -1, throws, -3, 1});
        LogCapture log;
        start(c, params(c));
        EXPECT_TRUE(log.contains("Host call ReportEvent")) << throws;
        EXPECT_EQ(ch(c).stop(), 0);
    }
}

// ---- modules that give current while their channel does not charge ----

TEST_F(CabinetTest, AModuleGivingCurrentOnAnIdleChannelIsSwitchedOffAfterTheDataTimeOut) {
    const int c = kSingle;
    module_amps[51] = 20.0f;
    make_ready();  // the current is seen from here
    const int offs = module_offs(c), opens = relay_opens(c);
    LogCapture log;
    seconds(60);
    EXPECT_EQ(module_offs(c), offs) << "not before the time-out";
    EXPECT_EQ(ch(c).alert(), 0);
    seconds(1);
    EXPECT_EQ(module_offs(c), offs + 1);
    EXPECT_GT(relay_opens(c), opens);
    EXPECT_EQ(ch(c).alert(), 1);
    EXPECT_EQ(ch(c).getState(), CHANNEL_IDLE);
    EXPECT_TRUE(log.contains("通道2 未在充电, 充电模块电流 20.00 A"));
    // Counted anew from the next check (the off sequence took its second): commanded again
    // when the current goes on for another time-out.
    seconds(61);
    EXPECT_EQ(module_offs(c), offs + 1);
    seconds(1);
    EXPECT_EQ(module_offs(c), offs + 2);
    // Refused: the channel is in fault and the switch-off retried every second.
    refuse[c].module_off = kAllModules;
    seconds(62);
    EXPECT_EQ(module_offs(c), offs + 2 + 3);  // the driver's three attempts, refused
    EXPECT_EQ(ch(c).getState(), CHANNEL_FAULT);
    EXPECT_TRUE(ch(c).switchOffPending());
    const int refused = module_offs(c);
    seconds(2);
    EXPECT_GT(module_offs(c), refused);
}

TEST_F(CabinetTest, NoSwitchOffForACurrentAtTheZeroThresholdOrWhileCharging) {
    module_amps[51] = kZeroCurrentAmps;
    make_ready();
    const int offs = module_offs(kSingle);
    seconds(70);
    EXPECT_EQ(module_offs(kSingle), offs);
    EXPECT_EQ(ch(kSingle).alert(), 0);
    start(kYfy, params(kYfy));
    reading[kYfy].amps = 30.0f;
    const int charging_offs = module_offs(kYfy);
    seconds(70);
    EXPECT_EQ(ch(kYfy).getState(), CHANNEL_CHARGING);
    EXPECT_EQ(module_offs(kYfy), charging_offs);
}

}  // namespace
