/*
 * Checks the network helpers against text files planted in a temporary board root and, for
 * hardware addresses, against a real kernel interface. The table tests write a mount or route
 * table, call the helper and compare its result, its output buffer and its standard error text.
 * The address test needs an interface with a known address, so it forks a child that moves into a
 * private network namespace, changes the loopback address there and sends one line of text back
 * through a pipe. The parent turns that line into a skip or a comparison. The URL cases need no
 * files at all.
 */
#include <gtest/gtest.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "services/util.h"
#include "support/board_fixtures.h"

namespace {

// A line counts only if its device is under /dev/ with a name beginning with the given prefix and
// its second field equals the mount point in full. So /mnt/usbdisk2 and /mnt both miss
// /mnt/usbdisk, though each shares a beginning with it.
TEST_F(BoardRootTest, UsbMountNeedsADevNodeWithTheNameOnTheExactMountPoint) {
    struct Case {
        const char* mounts;
        bool mounted;
        const char* why;
    } cases[] = {
        {"/dev/sda1 /mnt/usbdisk vfat rw,relatime 0 0\n", true, "USB disk"},
        {"/dev/root / ext4 rw 0 0\n/dev/sdb /mnt/usbdisk exfat rw 0 0\n", true, "not the first line"},
        {"/dev/mmcblk0p1 /mnt/usbdisk vfat rw 0 0\n", false, "MMC device on the mount point"},
        {"/dev/sda1 /mnt/usbdisk2 vfat rw 0 0\n", false, "mount point only begins with it"},
        {"/dev/sda1 /mnt vfat rw 0 0\n", false, "other mount point"},
        {"sda1 /mnt/usbdisk vfat rw 0 0\n", false, "device not under /dev/"},
        {"tmpfs /mnt/usbdisk tmpfs rw 0 0\n", false, "not a device"},
        {"", false, "nothing mounted"},
    };
    for (const auto& c : cases) {
        // Each write replaces the whole table; otherwise the sda1 line of the first case would
        // still match in the cases that expect false.
        root.write("proc/mounts", c.mounts);
        EXPECT_EQ(util_get_usb_mount_status("/mnt/usbdisk", "sd"), c.mounted) << c.why;
    }
}

// Nothing is written to proc/mounts here, so the helper meets a file that cannot be opened and
// must answer false.
TEST_F(BoardRootTest, UsbMountWithoutTheMountTableIsFalse) {
    EXPECT_FALSE(util_get_usb_mount_status("/mnt/usbdisk", "sd"));
}

// The first line of a route table names the columns and is never a route. A file holding just this
// line is therefore readable but has no default route.
const char kRouteHeader[] = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

TEST_F(BoardRootTest, DefaultInterfaceIsTheFirstCompleteLineWithDestinationZero) {
    struct Case {
        std::string routes;
        int result;
        const char* name;
        const char* why;
    } cases[] = {
        {std::string(kRouteHeader) + "eth0\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n" +
             "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n",
         0, "wlan0", "default route on the last line"},
        {std::string(kRouteHeader) + "usb0\t00000000\t0100000A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n" +
             "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
         0, "usb0", "the first of two"},
        {std::string(kRouteHeader) + "bad0\t00000000\t0101A8C0\n" +
             "eth0\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n",
         0, "eth0", "an incomplete line does not count"},
        {std::string(kRouteHeader) + "eth0\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n", -1, "",
         "no default route"},
        {kRouteHeader, -1, "", "header only"},
    };
    for (const auto& c : cases) {
        root.write("proc/net/route", c.routes);
        // A fresh capture for each round keeps the message of an earlier case from satisfying the
        // check of a later one.
        StdCapture err(STDERR_FILENO);
        // The marker text shows that a failed search leaves the caller's buffer alone instead of
        // emptying it.
        char buf[16] = "unchanged";
        EXPECT_EQ(util_get_default_net_interface(buf, sizeof buf), c.result) << c.why;
        if (c.result == 0) {
            EXPECT_STREQ(buf, c.name) << c.why;
        } else {
            EXPECT_STREQ(buf, "unchanged") << c.why;
            EXPECT_NE(err.text().find("No default route found"), std::string::npos) << c.why;
        }
    }
}

// Shortening the name is not an error: with three bytes, wlan0 becomes "wl" plus the terminating
// NUL and the result is still 0. A caller that needs the full name must bring enough room.
TEST_F(BoardRootTest, DefaultInterfaceIsCutToTheBuffer) {
    root.write("proc/net/route",
               std::string(kRouteHeader) + "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n");
    // Filled with x so that the NUL in the last byte must have been written by the helper.
    char buf[3] = {'x', 'x', 'x'};
    EXPECT_EQ(util_get_default_net_interface(buf, sizeof buf), 0);
    // Both strings are built with an explicit length, because the NUL is part of what is compared.
    EXPECT_EQ(std::string(buf, sizeof buf), std::string("wl\0", 3));
}

// The blocks depend on their order: the first needs the route file to be absent, the second needs
// it present but empty, and the third passes arguments that are refused whatever the file holds.
TEST_F(BoardRootTest, DefaultInterfaceReportsEachFailure) {
    char buf[16];
    {
        StdCapture err(STDERR_FILENO);
        EXPECT_EQ(util_get_default_net_interface(buf, sizeof buf), -1);
        EXPECT_NE(err.text().find("Failed to open /proc/net/route: No such file or directory"), std::string::npos);
    }
    root.write("proc/net/route", "");
    {
        StdCapture err(STDERR_FILENO);
        EXPECT_EQ(util_get_default_net_interface(buf, sizeof buf), -1);
        EXPECT_NE(err.text().find("Failed to read header from /proc/net/route"), std::string::npos);
    }
    {
        StdCapture err(STDERR_FILENO);
        EXPECT_EQ(util_get_default_net_interface(nullptr, 16), -1);
        EXPECT_EQ(util_get_default_net_interface(buf, 0), -1);
        EXPECT_NE(err.text().find("Invalid buffer or size"), std::string::npos);
    }
}

// Runs in a forked child with a private network namespace, where the loopback interface
// gets a known hardware address. Answers "skip:<why>" or "<rc> <mac> <rc of a missing one>".
std::string mac_in_private_namespace() {
    // A new network namespace alone needs privileges. The second try also creates a user
    // namespace, in which an ordinary user gains them, where the system permits it.
    if (::unshare(CLONE_NEWNET) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
        return std::string("skip:no private network namespace: ") + std::strerror(errno);
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request;
    std::memset(&request, 0, sizeof request);
    std::strcpy(request.ifr_name, "lo");
    // The kernel accepts a new hardware address only if the family equals the interface's own
    // type, which is loopback for lo.
    request.ifr_hwaddr.sa_family = ARPHRD_LOOPBACK;
    // The bytes are chosen to show the format: aa to ef reveal the letter case, and 01 reveals a
    // lost leading zero.
    const unsigned char address[6] = {0xaa, 0xbb, 0xcd, 0xef, 0x01, 0x2f};
    std::memcpy(request.ifr_hwaddr.sa_data, address, sizeof address);
    // The descriptor is tested first, so a failed socket call keeps its errno for the message and
    // no request is made on -1.
    if (fd < 0 || ::ioctl(fd, SIOCSIFHWADDR, &request) != 0)
        return std::string("skip:cannot set an address in the namespace: ") + std::strerror(errno);
    ::close(fd);
    // Six pairs of digits, five colons and the NUL make exactly 18 bytes.
    char mac[18] = {};
    const int rc = util_get_mac_address("lo", mac);
    char other[18] = {};
    const int missing = util_get_mac_address("nosuch0", other);
    return std::to_string(rc) + " " + mac + " " + std::to_string(missing);
}

// Changing namespaces affects the calling process for the rest of its life, so it happens in a
// child and the test runner keeps its own network.
TEST(UtilMacAddress, FormatsTheAddressOfAKnownInterfaceInUpperCase) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child makes no test assertions, since their results would be lost with it. It leaves
    // through _exit, which runs no exit handlers and does not flush stdio buffers copied from the
    // parent.
    if (pid == 0) {
        ::close(fds[0]);
        const std::string answer = mac_in_private_namespace();
        ssize_t ignored = ::write(fds[1], answer.data(), answer.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(fds[1]);
    // The parent has closed its own write end by now. With that end still open, the read loop
    // would never see the end of the data and would hang.
    std::string answer;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) answer.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Comparing the first five characters also works on a shorter or empty answer, so a child that
    // died early leads to a failed comparison below and not to a skip.
    if (answer.compare(0, 5, "skip:") == 0) GTEST_SKIP() << answer.substr(5);
    EXPECT_EQ(answer, "0 AA:BB:CD:EF:01:2F -1");
}

TEST(UtilMacAddress, RefusesNullArguments) {
    char mac[18];
    EXPECT_EQ(util_get_mac_address(nullptr, mac), -1);
    EXPECT_EQ(util_get_mac_address("lo", nullptr), -1);
}

TEST(UtilSplitUrl, NeedsHostPortAndPathAndKeepsWhatItFound) {
    struct Case {
        const char* url;
        bool ok;
        const char* host;
        const char* port;
        const char* path;
    } cases[] = {
        {"http://example.com:8080/api/v1", true, "example.com", "8080", "api/v1"},
        {"https://10.0.0.1:443/upload", true, "10.0.0.1", "443", "upload"},
        {"get http://h:1/p", true, "h", "1", "p"},
        {"http://:80/p", false, "", "80", "p"},
        {"http://h:/p", false, "h", "", "p"},
        {"http://h:80/", false, "h", "80", ""},
        {"http://h:80", false, "h", "", ""},
        {"http://h/p", false, "", "", ""},
        {"ftp://h:21/p", false, "", "", ""},
        {"", false, "", "", ""},
    };
    for (const auto& c : cases) {
        // Old contents in the three outputs show that a part which is not found is cleared, not
        // left over from an earlier call.
        std::string host = "old", port = "old", path = "old";
        EXPECT_EQ(util_split_url(c.url, host, port, path), c.ok) << c.url;
        EXPECT_EQ(host, c.host) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
        EXPECT_EQ(path, c.path) << c.url;
    }
}

}  // namespace
