// SPDX-License-Identifier: GPL-3.0-or-later
// The HID reader end to end: virtual Q480 -> virtual backend -> transport ->
// MyHIDThread -> mixer record and owner.
#include "DeviceProtocol.h"
#include "platform/virtual/HidPlatform_virtual.h"
#include "HidTransport.h"
#include "LinkTestSupport.h"
#include "MainComponent.h" // the timer ids
#include "MyHIDThread.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace q480::platform;

namespace
{
// Runs a real MyHIDThread against the virtual device and checks what it leaves in the mixer record
// and which calls it makes on its owner. The tests act on the device, poll with eventually() for
// the last expected effect, and only then check the earlier ones, which works because reports are
// handled in order. FakeOwner keeps its counters atomic and its timer list under a mutex because
// the reader thread writes them while the test reads. The list of opened devices is global, so it
// is freed after the reader is gone.
class FakeOwner : public HidReaderOwner
{
public:
    int getFlashSuppressCount() const override { return flashSuppressCount.load(); }
    void setOutputFlashCount(int c) override { outputFlashCount = c; }
    void startOwnerTimer(int id, int ms) override
    {
        std::lock_guard<std::mutex> g(m);
        timers.emplace_back(id, ms);
    }
    std::vector<std::pair<int, int>> timerStarts() const
    {
        std::lock_guard<std::mutex> g(m);
        return timers;
    }

    std::atomic<int> flashSuppressCount { 0 };
    std::atomic<int> outputFlashCount { 0 };

private:
    mutable std::mutex m;
    std::vector<std::pair<int, int>> timers;
};

class Reader : public ::testing::Test
{
protected:
    void startReader()
    {
        // Taken before the thread starts, so that a listener registered earlier cannot end the
        // wait below. Once the count grows the reader is listening and a report sent by the test
        // will reach it.
        const size_t before = device.listenerCount();
        reader = std::make_unique<MyHIDThread>(&owner, &mixer);
        reader->startThread();
        ASSERT_TRUE(eventually([&] { return device.listenerCount() > before; })) << "the reader never opened the device";
    }
    void TearDown() override
    {
        // The reader goes first because its thread works on the entries that the next call frees.
        reader.reset();
        rawhid_open(-1, -1, -1, -1); // not on the reader thread: just frees the list
    }

    // Members are destroyed in reverse order: the reader before the mixer and owner it points to,
    // and the attachment before the device it refers to.
    VirtualQ480Hid device;
    HidVirtual::ScopedAttachment attachment { device };
    FakeOwner owner;
    VELTRIX_MIXER mixer;
    std::unique_ptr<MyHIDThread> reader;
};
}

TEST_F(Reader, StoresTheDevicesReportsAndStartsTheOwnersTimers)
{
    startReader();
    EXPECT_EQ(reader->getThreadName(), "QX48");

    device.turnKnob(-1); // step 200 -> 201 on outputs 1/2
    ASSERT_TRUE(eventually([&] { return mixer.vol12 == volumeStepToWord(201); }));
    EXPECT_EQ(mixer.refreshCount, 5);

    // Neither of these two reports has an effect to wait for. The levels sent after them serve as
    // the marker: once levelOutR is 12, both have already gone through the reader, and pad1 and
    // refreshCount show that they changed nothing.
    device.sendRawReport({ 6, 0, 1, 0 }); // four bytes: dropped
    device.sendRawReport({ 40, 0, 1 });   // not a command: ignored
    device.feedLevels(5, 10, 3, 12);
    ASSERT_TRUE(eventually([&] { return mixer.levelOutR == 12; }));
    EXPECT_EQ(mixer.pad1, 0);
    EXPECT_EQ(mixer.refreshCount, 5);

    // With a count of 3 the output still changes but no flash timer is started. The second press,
    // with the count at 0, starts one, so the expected list holds a single outputFlashTimer for
    // two presses.
    owner.flashSuppressCount = 3;
    device.pressButton(VirtualQ480Hid::Button::output);
    ASSERT_TRUE(eventually([&] { return mixer.output == 1; }));
    owner.flashSuppressCount = 0;
    device.pressButton(VirtualQ480Hid::Button::output);
    ASSERT_TRUE(eventually([&] { return mixer.output == 2; }));

    device.midiActivity(7);
    ASSERT_TRUE(eventually([&] { return mixer.midiActivity == 7; }));
    // Each zero starts a midiOffTimer and leaves the mixer value at 7, so there is nothing to poll
    // for. The phantom report behind them shows when both have been handled.
    device.midiActivity(0);
    device.midiActivity(0);
    device.setPhantom48V(true);
    ASSERT_TRUE(eventually([&] { return mixer.phantom48V == 1; }));

    EXPECT_EQ(owner.outputFlashCount.load(), 2);
    const std::vector<std::pair<int, int>> expected { { outputFlashTimer, 100 }, { midiOffTimer, 10 }, { midiOffTimer, 10 } };
    EXPECT_EQ(owner.timerStarts(), expected);
    EXPECT_EQ(mixer.midiActivity, 7); // clearing is the owner's midiOffTimer
}

TEST_F(Reader, CommandsOnASecondHandleAreAnsweredToTheReader)
{
    startReader();
    auto manager = HidManager::create();
    std::shared_ptr<HidDevice> handle;
    manager->setCallbacks([&](const std::shared_ptr<HidDevice>& d) { handle = d; }, nullptr);
    ASSERT_TRUE(manager->start(HidRunLoop::current()));
    // The device callback runs on this thread's run loop, so pending work is run before handle is
    // checked.
    HidRunLoop::current()->runPending();
    ASSERT_TRUE(handle);
    ASSERT_EQ(handle->open(), 0);
    // The send functions take no handle, so the global has to be set before they are called.
    ghidInterface = handle;

    bool deviceOpenFlag = true;
    device.setFirmwareVersion(1, 2);
    sendCommand(&deviceOpenFlag, 1, 0);
    sendCommand(&deviceOpenFlag, 8, 1);
    sendVolume(&deviceOpenFlag, 4, 0x1234);
    // The volume is the last of three commands, so its arrival means the version answer and the
    // hpf1 echo are in the mixer too.
    ASSERT_TRUE(eventually([&] { return mixer.volHP == 0x1234; }));
    EXPECT_EQ(mixer.firmwareMajor, 1);
    EXPECT_EQ(mixer.firmwareMinor, 2);
    EXPECT_EQ(mixer.hpf1, 1);

    ghidInterface.reset();
    handle->close();
}

TEST_F(Reader, EndsByItselfWhenTheDeviceIsUnplugged)
{
    startReader();
    // No stop is requested here; the thread has to end because of the removal alone.
    device.unplug();
    EXPECT_TRUE(reader->waitForThreadToExit(10000));
}

TEST_F(Reader, EndsAtOnceWithoutADevice)
{
    // startReader() cannot be used here, since it waits for a listener that never appears without
    // a device.
    device.unplug();
    reader = std::make_unique<MyHIDThread>(&owner, &mixer);
    reader->startThread();
    EXPECT_TRUE(reader->waitForThreadToExit(10000));
}

TEST_F(Reader, DeletingItWhileItWaitsStopsIt)
{
    startReader();
    reader.reset();
    // The entry outlives the reader and stays in the list until TearDown, so its closed state can
    // still be read.
    EXPECT_EQ(first_hid->isOpen.load(), 0);
}
