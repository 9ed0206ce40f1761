// SPDX-License-Identifier: GPL-3.0-or-later
// The `linux` HID backend, the transport and the reader against the virtual
// Q480 presented as a hidraw device through umockdev (real libudev, real
// read()/write()/poll() on the node). Runs under the umockdev preload.
#include "DeviceProtocol.h"
#include "HidTransport.h"
#include "LinkTestSupport.h"
#include "MyHIDThread.h"
#include "hidUmockdevQ480.h"

#include <gtest/gtest.h>
#include <umockdev.h>

#include <climits>
#include <cstdlib>
#include <filesystem>

using namespace q480::platform;

namespace
{
constexpr int VID = 0x17C8, PID = 0x700B;

class NoOwner : public HidReaderOwner
{
public:
    int getFlashSuppressCount() const override { return 0; }
    void setOutputFlashCount(int) override {}
    void startOwnerTimer(int, int) override {}
};

// Testbeds live in TMPDIR, which GLib reads once per process: one folder of
// our own for the whole program, removed at its end.
class TestbedFolder : public ::testing::Environment
{
public:
    void SetUp() override
    {
        char tmpl[] = "/tmp/q480-hidraw-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        setenv("TMPDIR", dir.c_str(), 1);
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

private:
    std::string dir;
};
const auto* const testbedFolder = ::testing::AddGlobalTestEnvironment(new TestbedFolder);

class HidrawSystem : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testbed = umockdev_testbed_new();
        ASSERT_TRUE(umockdev_in_mock_environment()) << "start this test through umockdev-wrapper";
        glue = std::make_unique<VirtualQ480HidUmockdev>(testbed, device);
    }

    void TearDown() override
    {
        reader.reset();
        ghidInterface.reset();
        if (handle) handle->close();
        rawhid_open(VID, 0x7FFF, -1, -1); // frees the list; matches nothing
        g_hid_manager.reset();
        glue.reset();
        if (testbed) g_object_unref(testbed);
    }

    // A second client of the device, as the presence logic opens it.
    std::shared_ptr<HidDevice> openSendingHandle()
    {
        manager = HidManager::create();
        HidMatching rule;
        rule.vendorId = VID;
        rule.productId = PID;
        manager->setMatching(&rule);
        manager->setCallbacks([this](const std::shared_ptr<HidDevice>& d) { handle = d; }, nullptr);
        EXPECT_TRUE(manager->start(HidRunLoop::current()));
        HidRunLoop::current()->runPending();
        if (handle && handle->open() != 0) handle.reset();
        return handle;
    }

    void startReader()
    {
        const size_t before = glue->openDescriptors();
        reader = std::make_unique<MyHIDThread>(&owner, &mixer);
        reader->startThread();
        ASSERT_TRUE(eventually([&] { return glue->openDescriptors() > before; })) << "the reader never opened the node";
    }

    UMockdevTestbed* testbed = nullptr;
    VirtualQ480Hid device;
    std::unique_ptr<VirtualQ480HidUmockdev> glue;
    std::unique_ptr<HidManager> manager;
    std::shared_ptr<HidDevice> handle;
    NoOwner owner;
    VELTRIX_MIXER mixer;
    std::unique_ptr<MyHIDThread> reader;
};
}

TEST_F(HidrawSystem, FindsTheDeviceThroughUdevWithItsProperties)
{
    ASSERT_TRUE(glue->plug());
    ASSERT_TRUE(openSendingHandle());
    EXPECT_EQ(handle->numberProperty(HidKey::vendorId), VID);
    EXPECT_EQ(handle->numberProperty(HidKey::productId), PID);
    EXPECT_EQ(handle->numberProperty(HidKey::primaryUsagePage), 0xFFC0);
    EXPECT_EQ(handle->numberProperty(HidKey::primaryUsage), 0x0C00);
    EXPECT_EQ(handle->textProperty(HidKey::product), std::string("Q480 MIDI"));
    EXPECT_EQ(handle->textProperty("Manufacturer"), std::nullopt);

    EXPECT_EQ(rawhid_open(VID, PID, -1, -1), 1);
    EXPECT_EQ(rawhid_open(-1, -1, 0xFFC0, 0x0C00), 1);
    EXPECT_EQ(rawhid_open(VID, 0x700D, -1, -1), 0);
}

