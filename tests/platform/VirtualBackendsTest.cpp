// SPDX-License-Identifier: GPL-3.0-or-later
// The virtual backends behave like the system where the presence logic relies
// on it: notices arrive later on the message thread, property listeners on a
// thread of their own, and nothing arrives after its receiver has gone.
#include "Waiting.h"
#include "platform/virtual/AudioDevices_virtual.h"
#include "platform/virtual/LoginItem_virtual.h"
#include "platform/virtual/PowerNotices_virtual.h"
#include "platform/virtual/UsbNotices_virtual.h"

#include <juce_events/juce_events.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace q480::platform;

namespace
{
const UsbDeviceInfo interfaceUsb { "Maravell", "Q480 MIDI", 0x17C8, 0x700B, {} };
} // namespace

TEST(VirtualUsb, NoticesArriveLaterOnMessageThreadWithPlugTimeNames)
{
    VirtualUsb::reset();
    auto already = VirtualUsb::plug(interfaceUsb);
    auto notices = createUsbNotices();
    std::vector<std::pair<bool, UsbDeviceInfo>> seen;
    ASSERT_TRUE(notices->start(
        [&](const UsbDeviceInfo& d) { seen.push_back({ true, d }); },
        [&](const UsbDeviceInfo& d) { seen.push_back({ false, d }); }));

    auto present = notices->presentDevices();
    ASSERT_EQ(present.size(), 1u);
    EXPECT_EQ(present[0].location, already);

    auto second = VirtualUsb::plug({ "Other", "Thing", 1, 2, {} });
    VirtualUsb::unplug(already);
    VirtualUsb::unplug("no such device");
    EXPECT_TRUE(seen.empty()); // never from inside the script call

    ASSERT_TRUE(pumpUntil([&] { return seen.size() == 2; }));
    EXPECT_TRUE(seen[0].first);
    EXPECT_EQ(seen[0].second.location, second);
    EXPECT_FALSE(seen[1].first);
    EXPECT_EQ(seen[1].second.productName, "Q480 MIDI");
    EXPECT_EQ(seen[1].second.vendorId, 0x17C8);

    // Destroyed with a notice still queued: it is dropped.
    VirtualUsb::unplug(second);
    notices.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    EXPECT_EQ(seen.size(), 2u);
}

TEST(VirtualPower, SleepThenWakeInOrder)
{
    auto notices = createPowerNotices();
    std::vector<PowerEvent> seen;
    ASSERT_TRUE(notices->start([&](PowerEvent e) { seen.push_back(e); }));
    VirtualPower::sleep();
    VirtualPower::wake();
    ASSERT_TRUE(pumpUntil([&] { return seen.size() == 3; }));
    EXPECT_EQ(seen, (std::vector<PowerEvent> { PowerEvent::willSleep, PowerEvent::willPowerOn, PowerEvent::hasPoweredOn }));
}

class VirtualAudioTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VirtualAudio::reset();
        in = VirtualAudio::add({ {}, "Veltrix Q480", "Maravell", true, false, 96000 });
        out = VirtualAudio::add({ {}, "Veltrix Q480", "Maravell", false, true, 96000 });
        audio = createAudioDevices();
    }
    void TearDown() override
    {
        audio.reset();
        VirtualAudio::reset();
    }

    AudioDeviceId in = 0, out = 0;
    std::unique_ptr<AudioDevices> audio;
};

