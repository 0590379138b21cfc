/*
 * Tests the blocking queue between producer and consumer threads, and the plain records used in
 * charging. A pop waits until an item arrives or the queue is stopped; after a stop, items already
 * queued still come out, then pop returns false and new pushes are dropped. The record tests pin
 * the flag kept for each packet field and the default times of a template.
 */
#include "charging/utils_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "charging/charging_records.h"

TEST(UtilsQueue, PopWaitsForAPush) {
    UtilsQueue<int> q;
    std::atomic<bool> waiting{false}, popped{false};
    int got = 0;
    std::thread consumer([&] {
        waiting = true;
        EXPECT_TRUE(q.pop(got));
        popped = true;
    });
    while (!waiting) std::this_thread::yield();
    // The flag can only be set after pop() returns, so this check holds however the threads are
    // scheduled.
    EXPECT_FALSE(popped.load());  // nothing to pop before the push, however long it takes
    q.push(42);
    consumer.join();
    EXPECT_TRUE(popped.load());
    EXPECT_EQ(got, 42);
}

TEST(UtilsQueue, KeepsEachProducersOrder) {
    UtilsQueue<std::pair<int, int>> q;
    constexpr int kProducers = 4, kItems = 2000;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&q, p] {
            for (int i = 0; i < kItems; ++i) q.push({p, i});
        });
    // Items of different producers may interleave freely, so there is one expected number per
    // producer. Each must see its own items as 0, 1, 2 and so on, without gaps or repeats.
    std::vector<int> next(kProducers, 0);
    for (int n = 0; n < kProducers * kItems; ++n) {
        std::pair<int, int> item;
        ASSERT_TRUE(q.pop(item));
        ASSERT_EQ(item.second, next[item.first]) << "producer " << item.first;
        ++next[item.first];
    }
    for (auto& t : producers) t.join();
}

TEST(UtilsQueue, StopEndsTheWaitAndDropsLaterItems) {
    UtilsQueue<int> q;
    q.push(1);
    std::thread consumer([&] {
        int v = 0;
        EXPECT_TRUE(q.pop(v));  // what was queued still comes out
        EXPECT_EQ(v, 1);
        EXPECT_FALSE(q.pop(v));
    });
    q.stop();  // before or after the first pop: what was queued comes out either way
    consumer.join();
    q.push(2);
    EXPECT_EQ(q.size(), 0u);
}

TEST(HardwareDataPacket, SettersFlagOnlyWhatTheyCarry) {
    HardwareDataPacket p;
    EXPECT_EQ(p.flags, 0u);
    EXPECT_EQ(p.voltage, 0.0f);
    p.setChannelId(2);
    p.setCurrent(3.0f);
    p.setCapacity(1.0f);
    // Voltage and temperature were not set, so their flags must be absent. A reader of the packet
    // relies on this to tell a reported 0 from no report.
    EXPECT_EQ(p.flags, HW_DATA_FLAG_CHANNEL_ID | HW_DATA_FLAG_CURRENT | HW_DATA_FLAG_CAPACITY);
    p.clearAllData();
    EXPECT_EQ(p.flags, 0u);
    EXPECT_EQ(p.current, 0.0f);
    EXPECT_EQ(p.channelId, 0);
    p.setChannelId(1);
    p.setTemperature(20.0f);
    EXPECT_EQ(p.flags, HW_DATA_FLAG_CHANNEL_ID | HW_DATA_FLAG_TEMPERATURE);
    // The capacity of 1.0 set earlier must not survive the clearing, even though its flag is gone.
    EXPECT_EQ(p.capacity, 0.0f);
}

TEST(TemplateParameters, DefaultsAreFiveSecondSavesAndSixtySecondTimeouts) {
    TemplateParameters t;
    EXPECT_EQ(t.save_interval, 5u);
    for (uint32_t v : t.data_timeout) EXPECT_EQ(v, 60u);
    EXPECT_EQ(t.chg_cur, 0.0f);
    EXPECT_EQ(t.group_max_cur, 0u);
}
