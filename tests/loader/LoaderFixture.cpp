// SPDX-License-Identifier: GPL-3.0-or-later
#include "LoaderFixture.h"

#include <libusb.h>

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <thread>
#include "TempFolder.h"

// Gives each test a temporary folder, an empty virtual USB bus and a check that no device handle
// is left open. The order matters: TMPDIR is set before the first bus is created, and the bus is
// gone before its folder is deleted and TMPDIR restored. Tests then plug devices in and reach them
// through the real libusb.
void LoaderUsbTest::SetUp()
{
    ASSERT_TRUE(q480dev::UsbBed::preloadActive()) << "run under tests/loader/umockdev-run.sh";
    auto folder = q480test::makeTempFolder("q480-usbbed");
    ASSERT_TRUE(folder.createDirectory());
    dir = folder.getFullPathName().toStdString();
    tmpdir.emplace("TMPDIR", dir.c_str());
    freshBed();
    ASSERT_EQ(devh, nullptr);
}

void LoaderUsbTest::freshBed()
{
    bed.reset();
    bed = std::make_unique<q480dev::UsbBed>();
    bed->setReenumerationDelay(std::chrono::milliseconds(5));
}

void LoaderUsbTest::TearDown()
{
    EXPECT_EQ(devh, nullptr) << "the device handle was left open";
    bed.reset();
    juce::File(dir).deleteRecursively();
    tmpdir.reset();
}

std::shared_ptr<q480dev::VirtualQ480Usb> LoaderUsbTest::makeDevice(const q480dev::VirtualQ480Usb::Options& o)
{
    return std::make_shared<q480dev::VirtualQ480Usb>(o);
}

std::shared_ptr<q480dev::VirtualQ480Usb> LoaderUsbTest::plugDevice(const q480dev::VirtualQ480Usb::Options& o, int* port)
{
    auto d = makeDevice(o);
    const int p = bed->plug(d);
    if (port != nullptr)
        *port = p;
    return d;
}

q480dev::VirtualQ480Usb::Options LoaderUsbTest::dfuMode()
{
    q480dev::VirtualQ480Usb::Options o;
    o.startInDfuMode = true;
    return o;
}

int LoaderUsbTest::scanOnce(kpx_dfu_usb_device& record)
{
    if (libusb_init(nullptr) < 0)
        return -100;
    const int r = check_device_mode(record);
    // A successful scan leaves devh open. It has to be closed before libusb_exit, and cleared so
    // that TearDown finds it null.
    if (devh != nullptr)
    {
        libusb_close(devh);
        devh = nullptr;
    }
    libusb_exit(nullptr);
    return r;
}

void RecordingHost::pause(int ms)
{
    pauses.push_back(ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms)); // the device's own poll timeout
}
