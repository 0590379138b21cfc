/*
 * Checks the recording io double on its own: how SendCommand picks a result from a script, a
 * constant or the default, and how calls of different kinds end up as one ordered text.
 */
#include "journal_io.h"

#include <gtest/gtest.h>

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
