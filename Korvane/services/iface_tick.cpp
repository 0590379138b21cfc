/*
 * Fills the status record from the two managers' snapshots and a time text. Each snapshot's values
 * pass through a setter that works out the icon number and writes the texts with
 * iface_tick_copy_text, so every text field written here ends in a zero byte.
 */
#include "services/iface_tick.h"

#include <algorithm>
#include <cstring>

#include "services/lte_manage.h"
#include "services/util.h"
#include "services/wifi_manage.h"

void iface_tick_copy_text(char* field, size_t size, const std::string& text) {
    std::memset(field, 0, size);
    // Without this return, size - 1 would wrap to the largest size_t and the copy would run past
    // the field.
    if (size == 0) return;
    text.copy(field, std::min(text.size(), size - 1));  // the rest stays zero
}

std::string removeColons(const std::string& text) {
    std::string out;
    for (char ch : text)
        if (ch != ':') out += ch;
    return out;
}

void iface_tick_set_wifi(iface_tick* t, bool connected, int status, int signal, const std::string& mac,
                         const std::string& ip) {
    t->wifi_state = static_cast<uint8_t>(status);
    t->wifi_signal = static_cast<uint8_t>(signal);
    // A MAC with colons has 17 characters and would be cut to 15 here; its 12 digits alone fit.
    iface_tick_copy_text(t->wifi_mac, sizeof t->wifi_mac, removeColons(mac));
    iface_tick_copy_text(t->wifi_ip, sizeof t->wifi_ip, ip);
    const uint8_t s = t->wifi_signal;
    // Signal 0 on a live connection still gives icon 1, so 0 means not connected; signal 60 gives
    // 60 / 25 + 1 = 3.
    t->wifi_icon = connected ? static_cast<uint16_t>(s > 99 ? 4 : s / 25 + 1) : 0;
}

void iface_tick_set_lte(iface_tick* t, bool registered, int signal, int registration, const std::string& imei,
                        const std::string& iccid) {
    t->cat1_csq = static_cast<uint8_t>(signal);
    t->cat1_creg = static_cast<uint16_t>(registration);
    iface_tick_copy_text(t->cat1_imei, sizeof t->cat1_imei, imei);
    iface_tick_copy_text(t->cat1_iccid, sizeof t->cat1_iccid, iccid);
    const uint8_t s = t->cat1_csq;
    t->cat1_icon = registered ? static_cast<uint16_t>(s > 99 ? 5 : s / 20 + 1) : 0;
}

void iface_tick_set_date(iface_tick* t, const char* text) {
    // A std::string must not be built from a null pointer, so null becomes an empty text and
    // zeroes the field.
    iface_tick_copy_text(t->date_time, sizeof t->date_time, text ? std::string(text) : std::string());
}

void getCurrentTime(char* buffer) {
    util_get_system_time(buffer);
    buffer[20] = '\0';
}

void get_wifi_info(iface_tick* t, const WifiManage* wifi) {
    const WifiConnectionInfo info = wifi ? wifi->getConnectionInfo() : WifiConnectionInfo{};
    iface_tick_set_wifi(t, info.isConnected, info.wifiStatus, info.signalStrength, info.macAddress, info.ipAddress);
}

void get_lte_info(iface_tick* t, const LTEManage* lte) {
    const LteInfo info = lte ? lte->getResults() : LteInfo{};
    iface_tick_set_lte(t, info.isRegistered, info.signalStrength, info.registrationStatus, info.imei, info.iccid);
}

void get_eth_info(iface_tick* t) { t->net_icon = 0; }
