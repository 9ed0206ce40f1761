// SPDX-License-Identifier: GPL-3.0-or-later
// The firmware download against a virtual Q480 in DFU mode: the request
// sequence, progress, the stop request, and the failure handling.
#include "LoaderFixture.h"

#include "LoaderBinaryData.h"

#include <cerrno>
#include <libusb.h>

using q480dev::VirtualQ480Usb;

namespace
{
// Runs kpx_dfu_download against a virtual device and checks the result code together with the
// control requests the device logged. RecordingHost stands in for the downloading thread: it
// collects progress, texts and pauses and can ask for a stop. A good download sends the numbered
// blocks, an empty block to finish and a restart request, after which the device arrives on the
// bus again. The global devh has to be null after each download, whether it worked or not.
const uint8_t* image()
{
    return reinterpret_cast<const uint8_t*>(KPXBIN::temp_binary_data_1);
}
} // namespace

TEST(FirmwareResource, IsAtLeastTheLengthTheDownloadSends)
{
    // The download gets a bare pointer without a size, so a shorter resource would be read past
    // its end.
    EXPECT_GE(KPXBIN::temp_binary_data_1Size, kDfuImageBytes);
}

TEST_F(LoaderUsbTest, DownloadSendsEveryBlockThenEndsAndRestartsTheDeviceWithTheNewVersion)
{
    auto o = dfuMode();
    // Differs from interface 0, which the device uses in DFU mode, so the wIndex checks below
    // would catch the run-time number being used.
    o.runtimeDfuInterface = 2;
    int port = 0;
    auto d = plugDevice(o, &port);
    RecordingHost host;
    EXPECT_EQ(kpx_dfu_download(image(), host), 0);
    EXPECT_EQ(devh, nullptr);

    const auto req = d->requests();
    // Two requests per block, then three more: the empty DNLOAD, its GETSTATUS and the restart.
    // With 724 blocks that makes 1451.
    ASSERT_EQ(req.size(), std::size_t(2 * kDfuBlockCount + 3));
    for (int n = 0; n < kDfuBlockCount; ++n)
    {
        // Even positions hold the DNLOAD (request 1, block number in wValue, 64 bytes) and odd
        // ones the GETSTATUS (request 3, 6 bytes back).
        const auto& dn = req[std::size_t(2 * n)];
        const auto& st = req[std::size_t(2 * n + 1)];
        ASSERT_TRUE(dn.bmRequestType == 0x21 && dn.bRequest == 1 && dn.wValue == n && dn.wIndex == 0 && dn.wLength == 64) << "block " << n;
        ASSERT_TRUE(st.bmRequestType == 0xA1 && st.bRequest == 3 && st.wValue == 0 && st.wIndex == 0 && st.wLength == 6) << "status " << n;
    }
    // A DNLOAD of length 0 tells the device that the image is complete.
    const auto& end = req[2 * kDfuBlockCount];
    EXPECT_TRUE(end.bmRequestType == 0x21 && end.bRequest == 1 && end.wValue == 0 && end.wLength == 0);
    EXPECT_EQ(req[2 * kDfuBlockCount + 1].bRequest, 3);
    const auto& reset = req[2 * kDfuBlockCount + 2];
    EXPECT_TRUE(reset.bmRequestType == 0x21 && reset.bRequest == 0xF3 && reset.wIndex == 0); // the DFU interface in DFU mode
    EXPECT_TRUE(host.pauses.empty()) << "a device answering 0 costs no waiting";

    // One value of n/724 per block, starting at 0, and a closing 1.0.
    ASSERT_EQ(host.progressValues.size(), std::size_t(kDfuBlockCount + 1));
    EXPECT_EQ(host.progressValues.front(), 0.0);
    EXPECT_DOUBLE_EQ(host.progressValues[kDfuBlockCount - 1], 723 / 724.0);
    EXPECT_EQ(host.progressValues.back(), 1.0);
    ASSERT_EQ(host.statusTexts.size(), 2u);
    EXPECT_EQ(host.statusTexts[0], "Send new firmware to device...\nDO NOT DISCONNECT DEVICE!");
    EXPECT_EQ(host.statusTexts[1], "Done ...");

    // Plugging in was the first arrival; the second is the device coming back after the restart,
    // and only then can its new mode and version be read.
    ASSERT_TRUE(bed->waitForArrivals(port, 2, std::chrono::seconds(10)));
    EXPECT_FALSE(d->inDfuMode());
    EXPECT_EQ(d->bcdDevice(), 0x0103);
}

TEST_F(LoaderUsbTest, StopRequestBetweenBlocksLeavesTheRestUnsentAndEndsWithFour)
{
    auto d = plugDevice(dfuMode());
    RecordingHost host;
    d->setBlockObserver([&host](int block) {
        if (block == 100)
            host.stop = true; // arrives while block 100 is being sent
    });
    EXPECT_EQ(kpx_dfu_download(image(), host), 4);
    EXPECT_EQ(devh, nullptr);
    // The block under way is completed before the stop takes effect, so blocks 0 to 100 arrive:
    // 101 blocks of 64 bytes.
    EXPECT_EQ(d->receivedImage().size(), std::size_t(101 * 64));
    EXPECT_EQ(host.progressValues.size(), 101u);
}

