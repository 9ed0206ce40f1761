// SPDX-License-Identifier: GPL-3.0-or-later
// The loader's update flow, headless: ticks of its timers are driven directly
// against virtual Q480s on the testbed, and the window is a recording view
// whose download is the real one, run on the test thread. The system bus is a
// private one with a stand-in logind, which hands out the sleep inhibitor locks.
#include "DfuUpdateFlow.h"
#include "LoaderBinaryData.h"
#include "LoaderFixture.h"
#include "PrivateBus.h"
#include "StandInLogind.h"
#include "Waiting.h"

#include <functional>

namespace
{
struct RecordingView : DfuUpdateView
{
    juce::String shown;
    int shownCount = 0;
    bool updateEnabled = true;
    int downloads = 0;
    int finished = 0;
    std::function<int()> download;

    void showMessage(const juce::String& text) override
    {
        shown = text;
        ++shownCount;
    }
    void setUpdateButtonEnabled(bool enabled) override { updateEnabled = enabled; }
    int runDownload() override
    {
        ++downloads;
        return download ? download() : kDfuResultUnfinished;
    }
    void updateFinished() override { ++finished; }
    juce::String carriedImageProblem() override { return imageProblem; }
    juce::String imageProblem;
};

using Flow = DfuUpdateFlow;

class StateMachineTest : public LoaderUsbTest
{
protected:
    void SetUp() override
    {
        LoaderUsbTest::SetUp();
        ASSERT_TRUE(systemBus.started());
        ASSERT_TRUE(logind.started());
        current_device_dfu_state = {};
        flow = std::make_unique<Flow>(view);
    }

    void TearDown() override
    {
        flow.reset();
        kpx_stop_search_worker(pollingSearchTask);
        pollingSearchTask.command = MySearchTask::CommandNone;
        LoaderUsbTest::TearDown();
    }

    // Ticks `timerId` until `done` holds; each tick asks the search thread for
    // a new scan, which the next tick reads. Gives up after 10 s.
    template <typename F>
    bool tickUntil(int timerId, F done)
    {
        return eventually(
            [&] {
                flow->timerCallback(timerId);
                return done();
            },
            std::chrono::seconds(10));
    }

    // Ticks from the start until the flow runs the download.
    void tickIntoTheDownload()
    {
        ASSERT_TRUE(tickUntil(Flow::StateTimer, [] { return st().state == Flow::DeviceFound && st().message.isNotEmpty(); }));
        flow->updateRequested();
        ASSERT_TRUE(tickUntil(Flow::StateTimer, [this] { return view.downloads > 0; })) << st().message;
    }

    static kpx_dfu_STATE& st() { return current_device_dfu_state; }
    PrivateBus systemBus { "system" };
    ScopedEnv systemBusAddress { "DBUS_SYSTEM_BUS_ADDRESS", systemBus.address };
    StandInLogind logind { systemBus.address.toStdString() };
    RecordingView view;
    std::unique_ptr<Flow> flow;
};

q480dev::VirtualQ480Usb::Options version(std::uint8_t major, std::uint8_t minor)
{
    q480dev::VirtualQ480Usb::Options o;
    o.major = major;
    o.minor = minor;
    return o;
}
} // namespace