TEST_F(HidrawSystem, ReportsFlowBothWaysWithTheReaderAndASecondHandle)
{
    ASSERT_TRUE(glue->plug());
    startReader();
    ASSERT_TRUE(openSendingHandle());

    bool deviceOpenFlag = true;
    ghidInterface = handle;
    device.setFirmwareVersion(1, 3);
    sendCommand(&deviceOpenFlag, 6, 1);
    sendVolume(&deviceOpenFlag, 3, 0x9C00);
    sendCommand(&deviceOpenFlag, 1, 0);
    ASSERT_TRUE(eventually([&] { return mixer.firmwareMinor == 3; }));
    const std::vector<VirtualQ480Hid::Report> expected { { 6, 0, 1 }, { 3, 0x9C, 0x00 }, { 1, 0, 0 } };
    EXPECT_EQ(device.receivedReports(), expected);
    EXPECT_EQ(mixer.pad1, 1);
    EXPECT_EQ(mixer.vol34, 0x9C00);

    device.feedLevels(5, 10, 3, 12);
    device.turnKnob(-1);
    ASSERT_TRUE(eventually([&] { return mixer.vol12 == VirtualQ480Hid::volumeWordOfStep(201); }));
    EXPECT_EQ(mixer.levelIn2, 10);
    EXPECT_EQ(mixer.refreshCount, 5);
}

TEST_F(HidrawSystem, UnplugOrCloseEndsAWaitingReceiveAtOnceAndUnplugStopsTheReader)
{
    ASSERT_TRUE(glue->plug());
    ASSERT_EQ(rawhid_open(VID, PID, -1, -1), 1);
    std::thread unplugger([&] { glue->unplug(); });
    uint8_t buf[64];
    EXPECT_EQ(rawhid_receive(first_hid, buf, INT_MAX), -1); // only the removal can end this
    unplugger.join();

    // The owner's close, from its thread: what ends the reader's wait.
    ASSERT_TRUE(glue->plug());
    ASSERT_EQ(rawhid_open(VID, PID, -1, -1), 1);
    std::thread closer([&] { rawhid_close_first(2); });
    EXPECT_EQ(rawhid_receive(first_hid, buf, INT_MAX), -1); // only the close can end this
    closer.join();
    glue->unplug();

    ASSERT_TRUE(glue->plug());
    startReader();
    glue->unplug();
    EXPECT_TRUE(reader->waitForThreadToExit(10000));
}

// The benchmarks' plain node (a bare PTY under the same records): a burst of
// reports reaches the reader one report per read as from hidraw, the host's
// writes reach the device as reports, and an unplug ends the reader.
TEST_F(HidrawSystem, APlainNodeKeepsReportBoundariesBothWaysAndHangsUpOnUnplug)
{
    glue->setPlainNode(true);
    ASSERT_TRUE(glue->plug());
    // Made before the reader opens the node: they wait for it (a kernel node
    // would drop them), and come out one per read.
    for (const uint8_t code : { q480::hid::pad1, q480::hid::pad2, q480::hid::hpf1 })
        device.sendRawReport({ code, 0, 1 });
    ASSERT_TRUE(openSendingHandle());
    reader = std::make_unique<MyHIDThread>(&owner, &mixer);
    reader->startThread();
    ASSERT_TRUE(eventually([&] { return mixer.pad1 == 1 && mixer.pad2 == 1 && mixer.hpf1 == 1; }));

    bool deviceOpenFlag = true;
    ghidInterface = handle;
    sendCommand(&deviceOpenFlag, 7, 0);
    sendVolume(&deviceOpenFlag, 3, 0x9C00);
    const std::vector<VirtualQ480Hid::Report> expected { { 7, 0, 0 }, { 3, 0x9C, 0x00 } };
    ASSERT_TRUE(eventually([&] { return device.receivedReports().size() >= expected.size(); }));
    EXPECT_EQ(device.receivedReports(), expected);

    glue->unplug();
    EXPECT_TRUE(reader->waitForThreadToExit(10000));
}

