// One pass of the process thread: one network request from the controller's message queue,
// carried out by its network managers.
#pragma once

#include <cstdint>

#include "services/iface_process.h"

class EthManage;
class LTEManage;
class UtilMsg;
class WifiManage;

// What the process thread serves its requests with; a manager that is missing answers as
// failed (Wi-Fi, Ethernet) or does nothing (LTE).
struct NetworkServices {
    UtilMsg* messages = nullptr;
    WifiManage* wifi = nullptr;
    EthManage* eth = nullptr;
    LTEManage* lte = nullptr;
};

// What the process thread keeps from request to request, zeroed when it starts: the receive
// buffer (a short message is completed by what it held before), the request and the reply.
struct ProcessThreadState {
    uint8_t received[1024];
    msg_process_data request;
    iface_process reply;
};

void process_thread_reset(ProcessThreadState& state);

// Carries out one request through the services' network managers and fills the reply; a
// request for another key leaves the reply untouched.
void iface_process_set_net(const NetworkServices& net, msg_process_data* request, iface_process* reply);

// Waits up to timeout_ms (< 0: without limit, or until the queue is closed) for a message on
// the services' queue and serves it; true when a reply is to be posted (state.reply), false
// when nothing was received.
bool process_thread_pass(ProcessThreadState& state, const NetworkServices& net, int timeout_ms);
