// The plug-in's calls into the host: a call that throws or answers an error is a refusal
// that never passes an exception on, and a command's locks bracket it only when the host
// gives them.
#include "charging/host_call.h"

#include <gtest/gtest.h>

#include "journal_io.h"
#include "support/log_capture.h"

namespace {

constexpr uint32_t kModule = 41;

struct Case {
    const char* why;
    HostFault fault;
    // Zero would need the lock, the command and the release all to succeed: in "release refused"
    // the command went out, and the result is still -3.
    int result;         // of host_locked_command: the host's error, or kHostCallFailed when it threw
    // A failing call is journalled as well. A lock that fails leaves "lock 41 1" alone, with no
    // command and no release, while a command that throws is still followed by "lock 41 0", so the
    // module does not stay locked.
    const char* calls;  // the journal
};

class HostCall : public ::testing::TestWithParam<Case> {};

TEST_P(HostCall, AFailingCallIsARefusalAndTheCommandOnlyGoesOutUnderItsLock) {
    const Case& c = GetParam();
    auto io = make_journal_io();
    io->add_fault(c.fault);
    // Has to exist before the call, or the refusal's log line would be missed.
    LogCapture log;
    int result = 0;
    // The length 2 is given because the payload contains a zero byte; without it the string would
    // end after the first byte and the journal would not show [01 00].
    EXPECT_NO_THROW(result = host_locked_command(io.get(), kModule, 58, std::string("\x01\x00", 2), 5));
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(io->dump(), c.calls);
    EXPECT_TRUE(log.contains(c.fault.throws ? "threw" : "returned")) << "the refusal is logged";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, HostCall,
    ::testing::Values(
        Case{"command throws",
             {JournalEntry::Send, kModule, 58, true, -1, -1},
             kHostCallFailed,
             "lock 41 1\nsend 41 58 [01 00] 5\nlock 41 0\n"},
        Case{"lock throws", {JournalEntry::Lock, kModule, 1, true, -1, -1}, kHostCallFailed, "lock 41 1\n"},
        Case{"lock refused", {JournalEntry::Lock, kModule, 1, false, -7, -1}, -7, "lock 41 1\n"},
        Case{"release throws",
             {JournalEntry::Lock, kModule, 0, true, -1, -1},
             kHostCallFailed,
             "lock 41 1\nsend 41 58 [01 00] 5\nlock 41 0\n"},
        Case{"release refused",
             {JournalEntry::Lock, kModule, 0, false, -3, -1},
             -3,
             "lock 41 1\nsend 41 58 [01 00] 5\nlock 41 0\n"}),
    [](const ::testing::TestParamInfo<Case>& info) {
        std::string n;
        // Only spaces are replaced, so a new case's text must keep to letters, digits and spaces
        // to give a valid test name.
        for (const char* p = info.param.why; *p; ++p) n += *p == ' ' ? '_' : *p;
        return n;
    });

TEST(HostCallResults, TheHostsOwnAnswersPassUnchanged) {
    auto io = make_journal_io();
    // Code 53 is answered with -2 and code 51 is left alone, so the same module gives both a
    // refusal and a 0 below.
    io->constant(kModule, 53, -2);
    EXPECT_EQ(host_send_command(io.get(), kModule, 53, "x", 5), -2);
    EXPECT_EQ(host_locked_command(io.get(), kModule, 53, "x", 5), -2);
    EXPECT_EQ(host_send_command(io.get(), kModule, 51, "x", 5), 0);
    // A null host is answered with kHostCallFailed, so callers need no check of their own.
    EXPECT_EQ(host_send_command(nullptr, kModule, 51, "x", 5), kHostCallFailed);
    EXPECT_EQ(host_locked_command(nullptr, kModule, 51, "x", 5), kHostCallFailed);
}

TEST(HostCallResults, AnEventTheHostDoesNotRecordIsLogged) {
    auto io = make_journal_io();
    EXPECT_TRUE(host_report_event(io.get(), kModule, "t", "x"));
    // The two faults are used up in order, one per call: the first report below meets the
    // exception and the second gets -5.
    io->add_fault({JournalEntry::Event, kModule, -1, true, -1, 1});
    io->add_fault({JournalEntry::Event, kModule, -1, false, -5, 1});
    LogCapture log;
    EXPECT_FALSE(host_report_event(io.get(), kModule, "t", "x"));
    EXPECT_FALSE(host_report_event(io.get(), kModule, "t", "x"));
    EXPECT_TRUE(log.contains("Host call ReportEvent(41, 0) threw"));
    EXPECT_TRUE(log.contains("Host call ReportEvent(41) returned -5"));
    EXPECT_FALSE(host_report_event(nullptr, kModule, "t", "x"));
}

}  // namespace
