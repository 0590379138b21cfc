// The Ethernet manager in a temporary board root: configuration files, the recorded
// commands and the first-pass rule of each mode.
#include "services/eth_manage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/board_fixtures.h"

namespace {

// #ip# stands twice, once in a comment line, so a replacement that stopped at the first match
// would leave the second and fail the comparison of the whole file.
const char kStaticTemplate[] =
    "auto eth0\niface eth0 inet static\n    address #ip#\n    netmask #mask#\n    gateway #gw#\n# host #ip#\n";
const char kDhcpTemplate[] = "auto eth0\niface eth0 inet dhcp\n";

class EthManageTest : public BoardRootTest {
protected:
    void SetUp() override {
        // The first-pass flags outlive an EthManage object, so they are reset before each test and
        // again in TearDown; otherwise an earlier test would decide whether this one restarts the
        // network.
        EthManage::reset_first_pass_flags();
        root.write("opt/config/network/network_interfaces_static.tpl", kStaticTemplate);
        root.write("opt/config/network/network_interfaces_dhcp.tpl", kDhcpTemplate);
        // While such a file exists the command of that name succeeds; a test removes it to have
        // the command fail with status 127.
        root.write("commands/ifconfig.out", "");
        root.write("commands/S40network.out", "");
    }
    void TearDown() override { EthManage::reset_first_pass_flags(); }

    std::string config() const { return root.read("opt/config/network/interfaces"); }

    StdCapture out{STDOUT_FILENO};
    StdCapture err{STDERR_FILENO};
    EthManage eth;
};

TEST(EthAddressCheck, DottedQuadsOnly) {
    // The three checks share one table, so a mask is held to no more than an address is. An octet
    // has one to three digits and a value up to 255: "010" passes, "0004" and "256" do not. A
    // sign, a leading blank or anything after the fourth octet is refused.
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"192.168.1.10", true},
        {"255.255.255.0", true},
        {"0.0.0.0", true},
        {"010.001.000.255", true},
        {"255.0.255.0", true},  // a mask need not be contiguous
        {"192.168.1", false},
        {"192.168.1.256", false},
        {"192.168..1", false},
        {"a.b.c.d", false},
        {"", false},
        {"1.2.3.4.5", false},
        {"1.2.3.4.", false},
        {" 1.2.3.4", false},
        {"+1.2.3.4", false},
        {"1.2.3.4 ", false},
        {"1.2.3.4\nup reboot", false},  // would add a line to the network configuration
        {"1.2.3.0004", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EthManage::isValidIP(c.text), c.valid) << '"' << c.text << '"';
        EXPECT_EQ(EthManage::isValidMask(c.text), c.valid) << c.text;
        EXPECT_EQ(EthManage::isValidGateway(c.text), c.valid) << c.text;
    }
}

TEST_F(EthManageTest, StaticConfigurationFillsEveryPlaceholder) {
    EXPECT_TRUE(eth.eth_static_config("192.168.1.10", "255.255.255.0", "192.168.1.1"));
    EXPECT_EQ(config(),
              "auto eth0\niface eth0 inet static\n    address 192.168.1.10\n    netmask 255.255.255.0\n"
              "    gateway 192.168.1.1\n# host 192.168.1.10\n");
    EXPECT_NE(out.text().find("File modified and copied successfully.\n"), std::string::npos);
    // The finished text is put in place from a temporary file, which must be gone afterwards.
    EXPECT_FALSE(std::filesystem::exists(root.file("opt/config/network/interfaces.tmp")));
}

TEST_F(EthManageTest, InvalidTextsAreRefusedBeforeAnythingIsTouched) {
    // Each row spoils one field and keeps the other two valid, so each of the three checks is
    // shown to refuse on its own.
    const char* bad[][3] = {{"192.168.1", "255.255.255.0", "192.168.1.1"},
                            {"192.168.1.10", "255.255.255.256", "192.168.1.1"},
                            {"192.168.1.10", "255.255.255.0", "192.168..1"}};
    for (const auto& b : bad)
        EXPECT_FALSE(eth.eth_set_static_mode(b[0], b[1], b[2])) << b[0] << " " << b[1] << " " << b[2];
    EXPECT_FALSE(std::filesystem::exists(root.file("opt/config/network/interfaces")));
    EXPECT_EQ(commands(), "");
    EXPECT_NE(out.text().find("Invalid IP, mask or gateway.\n...... ETH IP Modify  Other Fail......\n"),
              std::string::npos)
        << out.text();
}

