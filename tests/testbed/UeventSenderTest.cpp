// SPDX-License-Identifier: GPL-3.0-or-later
// The test bed's uevent sender: what a libudev monitor under the preload
// receives, a receiver that does not read for a while (a stopped process), and
// receivers that close their socket.
#include "UeventSender.h"

#include <umockdev.h>
#include <libudev.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace
{
const char* const devicePath = "/sys/devices/pci0000:00/usb1/1-1";
const char* const deviceRecord =
    "P: /devices/pci0000:00/usb1/1-1\n"
    "N: bus/usb/001/002\n"
    "E: SUBSYSTEM=usb\n"
    "E: DEVTYPE=usb_device\n"
    "E: BUSNUM=001\n"
    "E: DEVNUM=002\n"
    "E: PRODUCT=17c8/700b/103\n"
    "A: idVendor=17c8\\n\n";

struct Bed : ::testing::Test
{
    UMockdevTestbed* testbed = nullptr;
    udev* u = nullptr;

    void SetUp() override
    {
        ASSERT_NE(std::getenv("LD_PRELOAD"), nullptr) << "run under the umockdev preload";
        ASSERT_TRUE(q480dev::uevents::interposed());
        testbed = umockdev_testbed_new();
        u = udev_new();
    }
    void TearDown() override
    {
        udev_unref(u);
        g_object_unref(testbed);
    }

    // A udev monitor for usb devices, as libusb's and ours are made.
    udev_monitor* monitor()
    {
        auto* m = udev_monitor_new_from_netlink(u, "udev");
        udev_monitor_filter_add_match_subsystem_devtype(m, "usb", nullptr);
        udev_monitor_enable_receiving(m);
        return m;
    }

    // The actions a monitor has received so far, with their devices' DEVNUM.
    static std::vector<std::string> received(udev_monitor* m)
    {
        std::vector<std::string> got;
        while (auto* d = udev_monitor_receive_device(m))
        {
            const char* devnum = udev_device_get_property_value(d, "DEVNUM");
            got.push_back(std::string(udev_device_get_action(d)) + " " + (devnum ? devnum : "-"));
            udev_device_unref(d);
        }
        return got;
    }
};

// How many datagrams a unix socket's queue holds on this machine
// (net.unix.max_dgram_qlen; the kernel's default is 10).
size_t datagramQueueDepth()
{
    std::ifstream in("/proc/sys/net/unix/max_dgram_qlen");
    size_t depth = 10;
    in >> depth;
    return depth;
}
} // namespace

// The testbed's own "add" and explicit uevents reach a monitor through the
// sender, with the properties of the device's uevent file.
TEST_F(Bed, MonitorsReceiveTheTestbedsEventsWithTheDeviceProperties)
{
    auto* m = monitor();
    ASSERT_TRUE(umockdev_testbed_add_from_string(testbed, deviceRecord, nullptr));
    umockdev_testbed_uevent(testbed, devicePath, "bind");
    umockdev_testbed_uevent(testbed, devicePath, "remove");
    ASSERT_TRUE(q480dev::uevents::drained(5s));
    EXPECT_EQ(received(m), (std::vector<std::string> { "add 002", "bind 002", "remove 002" }));
    udev_monitor_unref(m);
}

// A receiver that does not read holds more than its socket's queue: the
// sender neither blocks nor aborts, and hands the rest over in order once the
// receiver reads again.
TEST_F(Bed, AReceiverThatDoesNotReadGetsEveryEventInOrderLater)
{
    auto* m = monitor();
    ASSERT_TRUE(umockdev_testbed_add_from_string(testbed, deviceRecord, nullptr));
    std::vector<std::string> sent { "add 002" };
    // Several times what the socket's queue holds, so that some must wait.
    const size_t events = 4 * datagramQueueDepth() + 4;
    for (size_t i = 0; i < events; ++i)
    {
        const char* action = i % 2 == 0 ? "remove" : "add";
        umockdev_testbed_uevent(testbed, devicePath, action);
        sent.push_back(std::string(action) + " 002");
    }
    EXPECT_GT(q480dev::uevents::pending(), 0u) << "the socket's queue held them all: the test shows nothing";

    std::vector<std::string> got;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (got.size() < sent.size() && std::chrono::steady_clock::now() < end)
    {
        auto more = received(m);
        got.insert(got.end(), more.begin(), more.end());
    }
    EXPECT_EQ(got, sent);
    EXPECT_TRUE(q480dev::uevents::drained(1s));
    udev_monitor_unref(m);
}

