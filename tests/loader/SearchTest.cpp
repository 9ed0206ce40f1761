// SPDX-License-Identifier: GPL-3.0-or-later
// The bus scan, the window's classification of it, and the search thread's
// pending reset command, against virtual Q480s on a umockdev testbed.
#include "LoaderFixture.h"
#include "Waiting.h"

#include <libusb.h>

using q480dev::VirtualQ480Usb;

namespace
{
// Checks a single bus scan, the classification of its record, and the search thread that repeats
// the scan and carries out a pending reset. A scan gives 0 for an opened device, 1 for none and -1
// for one that cannot be opened. The thread publishes its result, device record and command in
// atomics, which the tests poll. They preset lastResult to 99, a value no scan here gives, to
// recognise that a pass has stored something.
VirtualQ480Usb::Options identity(std::uint16_t vid, std::uint16_t pid, int dfuIndex, std::uint8_t major = 1, std::uint8_t minor = 2)
{
    VirtualQ480Usb::Options o;
    o.runtimeVendor = vid;
    o.runtimeProduct = pid;
    o.runtimeDfuInterface = dfuIndex;
    o.major = major;
    o.minor = minor;
    return o;
}
} // namespace

TEST_F(LoaderUsbTest, ScanReadsIdentityVersionAndDfuInterfaceAndTheWindowClassifiesIt)
{
    struct Case
    {
        const char* name;
        bool plugged;
        VirtualQ480Usb::Options options;
        int scan;
        int vendor, product, major, minor, dfuInterface;
        bool present, inDfu;
    };
    // The new version sets this row apart from the others, which report 1.2.
    auto dfu = dfuMode();
    dfu.major = 1;
    dfu.minor = 3;
    // Presence depends on the ids, and a present device counts as in DFU mode when its DFU
    // interface is 0, even with run-time ids. The major version is read as a signed byte, so 0x80
    // becomes -128.
    const Case cases[] = {
        { "no device: ids and version 0, dfuInterface kept", false, {}, 1, 0, 0, 0, 0, 7, false, false },
        { "run time, DFU interface at 3", true, identity(0x17C8, 0x700B, 3), 0, 0x17C8, 0x700B, 1, 2, 3, true, false },
        { "run-time ids, DFU interface at 0: DFU mode", true, identity(0x17C8, 0x700B, 0), 0, 0x17C8, 0x700B, 1, 2, 0, true, true },
        { "DFU mode ids", true, dfu, 0, 0x17C8, 0x700D, 1, 3, 0, true, true },
        { "0x20B1:0x0008 at 0", true, identity(0x20B1, 0x0008, 0), 0, 0x20B1, 0x0008, 1, 2, 0, true, true },
        { "0x20B1:0x700D opened but not present", true, identity(0x20B1, 0x700D, 2), 0, 0x20B1, 0x700D, 1, 2, 2, false, false },
        { "bcdDevice 0x8001: version -128.1", true, identity(0x17C8, 0x700B, 3, 0x80, 0x01), 0, 0x17C8, 0x700B, -128, 1, 3, true, false },
        { "other product is ignored", true, identity(0x17C8, 0x1234, 1), 1, 0, 0, 0, 0, 7, false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        freshBed();
        if (c.plugged)
            plugDevice(c.options);
        // Filled with values unlike the expected ones: zeros afterwards prove that the scan
        // cleared the fields, and a remaining 7 proves that it left dfuInterface alone.
        kpx_dfu_usb_device rec { 99, 99, 9, 9, 7 };
        EXPECT_EQ(scanOnce(rec), c.scan);
        EXPECT_EQ(rec.vendorId, c.vendor);
        EXPECT_EQ(rec.productId, c.product);
        EXPECT_EQ(rec.versionMajor, c.major);
        EXPECT_EQ(rec.versionMinor, c.minor);
        EXPECT_EQ(rec.dfuInterface, c.dfuInterface);
        const auto cls = kpx_classify_device(rec);
        EXPECT_EQ(cls.present, c.present);
        EXPECT_EQ(cls.inDfuMode, c.inDfu);
    }
}

TEST_F(LoaderUsbTest, ScanOfADeviceThatCannotBeOpenedFailsAndLeavesNoHandle)
{
    auto d = makeDevice({});
    VirtualQ480Usb::Faults f;
    f.refuseOpen = true;
    d->setFaults(f);
    bed->plug(d);
    kpx_dfu_usb_device rec {};
    EXPECT_EQ(scanOnce(rec), -1);
    // The ids are filled in before the open is tried, so they are there even though the scan
    // failed.
    EXPECT_EQ(rec.productId, 0x700B);

    // The search thread ends with -1.
    MySearchTask task;
    task.startThread();
    // No stop is requested; the thread ends by itself on the failed open.
    ASSERT_TRUE(task.waitForThreadToExit(5000));
    EXPECT_EQ(task.lastResult.load(), -1);
}

TEST_F(LoaderUsbTest, PendingResetSurvivesPassesWithoutDeviceAndIsCarriedOutOnce)
{
    MySearchTask task;
    task.command = MySearchTask::CommandResetIntoDfu;
    task.lastResult = 99;
    task.startThread();
    // Two passes without a device.
    for (int pass = 0; pass < 2; ++pass)
    {
        // Put back before the wake-up, so that a 1 left by the previous pass is not taken for this
        // one's result.
        task.lastResult = 99;
        task.notify();
        const auto deadline = juce::Time::getMillisecondCounter() + 10000;
        while (task.lastResult.load() != 1 && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::yield();
        ASSERT_EQ(task.lastResult.load(), 1);
        // A pass that finds no device must leave the command in place for a later one.
        EXPECT_EQ(task.command.load(), MySearchTask::CommandResetIntoDfu);
    }

    int port = 0;
    auto d = plugDevice({}, &port);
    task.notify();
    // The first arrival is the plug itself; the second follows the reset and shows that the
    // waiting command was carried out.
    ASSERT_TRUE(bed->waitForArrivals(port, 2, std::chrono::seconds(10))) << "the device never came back";
    EXPECT_TRUE(d->inDfuMode());
    EXPECT_EQ(task.command.load(), MySearchTask::CommandNone);
    task.stopThread(2000);

    // The log is read after the thread has stopped, so no later pass can add a second reset behind
    // the count.
    int resets = 0;
    for (const auto& r : d->requests())
        if (r.bRequest == 0xF2)
        {
            ++resets;
            EXPECT_EQ(r.bmRequestType, 0x21);
            EXPECT_EQ(r.wIndex, 3); // the DFU interface
        }
    EXPECT_EQ(resets, 1);
}

TEST_F(LoaderUsbTest, StoppingTheSearchBeforeADownloadWaitsForARunningPassPastOneSecond)
{
    auto d = makeDevice({});
    VirtualQ480Usb::Faults f;
    // The delay is chosen longer than one second, so a stop that gave up after that time would
    // leave the thread running and devh in use.
    f.slowRequest = 0xF2; // the pass's reset request takes 1.5 s
    f.slowMs = 1500;
    d->setFaults(f);
    bed->plug(d);
    MySearchTask task;
    task.command = MySearchTask::CommandResetIntoDfu;
    task.lastResult = 99;
    task.startThread();
    while (task.lastResult.load() == 99) // the pass has begun (libusb_init stored its result)
        juce::Thread::yield();
    kpx_stop_search_worker(task);
    EXPECT_FALSE(task.isThreadRunning());
    EXPECT_EQ(devh, nullptr); // the pass had closed the handle before the download could take it
    ASSERT_FALSE(d->requests().empty());
    // The reset is the last request in the log, so the interrupted search sent nothing after it.
    EXPECT_EQ(d->requests().back().bRequest, 0xF2);
}

// With the bus watched, the search scans when a device comes or goes: no
// notify, and the backstop poll put out of the test's reach. A stop ends its
// wait at once.
TEST_F(LoaderUsbTest, PlugAndUnplugAreSeenWithoutANotifyOrThePoll)
{
    constexpr auto kPass = std::chrono::seconds(10); // a pass, on a loaded machine
    constexpr int kHourMs = 3600 * 1000;
    MySearchTask task;
    // With an hour between polls, a scan seen within the 10 second limit has to come from the bus
    // event.
    task.idlePollMs = kHourMs;
    task.lastResult = 99;
    task.startThread();
    ASSERT_TRUE(eventually([&] { return task.lastResult.load() == 1; }, kPass)) << "no first pass";
    // Without a watched bus the thread would depend on the poll, and the waits below could not
    // succeed.
    ASSERT_TRUE(task.watchesBus());

    int port = 0;
    plugDevice({}, &port);
    // The record and the result are separate atomics, so both are awaited; one alone could be seen
    // before the other is updated.
    EXPECT_TRUE(eventually([&] { return task.device.load().productId == 0x700B && task.lastResult.load() == 0; }, kPass))
        << "the plug was not seen";
    bed->unplug(port);
    EXPECT_TRUE(eventually([&] { return task.device.load().productId == 0 && task.lastResult.load() == 1; }, kPass))
        << "the unplug was not seen";
    auto dfu = plugDevice(dfuMode(), &port);
    EXPECT_TRUE(eventually([&] { return task.device.load().productId == 0x700D; }, kPass)) << "the second plug was not seen";

    // The thread is idle with up to an hour left to wait, so stopping within 10 seconds shows that
    // the stop wakes it.
    EXPECT_TRUE(task.stopThread(int(std::chrono::milliseconds(kPass).count()))) << "the stop did not end the wait";
}
