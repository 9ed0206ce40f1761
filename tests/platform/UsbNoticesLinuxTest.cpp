// SPDX-License-Identifier: GPL-3.0-or-later
// The libudev USB notices under a umockdev testbed: present devices, hot plug
// and removal with the names seen at plug time, on the message thread.
#include "Waiting.h"
#include "UmockdevBed.h"
#include "platform/UsbNotices.h"

#include <juce_events/juce_events.h>
#include <gtest/gtest.h>

using namespace q480::platform;

namespace
{
const char* const presentRecord =
    "P: /devices/pci0000:00/0000:00:14.0/usb1/1-1\n"
    "N: bus/usb/001/002\n"
    "E: SUBSYSTEM=usb\n"
    "E: DEVTYPE=usb_device\n"
    "E: PRODUCT=46d/c52b/1211\n"
    "A: idVendor=046d\\n\n"
    "A: idProduct=c52b\\n\n"
    "A: manufacturer=Logitech\\n\n"
    "A: product=USB Receiver\\n\n";

const char* const interfacePath = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2";
const char* const interfaceRecord =
    "P: /devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0\n"
    "E: SUBSYSTEM=usb\n"
    "E: DEVTYPE=usb_interface\n"
    "A: bInterfaceClass=01\\n\n"
    "\n"
    "P: /devices/pci0000:00/0000:00:14.0/usb1/1-2\n"
    "N: bus/usb/001/003\n"
    "E: SUBSYSTEM=usb\n"
    "E: DEVTYPE=usb_device\n"
    "E: DEVNUM=003\n"
    "E: PRODUCT=17c8/700b/103\n"
    "A: idVendor=17c8\\n\n"
    "A: idProduct=700b\\n\n"
    "A: manufacturer=Maravell\\n\n"
    "A: product=Q480 MIDI\\n\n";
} // namespace

TEST(UsbNoticesLinux, PresentPluggedAndRemovedDevices)
{
    ASSERT_TRUE(UmockdevBed::preloaded()) << "run under the umockdev preload";
    UmockdevBed bed;
    ASSERT_TRUE(bed.add(presentRecord));

    auto notices = createUsbNotices();
    std::vector<UsbDeviceInfo> plugged, removed;
    ASSERT_TRUE(notices->start([&](const UsbDeviceInfo& d) { plugged.push_back(d); },
                               [&](const UsbDeviceInfo& d) { removed.push_back(d); }));

    auto present = notices->presentDevices();
    ASSERT_EQ(present.size(), 1u);
    EXPECT_EQ(present[0].vendorName, "Logitech");
    EXPECT_EQ(present[0].productName, "USB Receiver");
    EXPECT_EQ(present[0].vendorId, 0x046d);
    EXPECT_EQ(present[0].productId, 0xc52b);

    // The interface's device and its USB interface arrive; only the device is
    // a notice, and only once the kernel has bound it (its interfaces probed).
    ASSERT_TRUE(bed.add(interfaceRecord));
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
    EXPECT_TRUE(plugged.empty()) << "announced before its interfaces were bound";
    umockdev_testbed_uevent(bed.get(), interfacePath, "bind");
    ASSERT_TRUE(pumpUntil([&] { return !plugged.empty(); }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    ASSERT_EQ(plugged.size(), 1u);
    EXPECT_EQ(plugged[0].vendorName, "Maravell");
    EXPECT_EQ(plugged[0].productName, "Q480 MIDI");
    EXPECT_EQ(plugged[0].vendorId, 0x17C8);
    EXPECT_EQ(plugged[0].productId, 0x700B);

    // On removal the attributes are gone; the names come from plug time.
    bed.remove("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0");
    bed.remove(interfacePath);
    ASSERT_TRUE(pumpUntil([&] { return !removed.empty(); }));
    EXPECT_EQ(removed[0].vendorName, "Maravell");
    EXPECT_EQ(removed[0].productName, "Q480 MIDI");
    EXPECT_EQ(removed[0].productId, 0x700B);
    EXPECT_EQ(removed[0].location, plugged[0].location);
    // The instance: this plugging, by path and the bus's device number.
    EXPECT_EQ(plugged[0].instance, juce::String(interfacePath) + "#3");
    EXPECT_EQ(removed[0].instance, plugged[0].instance);

    // The device present before start() is reported with its names as well.
    bed.remove("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1");
    ASSERT_TRUE(pumpUntil([&] { return removed.size() == 2; }));
    EXPECT_EQ(removed[1].productName, "USB Receiver");

    // Gone once destroyed: a plug afterwards reaches nobody.
    notices.reset();
    ASSERT_TRUE(bed.add(interfaceRecord));
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
    EXPECT_EQ(plugged.size(), 1u);
}