// Receivers that close their socket, with or without messages waiting for
// them, are skipped; the others still get everything.
TEST_F(Bed, ClosedReceiversAreSkipped)
{
    auto* closedEarly = monitor();
    auto* stays = monitor();
    auto* closedWhileFull = monitor();
    ASSERT_TRUE(umockdev_testbed_add_from_string(testbed, deviceRecord, nullptr));
    udev_monitor_unref(closedEarly);
    for (int i = 0; i < 20; ++i)
        umockdev_testbed_uevent(testbed, devicePath, "change");
    udev_monitor_unref(closedWhileFull);
    umockdev_testbed_uevent(testbed, devicePath, "remove");

    std::vector<std::string> got;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (got.size() < 22 && std::chrono::steady_clock::now() < end)
    {
        auto more = received(stays);
        got.insert(got.end(), more.begin(), more.end());
    }
    ASSERT_EQ(got.size(), 22u);
    EXPECT_EQ(got.front(), "add 002");
    EXPECT_EQ(got.back(), "remove 002");
    EXPECT_TRUE(q480dev::uevents::drained(5s)) << "waits for a receiver that has gone";
    udev_monitor_unref(stays);
}

// A program started again opens its monitor at the place of its
// predecessor's (the preload names the socket after its descriptor, and the
// file system gives the freed inode out again): the new monitor gets the
// events sent after it was opened.
TEST_F(Bed, AMonitorOpenedAgainInPlaceOfAClosedOneGetsTheLaterEvents)
{
    ASSERT_TRUE(umockdev_testbed_add_from_string(testbed, deviceRecord, nullptr));
    const char* const actions[] = { "remove", "add", "bind" };
    for (const char* action : actions)
    {
        SCOPED_TRACE(action);
        auto* m = monitor();
        umockdev_testbed_uevent(testbed, devicePath, action);
        ASSERT_TRUE(q480dev::uevents::drained(5s));
        EXPECT_EQ(received(m), (std::vector<std::string> { std::string(action) + " 002" }));
        udev_monitor_unref(m);
    }
}

// A monitor opened in another process at the same descriptor number takes
// the first one's socket name (the preload unlinks it and binds its own), as
// the loader's does the panel's: the first monitor still gets every event,
// whether or not one had reached it before, and so does the newcomer.
TEST_F(Bed, AMonitorWhoseNameAnotherProcessTakesStillGetsTheEvents)
{
    ASSERT_TRUE(umockdev_testbed_add_from_string(testbed, deviceRecord, nullptr));
    gchar* root = umockdev_testbed_get_root_dir(testbed);
    const std::string folder(root);
    g_free(root);
    for (const bool eventBefore : { false, true })
    {
        SCOPED_TRACE(eventBefore ? "an event had reached it" : "no event had reached it");
        auto* m = monitor();
        const std::string name = folder + "/event" + std::to_string(udev_monitor_get_fd(m));
        ASSERT_TRUE(q480dev::uevents::connectedTo(name, 5s));
        std::vector<std::string> expected;
        if (eventBefore)
        {
            umockdev_testbed_uevent(testbed, devicePath, "bind");
            expected.push_back("bind 002");
        }

        // The other process's bind, as the preload makes it.
        ASSERT_EQ(::unlink(name.c_str()), 0);
        const int newcomer = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        ASSERT_LT(name.size(), sizeof address.sun_path);
        std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
        ASSERT_EQ(::bind(newcomer, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

        umockdev_testbed_uevent(testbed, devicePath, "remove");
        expected.push_back("remove 002");
        ASSERT_TRUE(q480dev::uevents::drained(5s));
        EXPECT_EQ(received(m), expected);
        char buffer[4096];
        EXPECT_GT(::recv(newcomer, buffer, sizeof buffer, MSG_DONTWAIT), 0) << "the newcomer got nothing";
        ::close(newcomer);
        udev_monitor_unref(m);
    }
}

// libudev's filter hash (MurmurHash2), as found in a message of umockdev's own
// sender for subsystem "usb" and device type "usb_device".
TEST(UeventSender, FilterHashesAreLibudevs)
{
    EXPECT_EQ(q480dev::uevents::stringHash32("usb"), 0x0577c5e5u);
    EXPECT_EQ(q480dev::uevents::stringHash32("usb_device"), 0x27f8f50cu);
}