// A handle opened before an unplug belongs to the device that left: after
// the device returns it still fails (the kernel's ENODEV), and nothing sent
// through it reaches the device (a panel waking from sleep writes to it).
TEST_F(HidrawSystem, AHandleOfTheDeviceThatLeftStaysDeadAfterItReturns)
{
    ASSERT_TRUE(glue->plug());
    ASSERT_TRUE(openSendingHandle());
    const auto old = handle;
    glue->unplug();
    ASSERT_TRUE(glue->plug());
    device.clearReceivedReports();

    bool deviceOpenFlag = true;
    ghidInterface = old;
    sendCommand(&deviceOpenFlag, 1, 0);
    EXPECT_TRUE(device.receivedReports().empty());

    handle.reset();
    ASSERT_TRUE(openSendingHandle()) << "the returned device cannot be opened";
    ghidInterface = handle;
    sendCommand(&deviceOpenFlag, 1, 0);
    EXPECT_EQ(device.receivedReports(), (std::vector<VirtualQ480Hid::Report> { { 1, 0, 0 } }));
}

TEST_F(HidrawSystem, HotPlugIsAnnouncedOnTheLoopThatAsked)
{
    auto m = HidManager::create();
    std::vector<std::string> events;
    auto loop = HidRunLoop::current();
    m->setCallbacks([&](const std::shared_ptr<HidDevice>&) { events.push_back("arrived"); loop->stop(); },
                    [&](const std::shared_ptr<HidDevice>&) { events.push_back("removed"); loop->stop(); });
    ASSERT_TRUE(m->start(loop));
    loop->runPending();
    EXPECT_TRUE(events.empty());
    for (int round = 0; round < 2; ++round)
    {
        ASSERT_TRUE(glue->plug());
        while (events.size() < size_t(2 * round + 1)) ASSERT_EQ(loop->run(10000), HidRunLoop::Outcome::stopped);
        glue->unplug();
        while (events.size() < size_t(2 * round + 2)) ASSERT_EQ(loop->run(10000), HidRunLoop::Outcome::stopped);
    }
    EXPECT_EQ(events, (std::vector<std::string> { "arrived", "removed", "arrived", "removed" }));
}

TEST_F(HidrawSystem, NoticesAndReportsScheduledOnTheMessageThreadArriveThere)
{
    auto m = HidManager::create();
    std::vector<std::string> events;
    bool onMessageThread = true;
    std::shared_ptr<HidDevice> arrived;
    auto note = [&](const char* what) {
        onMessageThread = onMessageThread && juce::MessageManager::existsAndIsCurrentThread();
        events.push_back(what);
    };
    m->setCallbacks([&](const std::shared_ptr<HidDevice>& d) { arrived = d; note("arrived"); },
                    [&](const std::shared_ptr<HidDevice>&) { note("removed"); });
    ASSERT_TRUE(m->start(HidRunLoop::messageThread()));
    ASSERT_TRUE(glue->plug());
    ASSERT_TRUE(pumpUntil([&] { return events.size() == 1; }));

    // A device's input reports can be scheduled there too.
    ASSERT_EQ(arrived->open(), 0);
    std::vector<std::vector<uint8_t>> reports;
    arrived->scheduleInputReports(HidRunLoop::messageThread(), [&](bool ok, HidDevice&, const uint8_t* d, size_t n) {
        onMessageThread = onMessageThread && juce::MessageManager::existsAndIsCurrentThread();
        if (ok) reports.emplace_back(d, d + n);
    });
    ASSERT_TRUE(eventually([&] { return glue->openDescriptors() == 1; }));
    device.setPhantom48V(true);
    ASSERT_TRUE(pumpUntil([&] { return reports.size() == 1; }));
    EXPECT_EQ(reports[0], (std::vector<uint8_t> { 16, 0, 1 }));
    EXPECT_EQ(arrived->close(), 0);

    glue->unplug();
    ASSERT_TRUE(pumpUntil([&] { return events.size() == 2; }));
    EXPECT_EQ(events, (std::vector<std::string> { "arrived", "removed" }));
    EXPECT_TRUE(onMessageThread);
}
