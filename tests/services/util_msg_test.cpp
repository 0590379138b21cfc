#include "services/util_msg.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

std::string receive_text(UtilMsg& q, int timeout_ms, int* result = nullptr) {
    char buf[1024];
    unsigned len = 12345;
    const int r = q.receive_message(buf, sizeof buf, len, timeout_ms);
    if (result) *result = r;
    return r == 1 ? std::string(buf, len) : std::string();
}

TEST(UtilMsg, DeliversCopiesInTheOrderSent) {
    UtilMsg q;
    char buf[8] = "first";
    q.send_message(buf, 5);
    std::strcpy(buf, "second");  // the sender reuses its buffer at once
    q.send_message(buf, 6);
    q.send_message("third", 5);
    EXPECT_EQ(q.get_tick_queue_size(), 3u);
    EXPECT_EQ(receive_text(q, 0), "first");
    EXPECT_EQ(receive_text(q, 0), "second");
    EXPECT_EQ(receive_text(q, 0), "third");
    EXPECT_TRUE(q.is_tick_queue_empty());
}

TEST(UtilMsg, IgnoresNullAndEmptySends) {
    UtilMsg q;
    q.send_message(nullptr, 10);
    q.send_message("x", 0);
    EXPECT_TRUE(q.is_tick_queue_empty());
    EXPECT_EQ(q.get_tick_queue_size(), 0u);
}

TEST(UtilMsg, EmptyQueueAnswersZeroAtOnceOrAfterTheTimeOut) {
    UtilMsg q;
    char buf[16];
    unsigned len = 99;
    EXPECT_EQ(q.receive_message(buf, sizeof buf, len, 0), 0);
    EXPECT_EQ(len, 0u);

    len = 99;
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(q.receive_message(buf, sizeof buf, len, 50), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(45)) << "waited for the time-out";
    EXPECT_EQ(len, 0u);
}

TEST(UtilMsg, WaitingReceiversGetAMessageSentLater) {
    for (int timeout : {-1, 10000}) {
        UtilMsg q;
        std::thread sender([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            q.send_message("late", 4);
        });
        int result = 0;
        EXPECT_EQ(receive_text(q, timeout, &result), "late") << timeout;
        EXPECT_EQ(result, 1);
        sender.join();
    }
}

TEST(UtilMsg, AMessageTooLongForTheBufferIsDropped) {
    UtilMsg q;
    const std::vector<char> request(140, 'r');
    q.send_message(request.data(), 140);
    q.send_message("next", 4);
    q.send_message("lost", 4);
    char small[100];
    unsigned len = 99;
    EXPECT_EQ(q.receive_message(small, sizeof small, len, 0), 0);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(receive_text(q, 0), "next") << "the long message is not kept for a larger buffer";
    EXPECT_EQ(q.receive_message(nullptr, 1024, len, 0), 0) << "no buffer: dropped";
    EXPECT_TRUE(q.is_tick_queue_empty());
}

TEST(UtilMsg, HandsOverEveryMessageFromManySenders) {
    UtilMsg q;
    constexpr int kSenders = 4;
    constexpr int kEach = 300;
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&q, s] {
            for (int i = 0; i < kEach; ++i) {
                const int message[2] = {s, i};
                q.send_message(message, sizeof message);
            }
        });
    }
    std::vector<int> next(kSenders, 0);
    for (int n = 0; n < kSenders * kEach; ++n) {
        int message[2] = {-1, -1};
        unsigned len = 0;
        ASSERT_EQ(q.receive_message(message, sizeof message, len, -1), 1);
        ASSERT_EQ(len, sizeof message);
        ASSERT_GE(message[0], 0);
        ASSERT_LT(message[0], kSenders);
        EXPECT_EQ(message[1], next[message[0]]++) << "each sender's messages arrive in order";
    }
    for (auto& t : senders) t.join();
    EXPECT_TRUE(q.is_tick_queue_empty());
}

}  // namespace