TEST_F(LoaderUsbTest, FailedRequestsAndErrorStatusStopTheDownloadWithTheirOwnResult)
{
    struct Case
    {
        const char* name;
        VirtualQ480Usb::Faults faults;
        bool plugged;
        int result;
        int blocksAtMost; // blocks the device may have received
        q480dev::dfu::State stateAfter;
    };
    // Starts from default faults and lets the lambda change a few fields, so each row names only
    // what goes wrong in it.
    auto faults = [](auto set) {
        VirtualQ480Usb::Faults f;
        set(f);
        return f;
    };
    // Blocks count from 0: an unplug at block 300 leaves 300 received, while an error after block
    // 50 leaves 51. Where the device can still be reached after an error or a stall, it ends in
    // dfuIDLE. After an unplug or a hang it stays in dfuDNLOAD_IDLE, as no further request takes
    // effect. A refused claim passes on the libusb error for EBUSY.
    const Case cases[] = {
        { "unplugged at block 300", faults([](auto& f) { f.unplugAtBlock = 300; }), true, kDfuResultRequestFailed, 300, q480dev::dfu::dfuDNLOAD_IDLE },
        { "dfuERROR after block 50", faults([](auto& f) { f.errorAtBlock = 50; }), true, kDfuResultRequestFailed, 51, q480dev::dfu::dfuIDLE },
        { "DNLOAD stalled", faults([](auto& f) { f.stallRequest = 1; }), true, kDfuResultRequestFailed, 0, q480dev::dfu::dfuIDLE },
        { "GETSTATUS stalled once", faults([](auto& f) { f.stallRequest = 3; f.stallCount = 1; }), true, kDfuResultRequestFailed, 1, q480dev::dfu::dfuIDLE },
        // The device lost the blocks so far and says so only through its state.
        { "dfuIDLE with status OK after block 100", faults([](auto& f) { f.idleAtBlock = 100; }), true, kDfuResultWrongState, 0, q480dev::dfu::dfuIDLE },
        // Hung from block 100 on: the DNLOAD is never answered.
        { "no answer from block 100 on", faults([](auto& f) { f.silentFromBlock = 100; }), true, kDfuResultNoAnswer, 100, q480dev::dfu::dfuDNLOAD_IDLE },
        { "poll timeout beyond the limit", faults([](auto& f) { f.pollTimeoutMs = kDfuMaxPollWaitMs + 1; }), true, kDfuResultDeviceTooSlow, 1, q480dev::dfu::dfuDNBUSY },
        { "no device", {}, false, kDfuResultNoDevice, 0, q480dev::dfu::dfuIDLE },
        { "cannot be opened", faults([](auto& f) { f.refuseOpen = true; }), true, 3, 0, q480dev::dfu::dfuIDLE },
        { "claim refused", faults([](auto& f) { f.claimErrno = EBUSY; }), true, LIBUSB_ERROR_BUSY, 0, q480dev::dfu::dfuIDLE },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new bus per case, so that the scan cannot find the previous case's device.
        freshBed();
        auto d = makeDevice(dfuMode());
        // Set before plugging, so the fault is in force from the first time the device is opened.
        d->setFaults(c.faults);
        if (c.plugged)
            bed->plug(d);
        RecordingHost host;
        EXPECT_EQ(kpx_dfu_download(image(), host), c.result);
        EXPECT_EQ(devh, nullptr);
        EXPECT_LE(d->receivedImage().size(), std::size_t(c.blocksAtMost * 64));
        EXPECT_EQ(d->dfuState(), c.stateAfter);
        for (const auto& r : d->requests())
            EXPECT_NE(r.bRequest, 0xF3) << "a failed download must not restart the device";
    }
}

TEST_F(LoaderUsbTest, BusyDeviceIsGivenItsPollTimeoutBeforeEveryNextRequest)
{
    auto d = plugDevice(dfuMode());
    VirtualQ480Usb::Faults f;
    f.pollTimeoutMs = 1;
    d->setFaults(f);
    int port = 1;
    RecordingHost host;
    EXPECT_EQ(kpx_dfu_download(image(), host), 0);
    // Each block: DNLOAD, GETSTATUS (dfuDNBUSY, 1 ms), wait, GETSTATUS (dfuDNLOAD-IDLE).
    const auto req = d->requests();
    // The additional GETSTATUS makes three requests per block; the closing three stay the same, as
    // only the blocks cost a pause.
    ASSERT_EQ(req.size(), std::size_t(3 * kDfuBlockCount + 3));
    EXPECT_EQ(req[0].bRequest, 1);
    EXPECT_EQ(req[1].bRequest, 3);
    EXPECT_EQ(req[2].bRequest, 3);
    EXPECT_EQ(req[3].bRequest, 1);
    EXPECT_EQ(host.pauses.size(), std::size_t(kDfuBlockCount));
    ASSERT_TRUE(bed->waitForArrivals(port, 2, std::chrono::seconds(10)));
    EXPECT_EQ(d->bcdDevice(), 0x0103);
}

TEST_F(LoaderUsbTest, DeviceResetIntoDfuModeBySearchThreadTakesTheDownload)
{
    int port = 0;
    auto d = plugDevice({}, &port);
    MySearchTask task;
    task.command = MySearchTask::CommandResetIntoDfu;
    task.startThread();
    // The second arrival is the device back in DFU mode after the search thread's reset. Starting
    // the download earlier could find it absent or still in run-time mode.
    ASSERT_TRUE(bed->waitForArrivals(port, 2, std::chrono::seconds(10)));
    // The search and the download share the global devh, so the thread has to be finished before
    // the download opens the device.
    kpx_stop_search_worker(task);
    EXPECT_FALSE(task.isThreadRunning());
    RecordingHost host;
    EXPECT_EQ(kpx_dfu_download(image(), host), 0);
    ASSERT_TRUE(bed->waitForArrivals(port, 3, std::chrono::seconds(10)));
    EXPECT_EQ(d->bcdDevice(), 0x0103);
}