TEST_F(StateMachineTest, GuidesFromConnectingThroughTheDownloadToTheVerifiedVersion)
{
    ASSERT_TRUE(tickUntil(Flow::StateTimer, [] { return st().message == "Connect Q480 device..."; }));
    EXPECT_FALSE(view.updateEnabled);
    EXPECT_EQ(view.shown, "Connect Q480 device...");

    auto d = plugDevice(version(1, 2));
    ASSERT_TRUE(tickUntil(Flow::StateTimer, [] { return st().state == Flow::DeviceFound && st().message != "Connect Q480 device..."; }));
    EXPECT_EQ(st().message, "Firmware: v1.2 found.\r\nPlease upgrade firmware...");
    EXPECT_TRUE(view.updateEnabled);

    flow->updateRequested();
    EXPECT_EQ(st().state, Flow::UpdateRequested);
    EXPECT_EQ(st().message, "Start update.....");
    EXPECT_FALSE(view.updateEnabled);
    flow->timerCallback(Flow::StateTimer);
    EXPECT_EQ(st().state, Flow::EnterDfuMode);
    EXPECT_TRUE(logind.given().empty());

    // The first tick in EnterDfuMode takes the lock, then asks for the reset.
    flow->timerCallback(Flow::StateTimer);
    ASSERT_EQ(logind.given().size(), 1u);
    EXPECT_EQ(logind.given()[0].what, "sleep:shutdown:idle");
    EXPECT_EQ(logind.given()[0].mode, "block");
    EXPECT_EQ(logind.given()[0].who, "Q480-DFU-loader");
    EXPECT_EQ(logind.held(), 1);

    ASSERT_TRUE(tickUntil(Flow::StateTimer, [] { return st().state == Flow::ReadyToUpgrade; }));
    EXPECT_EQ(st().message, "Ready to upgrade firware...");
    EXPECT_TRUE(d->inDfuMode());
    flow->timerCallback(Flow::StateTimer);
    EXPECT_EQ(st().state, Flow::Downloading);
    EXPECT_EQ(st().message, "Will send firmware to device ...\r\nDo not unplug device during update!");

    // The download must not share the device handle with a search pass.
    bool searchStopped = false;
    RecordingHost host;
    int heldDuringDownload = -1;
    view.download = [&] {
        searchStopped = !pollingSearchTask.isThreadRunning();
        const int result = kpx_dfu_download(reinterpret_cast<const uint8_t*>(KPXBIN::temp_binary_data_1), host);
        heldDuringDownload = logind.held();
        return result;
    };
    flow->timerCallback(Flow::StateTimer);
    EXPECT_EQ(view.downloads, 1);
    EXPECT_TRUE(searchStopped);
    EXPECT_EQ(heldDuringDownload, 1);
    EXPECT_EQ(st().state, Flow::Downloaded);
    EXPECT_EQ(st().message, "Update complete...\r\nPlease wait...");

    flow->timerCallback(Flow::StateTimer);
    EXPECT_EQ(st().state, Flow::Verifying);
    EXPECT_EQ(st().message, "Drivers are enabled and ready...\r\nPlease unplug device...!");
    EXPECT_EQ(logind.held(), 1); // until the device is back
    ASSERT_TRUE(tickUntil(Flow::StateTimer, [] { return st().state == Flow::Finished; })) << st().message;
    EXPECT_TRUE(logind.allReleased());
    EXPECT_EQ(logind.given().size(), 1u);
    EXPECT_EQ(st().message, "Your upgarde was successful ...\r\nFirmware: v1.3 found.\r\nYou might need to replug your device ...\r\nDone...");
    EXPECT_EQ(view.shown, st().message);

    // Four seconds later the program ends; that tick leaves the text as it is.
    const int shownBefore = view.shownCount;
    flow->timerCallback(Flow::StateTimer);
    EXPECT_EQ(view.finished, 1);
    EXPECT_EQ(view.shownCount, shownBefore);
    EXPECT_FALSE(flow->isTimerRunning(Flow::StateTimer));
}

// Right after a download the device may still be seen in DFU mode for a scan
// or more before it boots the new firmware: that is not the device coming
// back, so the flow keeps waiting instead of judging the DFU identity's version.
TEST_F(StateMachineTest, VerifyingWaitsWhileTheDeviceIsStillInDfuMode)
{
    plugDevice(version(1, 2));
    view.download = [] { return 0; }; // reported done; the device stays in DFU mode
    tickIntoTheDownload();
    ASSERT_EQ(st().state, Flow::Downloaded);
    flow->timerCallback(Flow::StateTimer);
    ASSERT_EQ(st().state, Flow::Verifying);

    ASSERT_TRUE(tickUntil(Flow::StateTimer, [] { return st().state != Flow::Verifying || st().inDfuMode == 1; }));
    EXPECT_EQ(st().state, Flow::Verifying);
    EXPECT_EQ(st().message, "Drivers are enabled and ready...\r\nPlease unplug device...!");
}

