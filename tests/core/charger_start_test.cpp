// Charging start-up on the controller: the manager, its channels from the stored templates
// and its threads, and channels kept apart while one of them is busy.
#include "core/charger_start.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/bytes.h"
#include "base/json_text.h"
#include "charging/charger_manager.h"
#include "charging/charging_channel.h"
#include "charging/start_reason.h"
#include "records/app_manage.h"
#include "records/iface_settings.h"
#include "records/run_record_writer.h"
#include "storage/schema.h"
#include "storage/sqlite_db.h"
#include "support/channel_fixture.h"
#include "support/eventually.h"
#include "support/fake_clock.h"
#include "support/korvane_fixture.h"
#include "support/log_capture.h"
#include "support/settled_databases.h"

namespace {

// Drives a charger manager through its own threads and polls for results, since packets and
// commands are handled away from the test thread. The Manager fixture lets charger_start() build
// and publish the manager from this device list and the stored templates. ChannelsApart assembles
// two channels by hand, so that one can be stalled at a Gate while an over-voltage frame reaches
// the other. Both fixtures unpublish the manager before stopSystem(), and the gate must be open
// before the threads are stopped.
DeviceList two_channels() {
    DeviceList d;
    d.relay(100).charger(11, "wmbcharger2", 1, 40, 1, 10).charger(12, "wmbcharger2", 2, 40, 1, 11);
    d.charger(21, "wmbchargeryfy", 3, 30, 1, 20);
    return d;
}

class Manager : public ::testing::Test {
protected:
    // The charger thread's start-up without the thread: the controller's end stops what
    // start_charging started.
    Manager() { f.korvane->init_charge_drivers(); }
    static Sqlite_db& db() { return SqliteDbHolder::Instance(); }
    KorvaneFixture f{two_channels()};
};

TEST_F(Manager, ChannelsWithoutTheirFirstTemplateStayUnconfigured) {
    db().MultiChgRemoveEvent();
    for (uint32_t c : {1u, 3u}) {
        wmb_multi_chg t = stored_charge_template(c, 1);
        db().MultiChgAddEvent(t);
    }
    LogCapture log;
    auto manager = f.korvane->start_charging();
    EXPECT_EQ(charger_manager(), manager);
    EXPECT_EQ(f.korvane->manager(), manager);
    EXPECT_TRUE(log.contains("mlti_chg_template_overview_display multi_chg error:2,1"));
    ASSERT_TRUE(manager->getChannel(0) && manager->getChannel(1) && manager->getChannel(2));
    EXPECT_FALSE(manager->getChannel(3));
    EXPECT_FALSE(manager->getChannel(-1));
    EXPECT_EQ(manager->getChannel(0)->getStatus().strategy_name, "恒流恒压充电");
    EXPECT_EQ(manager->getChannel(1)->getStatus().strategy_name, "未配置");
    EXPECT_EQ(manager->getChannel(2)->getStatus().params.group_max_cur, 0u);  // channel 3 has no modules

    // The producers' packets reach the channel of their position through its worker; others
    // are dropped.
    for (int id : {1, 3, -1}) {
        HardwareDataPacket p;
        p.setChannelId(id);
        p.setVoltage(48.5f);
        f.korvane->packets().onHardwareDataPush(p);
    }
    EXPECT_TRUE(eventually([&] { return manager->getChannel(1)->getStatus().data.voltage == 48.5f; }));
    EXPECT_FLOAT_EQ(manager->getChannel(0)->getStatus().data.voltage, 0.0f);
    EXPECT_FLOAT_EQ(manager->getChannel(2)->getStatus().data.voltage, 0.0f);
}

TEST_F(Manager, PagesNeverSeeAManagerWithoutAllItsChannels) {
    db().MultiChgRemoveEvent();
    std::atomic<bool> reading{true}, seen{false}, incomplete{false};
    std::thread page([&] {
        while (reading) {
            auto m = charger_manager();
            if (!m) continue;
            seen = true;
            for (int i = 0; i < 3; ++i) incomplete = incomplete || !m->getChannel(i);
        }
    });
    auto manager = f.korvane->start_charging();
    EXPECT_TRUE(eventually([&] { return seen.load(); }));
    reading = false;
    page.join();
    EXPECT_FALSE(incomplete.load());
}

// ---- a safe start ----

bool journalled(const std::vector<JournalEntry>& journal, const std::string& line) {
    return std::any_of(journal.begin(), journal.end(), [&](const JournalEntry& e) { return e.str() == line; });
}

// The relay words sent, in order.
std::vector<unsigned> relay_words(const std::vector<JournalEntry>& journal) {
    std::vector<unsigned> words;
    for (const auto& e : journal) {
        Json::Value v;
        if (e.kind == JournalEntry::Send && e.code == 310 && json_parse_object(e.payload, v))
            words.push_back(v["SetValue"].asUInt());
    }
    return words;
}

TEST_F(Manager, EveryModuleIsCommandedOffAndEveryRelayOpenedBeforeAChannelCanStart) {
    db().MultiChgRemoveEvent();
    // The relay board takes its time with each word: a start asked for as soon as the pages
    // see the channels would fall within the switch-off if it did not wait for it.
    f.io->set_handler([](const JournalEntry& e) -> std::optional<int> {
        if (e.kind == JournalEntry::Send && e.code == 310) std::this_thread::sleep_for(std::chrono::milliseconds(30));
        return std::nullopt;
    });
    std::atomic<bool> done{false};
    std::vector<JournalEntry> at_start;  // the journal when the page's start returned
    int started = -1;
    std::thread page([&] {
        while (!done) {
            auto m = charger_manager();
            if (!m) continue;
            started = m->getChannel(0)->start();
            at_start = f.io->entries();
            done = true;
        }
    });
    auto manager = f.korvane->start_charging();
    EXPECT_TRUE(eventually([&] { return done.load(); }));
    done = true;
    page.join();
    f.io->set_handler(nullptr);

    EXPECT_EQ(started, E_START_DEVICE_OFFLINE);  // no device has reported yet
    // Channel 1's two FSB modules were off and its relay open before its start went on.
    EXPECT_TRUE(journalled(at_start, "send 11 58 [01 00] 5")) << f.io->dump();
    EXPECT_TRUE(journalled(at_start, "send 12 58 [01 00] 5")) << f.io->dump();
    const auto before_start = relay_words(at_start);
    const auto raised = std::find_if(before_start.begin(), before_start.end(), [](unsigned w) { return w & 0x04u; });
    ASSERT_NE(raised, before_start.end()) << "channel 1's pulse bit went up";
    EXPECT_TRUE(std::any_of(raised, before_start.end(), [](unsigned w) { return (w & 0x0Cu) == 0; }))
        << "and down again after its second, the hold bit clear";

    // Every channel: the YFY module of channel 2 too, and three words of each off sequence
    // that leave the board's word 0.
    const auto all = f.io->entries();
    EXPECT_TRUE(journalled(all, "send 21 53 [00 00] 5"));
    const auto words = relay_words(all);
    EXPECT_EQ(words.size(), 9u);
    ASSERT_FALSE(words.empty());
    EXPECT_EQ(f.korvane->do_value(), 0u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(manager->getChannel(i)->getState(), CHANNEL_IDLE) << i;
        EXPECT_EQ(manager->getChannel(i)->alert(), 0) << i;
        EXPECT_FALSE(manager->getChannel(i)->switchOffPending()) << i;
    }
}

TEST_F(Manager, AStartUpSwitchOffThatIsRefusedLeavesItsChannelInFaultAndIsRetried) {
    db().MultiChgRemoveEvent();
    std::atomic<bool> refusing{true};
    f.io->set_handler([&](const JournalEntry& e) -> std::optional<int> {
        if (refusing && e.data_id == 21 && e.code == 53 && e.payload == std::string("\0\0", 2)) return -1;
        return std::nullopt;
    });
    auto manager = f.korvane->start_charging();
    auto two = manager->getChannel(1);
    EXPECT_EQ(two->getState(), CHANNEL_FAULT);
    EXPECT_EQ(two->alert(), 1);
    EXPECT_TRUE(two->switchOffPending());
    EXPECT_EQ(two->start(), E_START_FAULT);
    EXPECT_EQ(manager->getChannel(0)->getState(), CHANNEL_IDLE);
    refusing = false;
    EXPECT_TRUE(eventually([&] { return !two->switchOffPending(); })) << "the checker retries it";
    f.io->set_handler(nullptr);
}

// ---- no channel waits on another ----

// A door a device command or a run-record write waits at until the test opens it.
class Gate {
public:
    // Waits until open; true when the caller had to wait.
    bool pass() {
        std::unique_lock<std::mutex> lock(m_);
        if (open_) return false;
        ++waiting_;
        cv_.notify_all();
        // The wait releases the mutex, so open() and someone_waits() can still take it. The
        // predicate covers spurious wake-ups. Nothing closes the gate again, so later callers
        // return false at once.
        cv_.wait(lock, [this] { return open_; });
        return true;
    }
    void open() {
        std::lock_guard<std::mutex> lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    bool someone_waits() {
        std::lock_guard<std::mutex> lock(m_);
        return waiting_ > 0;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
    // Counts callers that found the gate closed. It is not lowered on release, so someone_waits()
    // stays true after open().
    int waiting_ = 0;
};

// The run records of the plug-in, whose saves wait at a gate.
class GatedRecords : public RunRecords {
public:
    GatedRecords(Gate& gate, RunRecords& real) : gate_(gate), real_(real) {}
    uint32_t open(uint8_t c, uint8_t t, uint16_t a) override { return real_.open(c, t, a); }
    void save(uint32_t id, const RealTimeData& d) override {
        gate_.pass();
        real_.save(id, d);
    }
    void close(uint32_t id, uint8_t c, uint8_t t, uint8_t code, float ah) override { real_.close(id, c, t, code, ah); }

private:
    Gate& gate_;
    RunRecords& real_;
};

enum class Busy { RefusingRelayBoard, SavingHistory, RetryingSwitchOff };

// Channel 1 (index 0, YFY modules 31 and 32) is kept busy while channel 2 (index 1, YFY
// module 41) sees its voltage rise above the protection voltage; the manager runs its own
// threads on the real clock, moved past the settling.
class ChannelsApart : public ::testing::TestWithParam<Busy> {
protected:
    static DeviceList devices() {
        DeviceList d;
        d.relay(100).group(201, 2, 1, 1).group(202, 3, 1, 1);
        d.charger(31, "wmbchargeryfy", 1, 50, 1, 10).charger(32, "wmbchargeryfy", 2, 50, 1, 11);
        d.charger(41, "wmbchargeryfy", 3, 50, 1, 20);
        return d;
    }
    static TemplateParameters params(uint32_t save_interval) {
        TemplateParameters p = test_charge_parameters();
        p.chg_cur = 30.0f;
        p.chg_cap = 1000.0f;
        p.save_interval = save_interval;
        return p;
    }
    void SetUp() override {
        f.korvane->init_charge_drivers();
        SqliteDbHolder::Instance().ClearDB_WmbDataManagement();
        ChargingPorts busy_ports = f.korvane->charging_ports(0);
        if (GetParam() == Busy::SavingHistory) busy_ports.records = &records;
        manager = std::make_shared<ChargerManager>();
        manager->addChannel(std::make_shared<ChargingChannel>(0, busy_ports));
        manager->addChannel(std::make_shared<ChargingChannel>(1, f.korvane->charging_ports(1)));
        manager->startSystem();
        f.korvane->packets().attach(manager);
        publish_charger_manager(manager);
    }
    void TearDown() override {
        gate.open();
        publish_charger_manager(nullptr);
        f.korvane->packets().attach(nullptr);
        manager->stopSystem();
        f.io->set_handler(nullptr);
    }
    void group_frame(uint32_t id, float volts) {
        std::vector<unsigned char> frame(12, 0);
        write_u16_le(&frame[4], static_cast<uint16_t>(volts * 100.0f));
        f.korvane->SendDeviceData(id, 2, 0, frame.data(), 12);
    }
    // Every source of both channels reports once.
    void report() {
        std::vector<unsigned char> relay(6, 0);
        write_u16_le(&relay[4], f.korvane->do_value());
        f.korvane->SendDeviceData(100, 2, 0, relay.data(), 6);
        group_frame(201, 50.0f);
        group_frame(202, 50.0f);
        for (uint32_t id : {31u, 32u, 41u}) {
            std::vector<unsigned char> module(203, 0);
            f.korvane->SendDeviceData(id, 2, 0, module.data(), id == 41 ? 201 : 202);
        }
        for (int c = 0; c < 2; ++c) {
            HardwareDataPacket p;
            p.setChannelId(c);
            p.setTemperature(25.0f);
            manager->onHardwareDataPush(p);
        }
    }
    static bool module_off(const JournalEntry& e, uint32_t id) {
        return e.kind == JournalEntry::Send && e.data_id == id && e.code == 53 && e.payload == std::string("\0\0", 2);
    }
    static bool opens_channel_one(const JournalEntry& e) {
        Json::Value v;
        return e.code == 310 && json_parse_object(e.payload, v) && ((v["SetValue"].asUInt() >> 2) & 1u);
    }

    ShiftedClock clock;
    KorvaneFixture f{devices()};
    Gate gate;
    GatedRecords records{gate, f.korvane->run_records()};
    std::shared_ptr<ChargerManager> manager;
};

TEST_P(ChannelsApart, AnOverVoltageIsHandledWhileAnotherChannelIsBusy) {
    const Busy busy = GetParam();
    std::atomic<int> module_offs_of_31{0};
    f.io->set_handler([&](const JournalEntry& e) -> std::optional<int> {
        // pass() is true only for a caller that had to wait, so the command that was held is
        // refused with -1. Once the gate is open, matching commands fall through to nullopt like
        // those the handler leaves alone.
        if (busy == Busy::RefusingRelayBoard && opens_channel_one(e) && gate.pass()) return -1;
        // Module 31's first three power-offs are refused at once by the later check, which uses up
        // the attempts of one switch-off. The fourth raises the counter above 3 and belongs to the
        // retry, so that one waits at the gate.
        if (busy == Busy::RetryingSwitchOff && module_off(e, 31) && ++module_offs_of_31 > 3) {
            gate.pass();
            return -1;
        }
        if (busy == Busy::RetryingSwitchOff && module_off(e, 31)) return -1;
        return std::nullopt;
    });
    auto one = manager->getChannel(0), two = manager->getChannel(1);
    one->setTemplateConfig(params(busy == Busy::SavingHistory ? 0 : 100000));  // 0: a save with every packet
    two->setTemplateConfig(params(100000));
    report();
    ASSERT_TRUE(eventually(
        [&] { return one->deviceStatus() == DEV_STATUS_DATA_READY && two->deviceStatus() == DEV_STATUS_DATA_READY; }));
    ASSERT_EQ(one->start(), 0);
    ASSERT_EQ(two->start(), 0);
    // The shift makes the earlier readings 25 seconds old, so the sources report again at the new
    // time.
    clock.shift(std::chrono::seconds(25));  // past the settling
    report();

    // Channel 1 gets busy: its run ends at a relay board that does not answer, a history
    // save that does not return, or a switch-off whose retry does not return.
    if (busy != Busy::SavingHistory) group_frame(201, 59.0f);
    // Channel 1 must really be stuck before channel 2 gets its over-voltage, or the reaction would
    // prove nothing. When saving history no over-voltage is needed, as the packets themselves lead
    // to a save.
    ASSERT_TRUE(eventually([&] { return gate.someone_waits(); }));

    const auto sent = std::chrono::steady_clock::now();
    group_frame(202, 59.0f);
    const bool reacted = f.io->wait_until(
        [](const std::vector<JournalEntry>& j) {
            return std::any_of(j.begin(), j.end(), [](const JournalEntry& e) { return module_off(e, 41); });
        },
        std::chrono::seconds(30));
    const auto reaction = std::chrono::steady_clock::now() - sent;
    EXPECT_TRUE(reacted) << "channel 2's modules were not switched off while channel 1 was busy";
    EXPECT_TRUE(gate.someone_waits());
    // The reaction time is recorded for the test report only; the pass condition is the 30 second
    // limit above.
    RecordProperty("reaction_us",
                   std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(reaction).count()));
    gate.open();
    EXPECT_TRUE(eventually([&] { return two->getState() != CHANNEL_CHARGING; }));
}

std::string busy_name(const ::testing::TestParamInfo<Busy>& info) {
    // Indexed by the enum's value, so the names must stay in the order of Busy.
    const char* names[] = {"RefusingRelayBoard", "SavingHistory", "RetryingSwitchOff"};
    return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(While, ChannelsApart,
                         ::testing::Values(Busy::RefusingRelayBoard, Busy::SavingHistory, Busy::RetryingSwitchOff),
                         busy_name);

// ---- the start's run records and settings ----

std::string history_file() { return korvane_database_folder() + "/" + storage::kHistoryDbName; }

// A run that the last start left open (its process ended while it charged) is closed by the
// next start, at its last sample and with the stop code that says so, before any channel
// can start a run of its own.
TEST_F(Manager, TheStartClosesTheRunsTheLastStartLeftOpen) {
    ASSERT_TRUE(settled_databases(f.korvane->run_records()).ClearDB_RunRecordsAndSamples());
    {
        SQLite::Database history(history_file(), SQLite::OPEN_READWRITE);
        history.exec(
            "INSERT INTO wmb_data_management (data_id, dev_type, temp_id, data_type, dsg_tmp, chg_tmp, ups_tmp, "
            "sys_tmp, work_id, current, capacity, bat_num, test_time, begin_time, over_time, stop_reason) VALUES "
            "(2000, 10, 0, 1, x'00', x'00', x'00', x'00', 900, 30, 2500, 0, 10, '2026-01-01 08:00:00', "
            "'2026-01-01 08:00:10', 255)");
        history.exec(
            "INSERT INTO wmb_device_history_vector (data_id, work_id, original_data, added_datetime) VALUES "
            "(10, 900, zeroblob(12), '2026-01-01 08:00:05'), (10, 900, zeroblob(12), '2026-01-01 08:00:10')");
    }
    LogCapture log;
    auto manager = f.korvane->start_charging();
    auto row = settled_databases(f.korvane->run_records()).ManageGetWorkId(900);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->stop_reason, kStopCodeInterrupted);
    EXPECT_EQ(row->over_time, boost::posix_time::time_from_string("2026-01-01 08:00:10"));
    EXPECT_EQ(row->capacity, 2500u) << "the figures of its last save stay";
    EXPECT_TRUE(log.contains("run record WORK ID:900 was still open at start-up"));
}

// A first start on keys that hold nothing: the controller's start loads the settings with
// their defaults before the charger thread converts any template, whichever of the display
// and charger threads would run first.
TEST(FirstStart, EveryChannelConvertsWithTheDefaultsOfTheEmptyKeys) {
    {
        SQLite::Database main(korvane_database_folder() + "/" + storage::kMainDbName, SQLite::OPEN_READWRITE);
        main.exec("DELETE FROM config");
    }
    set_system_mchg.set(set_system_mchg_data{});  // as a new process holds it
    KorvaneFixture f{two_channels()};
    f.korvane->init_charge_drivers();
    Sqlite_db& db = SqliteDbHolder::Instance();
    db.MultiChgRemoveEvent();
    for (uint32_t c : {1u, 2u, 3u}) {
        wmb_multi_chg t = stored_charge_template(c, 1);
        db.MultiChgAddEvent(t);
    }
    auto manager = f.korvane->start_charging();
    const float expected[] = {40.0f, 40.0f, 70.0f};  // chg1_cur_prot, chg2_cur_prot, chg3_cur_prot
    for (int c = 0; c < 3; ++c)
        EXPECT_FLOAT_EQ(manager->getChannel(c)->getStatus().params.protect_cur, expected[c]) << "channel " << c;
    EXPECT_EQ(db.ConfigGetKey(config_key::kChg3CurProt), "70") << "the default is stored";
}

}  // namespace
