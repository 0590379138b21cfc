/*
 * Turns host calls that throw or have no object to go to into negative results. Sending, locking
 * and event reports all run through guarded, and the locked path puts a lock and its release
 * around host_send_command. No state is kept between calls.
 */
#include "charging/host_call.h"

#include <exception>

#include "base/escaped_text.h"
#include "base/log.h"

namespace {

// Runs one host call; a result for the caller whatever the host does. arg is the command
// code or the lock flag, for the log.
template <class Call>
int guarded(const char* what, unsigned int data_id, int arg, Call call) {
    try {
        return call();
    } catch (const std::exception& e) {
        klog::error("Host call %s(%d, %d) threw: %s; taken as a refusal", what, data_id, arg, escaped_text(e.what()));
    } catch (...) {
        klog::error("Host call %s(%d, %d) threw; taken as a refusal", what, data_id, arg);
    }
    return kHostCallFailed;
}

int lock(QTXDeviceIoControl* io, unsigned int data_id, int flag) {
    const int ret = guarded("LockDevice", data_id, flag, [&] { return io->LockDevice(data_id, flag); });
    // guarded has already logged a call that threw, so only the host's own negative results are
    // logged here.
    if (ret < 0 && ret != kHostCallFailed)
        klog::error("Host call LockDevice(%d, %d) returned %d; taken as a refusal", data_id, flag, ret);
    return ret;
}

}  // namespace

int host_send_command(QTXDeviceIoControl* io, unsigned int data_id, int code, const std::string& payload, int option) {
    if (!io) return kHostCallFailed;
    return guarded("SendCommand", data_id, code, [&] { return io->SendCommand(data_id, code, payload, option); });
}

int host_locked_command(QTXDeviceIoControl* io, unsigned int data_id, int code, const std::string& payload,
                        int option) {
    if (!io) return kHostCallFailed;
    const int locked = lock(io, data_id, 1);
    if (locked < 0) return locked;
    const int ret = host_send_command(io, data_id, code, payload, option);
    // Reached even when the command threw, because guarded made a result of it; the release is
    // therefore still attempted.
    const int released = lock(io, data_id, 0);
    // The command's own refusal wins over a failed release: -3 and -2 give -3, but 0 and -2 give
    // -2, so an accepted command can still come back as refused.
    return released < 0 && ret >= 0 ? released : ret;
}

bool host_report_event(QTXDeviceIoControl* io, unsigned int data_id, const std::string& title,
                       const std::string& text) {
    if (!io) return false;
    const int ret = guarded("ReportEvent", data_id, 0, [&] { return io->ReportEvent(data_id, title, text); });
    if (ret < 0 && ret != kHostCallFailed)
        klog::error("Host call ReportEvent(%d) returned %d; the event is not recorded", data_id, ret);
    return ret >= 0;
}