// The device comes back in DFU mode after a download the loader counted as
// done (its boot refused the image, or it booted into DFU mode): once the
// bound on the wait has passed the attempt has failed, with the error text and
// the way out through unplug and replug, after which the update is offered again.
TEST_F(StateMachineTest, DeviceStillInDfuModeAfterTheDownloadFailsTheAttemptAndRecovers)
{
    auto o = version(1, 2);
    q480dev::VirtualQ480Usb::Faults f;
    f.rebootsIntoDfu = 1;
    int port = 0;
    auto d = plugDevice(o, &port);
    d->setFaults(f);
    RecordingHost host;
    view.download = [&] { return kpx_dfu_download(reinterpret_cast<const uint8_t*>(KPXBIN::temp_binary_data_1), host); };
    flow->leaveDfuModeLimit = 0; // the bound is over once the download has ended
    tickIntoTheDownload();
    ASSERT_EQ(st().state, Flow::Downloaded);
    ASSERT_TRUE(tickUntil(Flow::StateTimer, [] { return st().recoveryStep == Flow::WaitForUnplug; })) << st().message;
    EXPECT_TRUE(d->inDfuMode());
    EXPECT_EQ(st().state, Flow::WaitForDevice);
    EXPECT_EQ(st().message, "An error occured please try again\nPlease unplug device ....");
    EXPECT_TRUE(flow->isTimerRunning(Flow::RecoveryTimer));
    EXPECT_FALSE(flow->isTimerRunning(Flow::StateTimer));
    EXPECT_TRUE(logind.allReleased());

    bed->unplug(port);
    ASSERT_TRUE(tickUntil(Flow::RecoveryTimer, [] { return st().recoveryStep == Flow::WaitForReplug; }));
    bed->replug(port);
    ASSERT_TRUE(tickUntil(Flow::RecoveryTimer, [&] { return flow->isTimerRunning(Flow::StateTimer); }));
    view.updateEnabled = false;
    ASSERT_TRUE(tickUntil(Flow::StateTimer, [&] { return view.updateEnabled; })) << st().message;
    EXPECT_EQ(st().message, "Firmware: v1.2 found.\r\nPlease upgrade firmware...");
}

// The user unplugs during the wait and plugs the device in again, and it is
// back in DFU mode (the image was not taken): no need to wait for the bound.
TEST_F(StateMachineTest, DeviceBackInDfuModeAfterAReplugFailsTheAttemptAtOnce)
{
    int port = 0;
    plugDevice(version(1, 2), &port);
    view.download = [] { return 0; }; // reported done; the device stays in DFU mode
    tickIntoTheDownload();
    ASSERT_EQ(st().state, Flow::Downloaded);
    ASSERT_EQ(flow->leaveDfuModeLimit, Flow::leaveDfuModeLimitMs);
    bed->unplug(port);
    ASSERT_TRUE(tickUntil(Flow::StateTimer, [] { return st().state == Flow::Verifying && st().devicePresent == 0; }));
    bed->replug(port);
    ASSERT_TRUE(tickUntil(Flow::StateTimer, [] { return st().state != Flow::Verifying; })) << st().message;
    EXPECT_EQ(st().recoveryStep, Flow::WaitForUnplug);
    EXPECT_EQ(st().message, "An error occured please try again\nPlease unplug device ....");
}

TEST_F(StateMachineTest, DeviceVersionDecidesWhetherTheUpdateIsOffered)
{
    struct Case
    {
        std::uint8_t major, minor;
        const char* message;
        bool enabled;
    };
    const Case cases[] = {
        { 1, 3, "Firmware: v1.3 found.\r\nDevice is up to date...", false },
        { 2, 0, "Firmware: v2.0 found.\r\nPlease upgrade firmware...", true },
        { 0x80, 1, "Firmware: v-128.1 found.\r\nPlease upgrade firmware...", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.message);
        flow.reset();
        kpx_stop_search_worker(pollingSearchTask);
        freshBed();
        current_device_dfu_state = {};
        plugDevice(version(c.major, c.minor));
        flow = std::make_unique<Flow>(view);
        ASSERT_TRUE(tickUntil(Flow::StateTimer, [&] { return st().message == c.message; })) << st().message;
        EXPECT_EQ(view.updateEnabled, c.enabled);
    }
}