// What a request does after start, by the configuration file it finds and the board's
// commands: it takes effect, or it fails; it never reports a change it did not make.
TEST_F(EthManageTest, ARequestTakesEffectOrFails) {
    const std::string in_force =
        "auto eth0\niface eth0 inet static\n    address 192.168.1.10\n    netmask 255.255.255.0\n"
        "    gateway 192.168.1.1\n# host 192.168.1.10\n";
    enum Request { kStatic, kDhcp, kOff };
    struct Case {
        const char* why;
        const char* file_before;  // nullptr: none
        bool ifconfig_works;
        bool script_works;
        Request request;
        bool result;
        const char* commands;
        const char* printed;
    };
    const Case cases[] = {
        {"the start-up replay of the configuration in force", in_force.c_str(), true, true, kStatic, true,
         "ifconfig eth0 up\n", "...... ETH IP First up ......\n"},
        {"a first change after start", kDhcpTemplate, true, true, kStatic, true,
         "ifconfig eth0 up\n/etc/init.d/S40network restart\n", "...... ETH IP Change Success......\n"},
        {"a first request without a file", nullptr, true, true, kStatic, true,
         "ifconfig eth0 up\n/etc/init.d/S40network restart\n", "...... ETH IP Change Success......\n"},
        {"the first DHCP request after a static address", in_force.c_str(), true, true, kDhcp, true,
         "ifconfig eth0 up\n/etc/init.d/S40network restart\n", "...... ETH IP DHCP Change Success......\n"},
        {"DHCP in force since boot", kDhcpTemplate, true, true, kDhcp, true, "ifconfig eth0 up\n",
         "...... ETH IP DHCP First up ......\n"},
        {"ifconfig exits 127", kDhcpTemplate, false, true, kStatic, false, "ifconfig eth0 up\n",
         "Failed to execute 'ifconfig eth0 up' command.\n...... ETH IP Enable Fail......\n"},
        {"ifconfig exits 127 for DHCP", in_force.c_str(), false, true, kDhcp, false, "ifconfig eth0 up\n",
         "Failed to execute 'ifconfig eth0 up' command.\n...... ETH IP DHCP Enable Fail......\n"},
        {"the network script fails", kDhcpTemplate, true, false, kStatic, false,
         "ifconfig eth0 up\n/etc/init.d/S40network restart\n",
         "...... ETH IP Change Fail......\nConfiguration file put back as it was.\n"},
        {"the network script fails where there was no file", nullptr, true, false, kDhcp, false,
         "ifconfig eth0 up\n/etc/init.d/S40network restart\n",
         "...... ETH IP DHCP Change Fail......\nConfiguration file put back as it was.\n"},
        {"Ethernet off", nullptr, true, true, kOff, true, "ifconfig eth0 down\n",
         "'ifconfig eth0 down' command executed successfully.\n"},
        {"Ethernet off while ifconfig exits 127", nullptr, false, true, kOff, false, "ifconfig eth0 down\n",
         "Failed to execute 'ifconfig eth0 down' command.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EthManage::reset_first_pass_flags();
        ::unlink(root.file("commands.log").c_str());
        ::unlink(root.file("opt/config/network/interfaces").c_str());
        if (c.file_before) root.write("opt/config/network/interfaces", c.file_before);
        if (c.ifconfig_works)
            root.write("commands/ifconfig.out", "");
        else
            ::unlink(root.file("commands/ifconfig.out").c_str());
        if (c.script_works)
            root.write("commands/S40network.out", "");
        else
            ::unlink(root.file("commands/S40network.out").c_str());
        const size_t printed_before = out.text().size();

        bool result = false;
        if (c.request == kStatic) result = eth.eth_set_static_mode("192.168.1.10", "255.255.255.0", "192.168.1.1");
        if (c.request == kDhcp) result = eth.eth_set_dhcp_mode();
        if (c.request == kOff) result = eth.disableNetwork();
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(commands(), c.commands);
        EXPECT_NE(out.text().find(c.printed, printed_before), std::string::npos) << out.text().substr(printed_before);
        // The file holds the request's configuration when it took effect, and what it held
        // before (nothing, when there was none) when it failed: the next boot applies that.
        const std::string interfaces = root.file("opt/config/network/interfaces");
        if (c.request != kOff && c.result) {
            EXPECT_EQ(config(), c.request == kStatic ? in_force : std::string(kDhcpTemplate)) << "the file is written";
        } else if (c.file_before) {
            EXPECT_EQ(config(), c.file_before) << "put back as it was";
        } else {
            EXPECT_FALSE(std::filesystem::exists(interfaces)) << "no file, as before";
        }
        EXPECT_FALSE(std::filesystem::exists(interfaces + ".tmp"));
    }
}

TEST_F(EthManageTest, OnlyTheFirstPassOfAModeMaySkipTheRestart) {
    root.write("opt/config/network/interfaces", kDhcpTemplate);
    EXPECT_TRUE(eth.eth_set_dhcp_mode());
    EXPECT_EQ(commands(), "ifconfig eth0 up\n") << "in force since boot";
    // The file has not changed, but the DHCP first pass is used up, so this request restarts the
    // network. commands() returns the whole log, hence the first call's line stands at the head of
    // the expected text.
    EXPECT_TRUE(eth.eth_set_dhcp_mode());
    EXPECT_EQ(commands(), "ifconfig eth0 up\nifconfig eth0 up\n/etc/init.d/S40network restart\n")
        << "asked again, it is applied again";
    EXPECT_NE(out.text().find("Template file copied to target successfully.\n"), std::string::npos);
}

TEST_F(EthManageTest, AFailedRequestPutsTheFileBackAndTheNextOneWritesItAgain) {
    root.write("opt/config/network/interfaces", kDhcpTemplate);
    ::unlink(root.file("commands/S40network.out").c_str());  // the script is not there: status 127
    EXPECT_FALSE(eth.eth_set_static_mode("10.0.0.2", "255.0.0.0", "10.0.0.1"));
    EXPECT_EQ(config(), kDhcpTemplate);
    EXPECT_NE(out.text().find("...... ETH IP Change Fail......\n"), std::string::npos);
    root.write("commands/S40network.out", "");
    EXPECT_TRUE(eth.eth_set_static_mode("10.0.0.2", "255.0.0.0", "10.0.0.1"));
    EXPECT_NE(config().find("address 10.0.0.2\n"), std::string::npos);
}

TEST_F(EthManageTest, MissingTemplateOrUnwritableTargetFails) {
    ::unlink(root.file("opt/config/network/network_interfaces_dhcp.tpl").c_str());
    EXPECT_FALSE(eth.eth_set_dhcp_mode());
    EXPECT_NE(out.text().find("Failed to open template file.\n...... ETH IP DHCP Modify  Other Fail......\n"),
              std::string::npos);

    root.write("opt/config/network/interfaces", "old\n");
    // A directory at the temporary path cannot be opened for writing, even by root, so the write
    // fails before the target is touched. File permissions would not stop a test run as root.
    std::filesystem::create_directory(root.file("opt/config/network/interfaces.tmp"));  // cannot be opened
    EXPECT_FALSE(eth.eth_static_config("192.168.1.10", "255.255.255.0", "192.168.1.1"));
    EXPECT_NE(out.text().find("Failed to open target file.\n"), std::string::npos);
    EXPECT_EQ(config(), "old\n") << "the old configuration stays whole";
    // Covers both refused calls above: neither got as far as a command.
    EXPECT_EQ(commands(), "") << "nothing ran";
}

// Addresses of the loopback interface (read only), the gateway from the board's route file.
class InterfaceReadTest : public BoardRootTest {
protected:
    void route(const std::string& rows) {
        root.write("proc/net/route",
                   "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n" + rows);
    }
    StdCapture out{STDOUT_FILENO};
    char ip[16] = {}, mask[16] = {}, gw[16] = {};
};

TEST_F(InterfaceReadTest, AddressNetmaskAndDefaultGateway) {
    // Addresses are in hexadecimal with the first octet in the lowest byte: 0101A8C0 reads
    // backwards as C0 A8 01 01, 192.168.1.1. A destination of 00000000 marks a default route. The
    // first row is no default route, the second belongs to eth0, and the fourth comes too late, so
    // the third must win.
    route(
        "lo\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
        "eth0\t00000000\tFE01A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
        "lo\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
        "lo\t00000000\t0201A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n");
    ASSERT_TRUE(read_interface_ipv4("lo", ip, mask, gw)) << out.text();
    EXPECT_STREQ(ip, "127.0.0.1");
    EXPECT_STREQ(mask, "255.0.0.0");
    EXPECT_STREQ(gw, "192.168.1.1") << "the first default route of the interface";
}

TEST_F(InterfaceReadTest, NoDefaultRouteFailsAfterAddressAndNetmask) {
    route(
        "lo\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
        "eth0\t00000000\tFE01A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n");
    EXPECT_FALSE(read_interface_ipv4("lo", ip, mask, gw));
    EXPECT_STREQ(ip, "127.0.0.1");
    EXPECT_STREQ(mask, "255.0.0.0");
    // The address and mask are kept although the call returns false; the eth0 gateway must not be
    // taken for lo's.
    EXPECT_STREQ(gw, "");
    EXPECT_NE(out.text().find("未找到lo的网关信息\n"), std::string::npos);
}

TEST_F(InterfaceReadTest, FailuresStopAtTheirStep) {
    EXPECT_FALSE(read_interface_ipv4("nosuch0", ip, mask, gw));
    EXPECT_NE(out.text().find("获取IP地址失败: "), std::string::npos);
    EXPECT_FALSE(read_interface_ipv4("lo", ip, mask, gw)) << "no route file";
    EXPECT_NE(out.text().find("打开路由文件失败: "), std::string::npos);
    // An empty file opens but has no header line to read, which is a different failure from the
    // missing file above.
    root.write("proc/net/route", "");
    EXPECT_FALSE(read_interface_ipv4("lo", ip, mask, gw));
    EXPECT_NE(out.text().find("读取路由文件失败\n"), std::string::npos);
    EthManage eth;
    EXPECT_FALSE(eth.get_eth0_info(ip, nullptr, gw));
    EXPECT_NE(out.text().find("无效的输入指针\n"), std::string::npos);
}

}  // namespace
