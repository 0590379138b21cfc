// The process thread's network requests: one at a time from the settings pages, carried
// out through the network managers, each answered with a reply record.
#include "core/korvane_process.h"

#include <cstring>
#include <string>

#include "base/escaped_text.h"
#include "base/field_text.h"
#include "base/log.h"
#include "services/eth_manage.h"
#include "services/iface_process.h"
#include "services/lte_manage.h"
#include "services/util_msg.h"
#include "services/wifi_manage.h"

// The case for the request's KEY_VAL sets key_state, and only the Ethernet cases set eth_state
// too. The reply lives from request to request, so a field that a case skips keeps its older
// value: after a successful DHCP request, a Wi-Fi connect still answers with eth_state 1.
void iface_process_set_net(const NetworkServices& net, msg_process_data* request, iface_process* reply) {
    klog::info("iface_process_set_net KEY_REG:0x%02x KEY_VAL:%d", request->key_reg, request->key_val);
    // process_thread_pass tests the key before it calls, so this guard serves direct callers. It
    // has to come before the first write to keep the reply untouched.
    if (request->key_reg != KEY_REG_SET_NETWORK) {
        klog::error("iface_process_set_net KEY_REG:0x%02x not support", request->key_reg);
        return;
    }
    reply->key_reg = static_cast<uint16_t>(request->key_reg);
    reply->key_val = static_cast<uint16_t>(request->key_val);
    reply->key_silent = static_cast<uint16_t>(request->key_silent);

    auto eth_result = [reply](uint16_t state) {
        reply->key_state = state;
        reply->eth_state = state;
    };
    switch (request->key_val) {
        case E_SET_SYSTEM_KEY_WIFI_CONNECT: {
            const std::string ssid = field_text(request->wifi_ssid);
            const std::string psk = field_text(request->wifi_pwd);
            klog::debug("WIFI Connect SSID:%s", escaped_text(ssid));  // never the password
            // A missing manager short-circuits to false and is answered like a refused connect.
            // The next request waits until this call returns.
            const bool connected = net.wifi && net.wifi->manualConnect(ssid, psk, 30);
            klog::info(connected ? "...... WIFI Connect Success......" : "...... WIFI Connect Failed......");
            reply->key_state = connected ? 1 : 0;
            break;
        }
        case E_SET_SYSTEM_KEY_WIFI_DISCONNECT:
            klog::info("Now WIFI Disonnect......");
            // The answer is the state asked for, set before the call, and does not depend on what
            // the manager does.
            reply->key_state = 0;
            if (net.wifi) net.wifi->manualDisconnect();
            break;
        case E_SET_SYSTEM_KEY_ETH_STATIC: {
            const std::string ip = field_text(request->eth_ip);
            const std::string mask = field_text(request->eth_mask);
            const std::string gw = field_text(request->eth_gw);
            const bool set = net.eth && net.eth->eth_set_static_mode(ip.c_str(), mask.c_str(), gw.c_str());
            eth_result(set ? 1 : 0);
            break;
        }
        case E_SET_SYSTEM_KEY_ETH_DHCP:
            klog::info("Now ETH set DHCP Connect......");
            eth_result(net.eth && net.eth->eth_set_dhcp_mode() ? 1 : 0);
            break;
        case E_SET_SYSTEM_KEY_ETH_DISABLE:
            klog::info("Now ETH Disonnect......");
            // The values are swapped against the other Ethernet cases because the state tells
            // whether Ethernet is on: a successful disable gives 0, a failed one or a missing
            // manager gives 1.
            eth_result(net.eth && net.eth->disableNetwork() ? 0 : 1);
            break;
        case E_SET_SYSTEM_KEY_LTE_OPEN:
            klog::info("Now LTE Connect......");
            // Answered as 1 even without an LTE manager, since no result of the opening is looked
            // at here.
            reply->key_state = 1;
            if (net.lte) net.lte->openLteModule();
            break;
        case E_SET_SYSTEM_KEY_LTE_CLOSE:
            klog::info("Now LTE Disonnect......");
            reply->key_state = 0;
            if (net.lte) net.lte->closeLteModule();
            break;
        default:
            break;  // words 1, 2 and 4 are written; key_state keeps its earlier value
    }
}

// Zeroing by memset holds only while the state is plain data; a member such as std::string would
// be corrupted by it.
void process_thread_reset(ProcessThreadState& state) { std::memset(&state, 0, sizeof state); }

// An unknown key also returns true, so the caller posts the reply as the last served request left
// it, or all zero before the first.
bool process_thread_pass(ProcessThreadState& state, const NetworkServices& net, int timeout_ms) {
    unsigned size = 0;
    if (!net.messages || net.messages->receive_message(state.received, sizeof state.received, size, timeout_ms) == 0)
        return false;
    klog::debug("Received message size %d\n", size);
    // The full record is copied whatever size came in, so the request must never outgrow the
    // receive buffer. Copying also avoids reading a byte array through a pointer to another type.
    std::memcpy(&state.request, state.received, sizeof state.request);
    klog::info("KEY_REG:0x%02x KEY_VAL:%d", state.request.key_reg, state.request.key_val);
    if (state.request.key_reg == KEY_REG_SET_NETWORK)
        iface_process_set_net(net, &state.request, &state.reply);
    else
        klog::error("Unknown key: 0x%02x", state.request.key_reg);
    return true;
}
