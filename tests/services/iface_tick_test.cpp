/*
 * Checks the record the iface_tick setters fill: where its fields lie, which icon a signal
 * strength gives, and how texts are fitted into fixed fields. Records are zeroed where only
 * numbers matter and filled with 0xAA where stray or missing writes must show.
 */
#include "services/iface_tick.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

TEST(IfaceTick, FieldOffsetsMatchTheRecord) {
    EXPECT_EQ(offsetof(iface_tick, cat1_creg), 4u);
    EXPECT_EQ(offsetof(iface_tick, wifi_mac), 6u);
    EXPECT_EQ(offsetof(iface_tick, cat1_iccid), 54u);
    EXPECT_EQ(offsetof(iface_tick, wifi_icon), 86u);
    EXPECT_EQ(offsetof(iface_tick, usb_icon), 92u);
    EXPECT_EQ(offsetof(iface_tick, date_time), 94u);
}

TEST(IfaceTick, WifiIconTable) {
    struct Case {
        bool connected;
        int signal;
        uint16_t icon;
    };
    // The rows fit steps of 25 with a cap at 4: 74 gives 3, 99 and 100 both 4. The signal is cut
    // to 8 bits first, so 356 - 256 = 100 gives 4, and a lost connection gives 0 even at 100.
    const Case cases[] = {{true, 100, 4}, {true, 0, 1},    {true, 74, 3}, {true, 99, 4},
                          {true, 25, 2},  {false, 100, 0}, {true, 356, 4} /* low 8 bits: 100 */};
    for (const auto& c : cases) {
        iface_tick t{};
        iface_tick_set_wifi(&t, c.connected, 3, c.signal, "", "");
        EXPECT_EQ(t.wifi_icon, c.icon) << c.signal;
        EXPECT_EQ(t.wifi_state, 3);
    }
}

TEST(IfaceTick, LteIconTable) {
    struct Case {
        bool registered;
        int signal;
        uint16_t icon;
    };
    // The rows fit steps of 20: 19 gives 1, 20 gives 2, and 100 stays at 5 like 99.
    const Case cases[] = {{true, 99, 5}, {true, 100, 5}, {true, 20, 2}, {true, 19, 1}, {false, 99, 0}};
    for (const auto& c : cases) {
        iface_tick t{};
        iface_tick_set_lte(&t, c.registered, c.signal, 0x10005, "", "");
        EXPECT_EQ(t.cat1_icon, c.icon) << c.signal;
        EXPECT_EQ(t.cat1_creg, 5);  // low 16 bits
    }
}

TEST(IfaceTick, TextsLoseColonsAndAreCutInsideTheirFields) {
    iface_tick t;
    std::memset(&t, 0xAA, sizeof t);
    const std::string iccid(40, '8');
    iface_tick_set_wifi(&t, true, 1, 50, "aa:bb:cc:dd:ee:ff", "192.168.100.200");
    iface_tick_set_lte(&t, true, 50, 1, "8613800000000000000", iccid);
    EXPECT_STREQ(t.wifi_mac, "aabbccddeeff");
    EXPECT_EQ(t.wifi_mac[15], 0);  // zero-filled behind the text
    EXPECT_STREQ(t.wifi_ip, "192.168.100.200");
    EXPECT_EQ(std::string(t.cat1_imei), "861380000000000");  // 15 characters
    EXPECT_EQ(std::string(t.cat1_iccid), iccid.substr(0, 31));
    EXPECT_EQ(static_cast<unsigned char>(t.cat1_csq), 50);  // the neighbours were not overwritten
}

TEST(IfaceTick, DateTextKeepsItsTerminatingZero) {
    iface_tick t;
    std::memset(&t, 0xAA, sizeof t);
    iface_tick_set_date(&t, "2026-12-27 15:00:01");
    EXPECT_STREQ(t.date_time, "2026-12-27 15:00:01");
    iface_tick_set_date(&t, "2026-12-27 15:00:01 and far too long");
    EXPECT_EQ(std::string(t.date_time), "2026-12-27 15:00:01");
    // Called on a record whose icon was filled with 0xAA, so the 0 must have been written.
    get_eth_info(&t);
    EXPECT_EQ(t.net_icon, 0);
}
