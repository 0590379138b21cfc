// Relay control: single bits of the relay word, channel on/off sequences, retries and the
// one-second waits (through the plug-in clock, so the test does not wait).
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "base/bytes.h"
#include "base/json_text.h"
#include "support/fake_clock.h"
#include "support/korvane_fixture.h"
#include "support/log_capture.h"

namespace {

// Switches relay bits through control_relay() and control_channel_relay() and checks both sides of
// each change: the words journaled by f.io and the word kept in do_value(). A sent word is kept
// only once the board accepts it, and a refused one is retried after a wait on the fake clock. The
// expected words show that channel c uses bits 2c+2 and 2c+3: switching on leaves the upper bit
// set, switching off sets and clears the lower bit and then clears the upper one.
class Relay : public ::testing::Test {
protected:
    // The words sent to the relay board, in order.
    std::vector<int> words() const {
        std::vector<int> out;
        for (const auto& e : f.io->sends()) {
            Json::Value v;
            EXPECT_TRUE(json_parse_object(e.payload, v));
            out.push_back(v["SetValue"].asInt());
        }
        return out;
    }
    // Loads the start word as a six-byte report from the device, with the word little-endian in
    // bytes 4 and 5: 0x1234 goes in as 34 12.
    void set_word(uint16_t w) {
        std::vector<unsigned char> fr(6, 0);
        write_u16_le(&fr[4], w);
        f.korvane->SendDeviceData(100, 2, 0, fr.data(), 6);
    }
    // Declared before f, so the fake clock is in place before the fixture is built and outlives
    // it.
    FakeClock clock;
    KorvaneFixture f{sample_cabinet()};
};

TEST_F(Relay, PayloadIsTheCompactJsonOfTheWord) {
    set_word(8);
    EXPECT_EQ(f.korvane->control_relay(2, 1), 1);
    auto sends = f.io->sends();
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].data_id, 100u);
    EXPECT_EQ(sends[0].code, 310);
    EXPECT_EQ(sends[0].option, 3);
    EXPECT_EQ(sends[0].payload, "{\"SetValue\":12,\"signal_id\":\"150800310010\"}\n");
    EXPECT_EQ(f.korvane->do_value(), 12);
}

TEST_F(Relay, ChannelOneOnThenOff) {
    EXPECT_EQ(f.korvane->control_channel_relay(1, true), 1);
    EXPECT_EQ(words(), (std::vector<int>{0, 32}));
    EXPECT_EQ(f.korvane->do_value(), 32);
    EXPECT_TRUE(clock.sleeps().empty());

    f.io->clear();
    EXPECT_EQ(f.korvane->control_channel_relay(1, false), 1);
    // From 32, bit 4 is set (32 + 16 = 48) and cleared again (32), then bit 5 is cleared (0).
    EXPECT_EQ(words(), (std::vector<int>{48, 32, 0}));
    EXPECT_EQ(clock.sleeps(), (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(1000)}));
    EXPECT_EQ(f.korvane->do_value(), 0);
}

TEST_F(Relay, ABoardThatRefusesEverything) {
    f.io->constant(100, 310, -7);
    LogCapture log;
    EXPECT_EQ(f.korvane->control_relay(5, 1), 0);
    EXPECT_EQ(f.io->sends().size(), 3u);
    EXPECT_EQ(clock.sleeps().size(), 3u);  // a second after each attempt, the last one too
    EXPECT_TRUE(log.contains("write_do close air switch failed,RET:-7, retry 3/3..."));
    EXPECT_TRUE(log.contains("write_do close air switch failed after 3 retries errcode:-7"));
    EXPECT_EQ(f.korvane->do_value(), 0);

    f.io->clear();
    EXPECT_EQ(f.korvane->control_channel_relay(0, false), 0);
    // The refused 32 of the call above was not kept, so setting bit 2 gives 4 and not 36.
    EXPECT_EQ(words(), (std::vector<int>{4, 4, 4}));  // only the first step, three attempts
    // sleeps() adds up over the whole test: three waits from the first call, three from the
    // retries here, and one that the channel sequence adds itself although its first step fails.
    EXPECT_EQ(clock.sleeps().size(), 3u + 3u + 1u);
}

TEST_F(Relay, ARetryThatSucceedsStoresTheWord) {
    f.io->script(100, 310, {-1, 0});
    EXPECT_EQ(f.korvane->control_relay(3, 1), 1);
    EXPECT_EQ(f.korvane->do_value(), 8);
    EXPECT_EQ(clock.sleeps().size(), 1u);
}

