#include "journal_io.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

TEST(JournalIo, ScriptedSequencesThenTheDefault) {
    auto io = make_journal_io();
    io->script(7, 50, {-1, -1, 0});
    io->constant(7, 52, -3);
    io->script(8, JournalIo::kAnyCode, {5});
    EXPECT_EQ(io->SendCommand(7, 50, "a", 5), -1);
    EXPECT_EQ(io->SendCommand(7, 50, "a", 5), -1);
    EXPECT_EQ(io->SendCommand(7, 50, "a", 5), 0);
    EXPECT_EQ(io->SendCommand(7, 50, "a", 5), 0);  // sequence used up
    EXPECT_EQ(io->SendCommand(7, 52, "", 5), -3);
    EXPECT_EQ(io->SendCommand(7, 52, "", 5), -3);
    EXPECT_EQ(io->SendCommand(8, 99, "", 5), 5);
    // The call above spent the only entry scripted for device 8, so the next one gets this
    // default.
    io->set_default_result(-9);
    EXPECT_EQ(io->SendCommand(8, 99, "", 5), -9);
    EXPECT_EQ(io->sends().size(), 8u);
}

TEST(JournalIo, KeepsEveryCallInOrder) {
    auto io = make_journal_io();
    io->LockDevice(3, 1);
    // The explicit length 2 keeps the zero byte, which a plain C string would drop.
    io->SendCommand(3, 58, std::string("\x01\x00", 2), 5);
    io->LockDevice(3, 0);
    io->ReportEvent(3, "t", "x");
    EXPECT_EQ(io->dump(), "lock 3 1\nsend 3 58 [01 00] 5\nlock 3 0\nevent 3 t | x\n");
}

TEST(JournalIo, FaultsThrowOrAnswerAnErrorAndNeverReachTheDevice) {
    auto io = make_journal_io();
    int handled = 0;
    io->set_handler([&](const JournalEntry&) -> std::optional<int> {
        ++handled;
        return 0;
    });
    io->add_fault({JournalEntry::Send, 7, 53, true, -1, 2});                   // twice, then healed
    io->add_fault({JournalEntry::Lock, HostFault::kAnyId, 0, false, -4, -1});  // every release
    io->add_fault({JournalEntry::Event, 9, -1, false, -2, 1});                 // once
    EXPECT_THROW(io->SendCommand(7, 53, "x", 5), std::runtime_error);
    EXPECT_EQ(io->SendCommand(7, 51, "x", 5), 0);  // another code of the device
    EXPECT_EQ(io->SendCommand(8, 53, "x", 5), 0);  // another device
    EXPECT_THROW(io->SendCommand(7, 53, "x", 5), std::runtime_error);
    EXPECT_EQ(io->SendCommand(7, 53, "x", 5), 0);
    EXPECT_EQ(handled, 3) << "a failed command does not reach the device";
    EXPECT_EQ(io->LockDevice(7, 1), 0);
    EXPECT_EQ(io->LockDevice(7, 0), -4);
    EXPECT_EQ(io->LockDevice(8, 0), -4);
    EXPECT_EQ(io->ReportEvent(9, "t", "x"), -2);
    EXPECT_EQ(io->ReportEvent(9, "t", "x"), 0);
    EXPECT_EQ(io->entries().size(), 10u) << "every call is journalled, failed ones too";
    io->clear_faults();
    EXPECT_EQ(io->LockDevice(7, 0), 0);
}
