// SPDX-License-Identifier: GPL-3.0-or-later
// Volume table, knob/word conversion and the sending rule.
#include "DeviceProtocol.h"
#include "platform/virtual/HidPlatform_virtual.h"
#include "LinkTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace q480::platform;

// The expected words fit two slopes. Up to entry 254 each step takes 0x80 off 0x10000, as in
// 0x10000 - 200 * 0x80 = 0x9C00; from there each step takes off 0x300, from 0x8100 to 0x7E00 and
// down to 0x0300 at entry 296. Entry 0 is the word 0, and so are the entries past 296.
TEST(VolumeTable, EntriesAtTheSegmentEdges)
{
    const struct
    {
        int index;
        uint32_t word;
    } cases[] = {
        { 0, 0x0000 },
        { 1, 0xFF80 },
        { 2, 0xFF00 },
        { 200, 0x9C00 },
        { 254, 0x8100 },
        { 255, 0x7E00 },
        { 256, 0x7B00 },
        { 296, 0x0300 },
        { 297, 0 },
        { 298, 0 },
        { 299, 0 },
    };
    for (auto c : cases)
        EXPECT_EQ(VOLUME_LOOKUP_TABLE[size_t(c.index)], c.word) << "entry " << c.index;
    // Entries are wider than the 16 bits that a report's two data bytes can carry, so the upper
    // half has to stay clear.
    for (uint32_t w : VOLUME_LOOKUP_TABLE)
        EXPECT_EQ(w & 0xFFFF0000u, 0u);
}

// The knob counts steps downward from 0, and its fraction is cut off: -1.9 is still step 1.
// Positions past -296 give the last step's word 0x0300 instead of reading the zero entries behind
// it. A positive 5.0 gives the same word as step 5.
TEST(VolumeTable, KnobPositionToWord)
{
    const struct
    {
        double knob;
        int word;
    } cases[] = {
        { -297.0, 0x0300 },
        { 0.0, 0x0000 },
        { -1.0, 0xFF80 },
        { -1.9, 0xFF80 },
        { -200.0, 0x9C00 },
        { -296.0, 0x0300 },
        { -1000.0, 0x0300 },
        { 5.0, volumeStepToWord(5) },
    };
    for (auto c : cases)
        EXPECT_EQ(knobValueToWord(c.knob), c.word) << "knob " << c.knob;
    // Steps outside the range, below as well as above, also end at 0x0300.
    EXPECT_EQ(volumeStepToWord(-1), 0x0300);
    EXPECT_EQ(volumeStepToWord(297), 0x0300);
}

// The round trip works only while no two steps share a word. The fallback words lie between
// entries (0x8080 is between 0x8100 and 0x7E00), below the last one (0x0100) or outside 16 bits.
TEST(VolumeTable, WordToStepFindsEveryStepAndFallsBackTo108)
{
    for (int step = 0; step < volumeStepCount; ++step)
        ASSERT_EQ(volumeWordToStep(volumeStepToWord(step)), step);
    for (int word : { 0x1234, 0x8080, 0x10000, -1, 0x0100 })
        EXPECT_EQ(volumeWordToStep(word), 108) << std::hex << word;
}

// The sending rule against a virtual Q480 opened as ghidInterface.
class SendingRule : public ::testing::Test
{
protected:
    void SetUp() override
    {
        manager = HidManager::create();
        manager->setCallbacks([this](const std::shared_ptr<HidDevice>& d) { announced = d; }, nullptr);
        ASSERT_TRUE(manager->start(HidRunLoop::current()));
        // The device is attached before the manager starts; running the loop once delivers its
        // arrival, which fills announced.
        HidRunLoop::current()->runPending();
        ASSERT_TRUE(announced);
        ASSERT_EQ(announced->open(), 0);
    }
    void TearDown() override
    {
        // ghidInterface is global and shares the handle, so it is let go here to keep it from
        // reaching into the next test.
        ghidInterface.reset();
        if (announced) announced->close();
    }