TEST_F(Relay, BitIndexesTable) {
    struct Case {
        uint16_t start, index;
        int action;
        int sent;
    };
    // An index past the word is no error: the call still returns 1 and sends the word unchanged.
    // So does setting a bit that is already set, as in the third row.
    const Case cases[] = {
        {0x0000, 0, 1, 0x0001},   {0xFFFF, 15, 0, 0x7FFF},
        {0x0010, 4, 1, 0x0010},   {0x0000, 16, 1, 0x0000},  // beyond the 16-bit word
        {0x1234, 32, 1, 0x1234},                            // 32 or more changes nothing
        {0x1234, 200, 0, 0x1234},
    };
    for (const auto& c : cases) {
        set_word(c.start);
        f.io->clear();
        EXPECT_EQ(f.korvane->control_relay(c.index, c.action), 1);
        EXPECT_EQ(words(), std::vector<int>{c.sent}) << c.index;
    }
}

TEST_F(Relay, ChannelThreeDoesNotExist) {
    LogCapture log;
    EXPECT_EQ(f.korvane->control_channel_relay(3, true), 0);
    EXPECT_TRUE(f.io->entries().empty());
    EXPECT_TRUE(log.contains("通道 3 不存在"));
}

TEST_F(Relay, TwoChannelsSwitchingAtOnceKeepEachOthersBits) {
    // Each send gives the other thread its turn, so the two sequences interleave.
    f.io->set_handler([](const JournalEntry&) -> std::optional<int> {
        std::this_thread::yield();
        return std::nullopt;
    });
    auto together = [](const std::function<void()>& x, const std::function<void()>& y) {
        std::atomic<int> ready{0};
        auto go = [&ready](const std::function<void()>& f) {
            // Each thread spins until the other has started too, so that the sequences overlap
            // instead of running one after the other.
            ++ready;
            while (ready < 2) std::this_thread::yield();
            f();
        };
        std::thread a(go, x), b(go, y);
        a.join();
        b.join();
    };
    for (int round = 0; round < 20; ++round) {
        together([&] { EXPECT_EQ(f.korvane->control_channel_relay(0, true), 1); },
                 [&] { EXPECT_EQ(f.korvane->control_channel_relay(2, true), 1); });
        // Bits 3 and 7 give 8 + 128 = 136. A thread that built its word from a value read before
        // the other's change would wipe out the other's bit.
        ASSERT_EQ(f.korvane->do_value(), (1 << 3) | (1 << 7)) << "round " << round;
        together([&] { EXPECT_EQ(f.korvane->control_channel_relay(0, false), 1); },
                 [&] { EXPECT_EQ(f.korvane->control_channel_relay(2, false), 1); });
        ASSERT_EQ(f.korvane->do_value(), 0) << "round " << round;
    }
}

TEST_F(Relay, ARefusedAttemptWaitsWithoutHoldingUpAnotherChannel) {
    // Channel 1's first attempt is refused; channel 3 switches while channel 1 waits.
    std::atomic<bool> refused{false};
    f.io->set_handler([&](const JournalEntry& e) -> std::optional<int> {
        Json::Value v;
        json_parse_object(e.payload, v);
        if (!refused && (v["SetValue"].asUInt() & (1u << 5))) {
            refused = true;
            return -1;
        }
        return std::nullopt;
    });
    EXPECT_EQ(f.korvane->control_relay(5, 1), 1);
    EXPECT_EQ(words(), (std::vector<int>{32, 32}));
    // The second attempt reads the word afresh: a change made during the wait stays.
    f.io->clear();
    // Arms the refusal again. Bit 5 is still set, so the next call's first word, 32 | 8 = 40, is
    // the one refused.
    refused = false;
    // Runs inside the wait after that refusal, so it can finish only if the wait holds no lock
    // this nested call needs. It stores 32 | 128 = 160, and the retry then sends 160 | 8 = 168;
    // sending 40 again would lose bit 7.
    clock.on_sleep([&] { EXPECT_EQ(f.korvane->control_relay(7, 1), 1); });
    EXPECT_EQ(f.korvane->control_relay(3, 1), 1);
    clock.on_sleep(nullptr);
    EXPECT_EQ(f.korvane->do_value(), 32 | 128 | 8);
}

}  // namespace
