#include "services/util_msg.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Returns an empty string when nothing was received. That cannot be mistaken for a message,
// because empty sends are ignored.
std::string receive_text(UtilMsg& q, int timeout_ms, int* result = nullptr) {
    char buf[1024];
    unsigned len = 12345;
    const int r = q.receive_message(buf, sizeof buf, len, timeout_ms);
    if (result) *result = r;
    // The length sets the end of the text, as the tests send their strings without the terminating
    // null.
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
    // The bound is slightly below 50 ms to allow for timer rounding. There is no upper bound,
    // since a busy machine may wake the thread late.
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(45)) << "waited for the time-out";
    EXPECT_EQ(len, 0u);
}

// Whether thread tid of this process is asleep, as a receiver blocked in its wait is.
bool asleep(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text;
    std::getline(stat, text);
    // Searches from the end because a command name may itself contain a parenthesis. In "12 (a) b)
    // S 1" the last one is followed by a space and then the state, hence the offset of 2. For a
    // thread that has ended the text stays empty and the answer is false.
    const size_t name_end = text.rfind(')');  // the state follows the command name
    return name_end != std::string::npos && name_end + 2 < text.size() && text[name_end + 2] == 'S';
}

TEST(UtilMsg, WaitingReceiversGetAMessageSentLater) {
    for (int timeout : {-1, 60000}) {
        UtilMsg q;
        // Zero means the receiver has not started yet. It is atomic because this thread polls it
        // while the receiver writes it.
        std::atomic<pid_t> tid{0};
        int result = 0;
        std::string received;
        std::thread receiver([&] {
            tid = ::gettid();
            received = receive_text(q, timeout, &result);
        });
        // Sent only once the receiver waits: nothing but the queue can wake it then.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!(tid.load() != 0 && asleep(tid.load())) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        // Does not stop the test on failure: the send and the join must still run, as destroying a
        // thread that is not joined ends the whole process.
        EXPECT_TRUE(tid.load() != 0 && asleep(tid.load())) << "the receiver never waited";
        q.send_message("late", 4);
        // The join also makes received and result, which are plain variables, readable here.
        receiver.join();
        EXPECT_EQ(received, "late") << timeout;
        EXPECT_EQ(result, 1);
    }
}

TEST(UtilMsg, ClosingEndsAWaitWithoutLimitAndLaterWaitsAnswerAtOnce) {
    UtilMsg q;
    std::atomic<pid_t> tid{0};
    int result = -1;
    std::thread receiver([&] {
        tid = ::gettid();
        receive_text(q, -1, &result);
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!(tid.load() != 0 && asleep(tid.load())) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_TRUE(tid.load() != 0 && asleep(tid.load())) << "the receiver never waited";
    q.close();
    receiver.join();
    EXPECT_EQ(result, 0);

    // What was queued before a close is still delivered; then nothing, without a wait.
    UtilMsg held;
    held.send_message("kept", 4);
    held.close();
    EXPECT_EQ(receive_text(held, -1), "kept");
    EXPECT_EQ(receive_text(held, -1, &result), "");
    EXPECT_EQ(result, 0);
}

TEST(UtilMsg, AMessageTooLongForTheBufferIsDropped) {
    UtilMsg q;
    const std::vector<char> request(140, 'r');
    q.send_message(request.data(), 140);
    q.send_message("next", 4);
    q.send_message("lost", 4);
    char small[100];
    unsigned len = 99;
    // 140 bytes do not fit into 100, and the call returns 0 just as for an empty queue, without
    // going on to "next".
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
                // Lives for one pass of the loop only, so the queue must have copied it before
                // send_message returns.
                const int message[2] = {s, i};
                q.send_message(message, sizeof message);
            }
        });
    }
    // Holds the number expected next from each sender. Messages of different senders may
    // interleave freely, but within one sender they must count 0, 1, 2 and so on.
    std::vector<int> next(kSenders, 0);
    for (int n = 0; n < kSenders * kEach; ++n) {
        int message[2] = {-1, -1};
        unsigned len = 0;
        // Waits without limit, as the senders may still be running. The loop asks for exactly 4 *
        // 300 = 1200 messages, so a lost one would leave it waiting here.
        ASSERT_EQ(q.receive_message(message, sizeof message, len, -1), 1);
        ASSERT_EQ(len, sizeof message);
        // These two checks stop the test before a wrong sender number is used as an index into
        // next.
        ASSERT_GE(message[0], 0);
        ASSERT_LT(message[0], kSenders);
        EXPECT_EQ(message[1], next[message[0]]++) << "each sender's messages arrive in order";
    }
    for (auto& t : senders) t.join();
    EXPECT_TRUE(q.is_tick_queue_empty());
}

}  // namespace
