// One pass of the process thread: one network request from gUtilMsg, carried out.
#pragma once

#include <cstdint>

#include "services/iface_process.h"

// What the process thread keeps from request to request, zeroed when it starts: the receive
// buffer (a short message is completed by what it held before), the request and the reply.
struct ProcessThreadState {
    uint8_t received[1024];
    msg_process_data request;
    iface_process reply;
};

void process_thread_reset(ProcessThreadState& state);

// Waits up to timeout_ms (< 0: without limit) for a message on gUtilMsg and serves it;
// true when a reply is to be posted (state.reply), false when nothing was received.
bool process_thread_pass(ProcessThreadState& state, int timeout_ms);