TEST_F(StateMachineTest, FailedDownloadWaitsForUnplugThenReplugAndStartsAfresh)
{
    int port = 0;
    plugDevice(dfuMode(), &port);
    view.download = [] { return int(kDfuResultStopped); };
    tickIntoTheDownload();
    EXPECT_EQ(logind.given().size(), 1u);
    EXPECT_TRUE(logind.allReleased()); // the attempt has ended
    EXPECT_EQ(st().message, "An error occured please try again\nPlease unplug device ....");
    EXPECT_EQ(st().state, Flow::WaitForDevice);
    EXPECT_EQ(st().recoveryStep, Flow::WaitForUnplug);
    EXPECT_TRUE(flow->isTimerRunning(Flow::RecoveryTimer));
    EXPECT_FALSE(flow->isTimerRunning(Flow::StateTimer));

    ASSERT_TRUE(tickUntil(Flow::RecoveryTimer, [] { return st().message == "Please disconnect Q480 device..."; }));
    bed->unplug(port);
    ASSERT_TRUE(tickUntil(Flow::RecoveryTimer, [] { return st().message == "Please connect Q480 device..."; }));
    EXPECT_EQ(st().recoveryStep, Flow::WaitForReplug);
    bed->replug(port);
    ASSERT_TRUE(tickUntil(Flow::RecoveryTimer, [&] { return flow->isTimerRunning(Flow::StateTimer); }));
    EXPECT_FALSE(flow->isTimerRunning(Flow::RecoveryTimer));
    EXPECT_EQ(st().state, Flow::WaitForDevice);
    EXPECT_EQ(view.shown, "Please connect Q480 device...");
}

// A damaged carried image: the update is not offered, a click does nothing,
// and the device is never asked into DFU mode nor the lock taken.
TEST_F(StateMachineTest, DamagedCarriedImageNeverStartsAnUpdate)
{
    view.imageProblem = "is damaged (its length or checksum does not match)";
    auto d = plugDevice(version(1, 2));
    ASSERT_TRUE(tickUntil(Flow::StateTimer, [] { return st().state == Flow::DeviceFound && st().message.contains("damaged"); }));
    EXPECT_EQ(st().message, "Firmware: v1.2 found.\r\nThe firmware image of this loader is damaged.\r\nPlease reinstall the Q480 software.");
    EXPECT_FALSE(view.updateEnabled);

    flow->updateRequested();
    EXPECT_EQ(st().state, Flow::DeviceFound);
    for (int i = 0; i < 4; ++i)
        flow->timerCallback(Flow::StateTimer);
    EXPECT_EQ(st().state, Flow::DeviceFound);
    EXPECT_FALSE(d->inDfuMode());
    EXPECT_TRUE(logind.given().empty());
    EXPECT_EQ(view.downloads, 0);
}

// No system bus: no lock, and the update runs all the same.
TEST_F(StateMachineTest, WithoutSystemBusTheUpdateStillRuns)
{
    ScopedEnv nowhere("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + systemBus.folder.getChildFile("none").getFullPathName());
    plugDevice(version(1, 2));
    RecordingHost host;
    view.download = [&] { return kpx_dfu_download(reinterpret_cast<const uint8_t*>(KPXBIN::temp_binary_data_1), host); };
    tickIntoTheDownload();
    EXPECT_EQ(st().state, Flow::Downloaded);
    EXPECT_TRUE(logind.given().empty());
}

// The carried image is checked as it is sent: its first 46,336 bytes must be
// an intact image of exactly that length.
TEST(CarriedImage, LengthAndChecksumAreChecked)
{
    const auto* carried = reinterpret_cast<const uint8_t*>(KPXBIN::temp_binary_data_1);
    const size_t size = size_t(KPXBIN::temp_binary_data_1Size);
    EXPECT_EQ(kpx_check_firmware_image(carried, size), "");

    std::vector<uint8_t> copy(carried, carried + size);
    EXPECT_NE(kpx_check_firmware_image(copy.data(), size_t(kDfuImageBytes) - 1), "");
    EXPECT_NE(kpx_check_firmware_image(nullptr, 0), "");
    for (size_t at : { size_t(0), size_t(9), size_t(13), size_t(17), size_t(1000), size_t(kDfuImageBytes) - 1 })
    {
        auto damaged = copy;
        damaged[at] ^= 0x01;
        EXPECT_NE(kpx_check_firmware_image(damaged.data(), damaged.size()), "") << "byte " << at;
    }
    // Bytes beyond what is sent do not count.
    auto longer = copy;
    longer.push_back(0xAA);
    EXPECT_EQ(kpx_check_firmware_image(longer.data(), longer.size()), "");
}