    VirtualQ480Hid device;
    // Refers to device, so it must be declared after it: members are destroyed in reverse order,
    // and the attachment ends first.
    HidVirtual::ScopedAttachment attachment { device };
    std::unique_ptr<HidManager> manager;
    std::shared_ptr<HidDevice> announced;
};

TEST_F(SendingRule, DropsCommandsUnlessTheFlagIsTrueAndAHandleIsSet)
{
    bool falseFlag = false, trueFlag = true;
    const struct
    {
        const bool* flag;
        bool handle;
    } dropped[] = {
        { nullptr, true },
        { &falseFlag, true },
        { &trueFlag, false },
        { nullptr, false },
    };
    // Either condition failing is enough to drop the command, and both senders report that by
    // returning false.
    for (auto c : dropped)
    {
        ghidInterface = c.handle ? announced : nullptr;
        EXPECT_FALSE(sendCommand(c.flag, 6, 1));
        EXPECT_FALSE(sendVolume(c.flag, 2, 0x9C00));
    }
    EXPECT_TRUE(device.receivedReports().empty());
}

TEST_F(SendingRule, SendsThreeByteReports)
{
    bool flag = true;
    ghidInterface = announced;
    EXPECT_TRUE(sendCommand(&flag, 6, 0x101)); // only the low byte travels
    EXPECT_TRUE(sendCommand(&flag, 1, 0));
    EXPECT_TRUE(sendVolume(&flag, 3, 0x9C00));
    // Position -297 is held at 0x0300, which travels as the bytes 0x03, 0x00.
    EXPECT_TRUE(sendVolume(&flag, 4, knobValueToWord(-297)));
    const std::vector<VirtualQ480Hid::Report> expected {
        { 6, 0, 1 },
        { 1, 0, 0 },
        { 3, 0x9C, 0x00 },
        { 4, 0x03, 0x00 },
    };
    EXPECT_EQ(device.receivedReports(), expected);
    EXPECT_EQ(device.state().pad1, 1);
    EXPECT_EQ(device.state().vol34, 0x9C00);
}

// The handle stays set after the unplug, so the sending rule is still met and the call returns
// true. The result says nothing about delivery: the device has received no report.
TEST_F(SendingRule, AnUnpluggedDeviceDoesNotFailTheSender)
{
    bool flag = true;
    ghidInterface = announced;
    device.unplug();
    EXPECT_TRUE(sendCommand(&flag, 6, 1));
    EXPECT_TRUE(device.receivedReports().empty());
}

// Presence notices scheduled on the message thread arrive there.
TEST(HidNotices, ArrivalAndRemovalOnTheMessageThread)
{
    VirtualQ480Hid device;
    HidVirtual::ScopedAttachment attachment(device);
    std::vector<std::string> events;
    bool onMessageThread = true;
    // Declared after events and onMessageThread, which its callbacks capture by reference, so that
    // it is destroyed before them.
    auto manager = HidManager::create();
    auto note = [&](const char* what) {
        // Once false it stays false, so a single notice on another thread fails the test at the
        // end.
        onMessageThread = onMessageThread && juce::MessageManager::existsAndIsCurrentThread();
        events.push_back(what);
    };
    manager->setCallbacks([&](const std::shared_ptr<HidDevice>&) { note("arrived"); },
                          [&](const std::shared_ptr<HidDevice>&) { note("removed"); });
    ASSERT_TRUE(manager->start(HidRunLoop::messageThread()));
    ASSERT_TRUE(pumpUntil([&] { return events.size() == 1; }));
    // Both changes are made on another thread, which has finished before the message loop is
    // pumped again. The two notices must still come out on the message thread, removal first.
    std::thread([&] { device.unplug(); device.replug(); }).join();
    ASSERT_TRUE(pumpUntil([&] { return events.size() == 3; }));
    EXPECT_EQ(events, (std::vector<std::string> { "arrived", "removed", "arrived" }));
    EXPECT_TRUE(onMessageThread);
}