TEST_F(VirtualAudioTest, ListReadSetAndFailures)
{
    auto list = audio->listDevices();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_TRUE(list[0].hasInput && !list[0].hasOutput);
    EXPECT_EQ(list[1].manufacturer, "Maravell");
    EXPECT_NE(list[0].uid, list[1].uid);

    double hz = 0;
    EXPECT_TRUE(audio->setNominalSampleRate(in, 44100));
    EXPECT_TRUE(audio->getNominalSampleRate(in, hz));
    EXPECT_EQ(hz, 44100);
    EXPECT_FALSE(audio->setNominalSampleRate(in, 12345)); // not offered
    EXPECT_TRUE(audio->setPhysicalFormat32k(out));
    EXPECT_EQ(VirtualAudio::rateOf(out), 32000);

    VirtualAudio::setRateCallsFail(out, true);
    EXPECT_FALSE(audio->getNominalSampleRate(out, hz));
    EXPECT_FALSE(audio->setNominalSampleRate(out, 48000));
    EXPECT_EQ(VirtualAudio::rateOf(out), 32000);
    EXPECT_FALSE(audio->getNominalSampleRate(0, hz));
}

// A listener that keeps the other side in step, as the panel's does: it runs
// off the message thread, may set a rate from inside, and flush waits for the
// chained notice too.
TEST_F(VirtualAudioTest, ListenersRunOnNotificationThreadAndMayChain)
{
    const auto caller = std::this_thread::get_id();
    std::mutex lock;
    std::vector<std::pair<AudioDeviceId, double>> seen;
    std::atomic<bool> onCallerThread { false };
    auto follow = [&](AudioDeviceId dev, AudioProperty p) {
        if (std::this_thread::get_id() == caller)
            onCallerThread = true;
        if (p != AudioProperty::nominalSampleRate)
            return;
        double hz = 0;
        if (!audio->getNominalSampleRate(dev, hz))
            return;
        for (auto other : { in, out })
        {
            double o = 0;
            if (audio->getNominalSampleRate(other, o) && o != hz)
                audio->setNominalSampleRate(other, hz);
        }
        std::lock_guard<std::mutex> g(lock);
        seen.push_back({ dev, hz });
    };
    ASSERT_TRUE(audio->addPropertyListener(in, this, follow));
    ASSERT_TRUE(audio->addPropertyListener(out, this, follow));
    ASSERT_TRUE(audio->addPropertyListener(out, this, follow)); // replaces, not doubles

    VirtualAudio::changeRateFromOutside(out, 48000);
    VirtualAudio::flushNotifications();
    EXPECT_EQ(VirtualAudio::rateOf(in), 48000);
    EXPECT_FALSE(onCallerThread);
    {
        std::lock_guard<std::mutex> g(lock);
        EXPECT_EQ(seen, (std::vector<std::pair<AudioDeviceId, double>> { { out, 48000 }, { in, 48000 } }));
    }

    VirtualAudio::changeRateFromOutside(out, 48000); // unchanged: no notice
    audio->removePropertyListeners(this);
    VirtualAudio::changeRateFromOutside(out, 88200);
    VirtualAudio::flushNotifications();
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(VirtualAudio::rateOf(in), 48000);

    VirtualAudio::setListenerRegistrationFails(in, true);
    EXPECT_FALSE(audio->addPropertyListener(in, this, follow));
}

// The in-memory login list follows the same rules as the real one.
TEST(VirtualLoginItemsTest, FirstVisibleEntryOfOursCounts)
{
    VirtualLoginItems::reset();
    const juce::File panel("/opt/q480/panel"), other("/usr/bin/other");
    VirtualLoginItems::add({ panel, true });
    VirtualLoginItems::add({ other, false });
    EXPECT_FALSE(getLoginItem(panel).has_value());

    setLaunchAtLogin(true, panel);
    setLaunchAtLogin(true, panel);
    VirtualLoginItems::add({ panel, false });
    ASSERT_EQ(VirtualLoginItems::entries().size(), 4u); // added once, at the end
    EXPECT_EQ(VirtualLoginItems::entries()[2].program, panel);

    setLaunchAtLogin(false, panel); // the first of ours goes, the second stays
    auto left = VirtualLoginItems::entries();
    ASSERT_EQ(left.size(), 3u);
    EXPECT_TRUE(left[0].hidden);
    EXPECT_EQ(left[1].program, other);
    EXPECT_TRUE(getLoginItem(panel).has_value());
    VirtualLoginItems::reset();
}
