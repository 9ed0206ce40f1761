// SPDX-License-Identifier: GPL-3.0-or-later
// The `linux` HID backend's message-thread loop under umockdev: a manager
// scheduled on HidRunLoop::messageThread() announces arrival and removal
// while the JUCE message loop runs, with nobody running the HID loop.
#include "platform/HidPlatform.h"
#include "hidUmockdevQ480.h"
#include "ScopedEnv.h"
#include "Waiting.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <umockdev.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

using namespace q480::platform;

namespace
{
// Plugs a virtual Q480 in, out and in again through a umockdev testbed and counts what the HID
// manager announces. The callbacks run only while pumpUntil turns the message loop; they raise the
// counters the waits look at and note which thread they ran on. Callbacks are set before start(),
// and the manager goes before the glue and the testbed it watches.
TEST(HidMessageThread, NoticesArriveOnTheMessageThreadAsTheyHappen)
{
    // A writable array, because mkdtemp replaces the six X's in place; remove_all later needs the
    // resulting name.
    char tmpl[] = "/tmp/q480-hidmsg-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    {
        const ScopedEnv tmp("TMPDIR", tmpl); // the testbed's folder
        UMockdevTestbed* testbed = umockdev_testbed_new();
        ASSERT_TRUE(umockdev_in_mock_environment()) << "start this test through umockdev-wrapper";
        VirtualQ480Hid device;
        auto glue = std::make_unique<VirtualQ480HidUmockdev>(testbed, device);

        int arrivals = 0, removals = 0;
        bool onMessageThread = true;
        auto manager = HidManager::create();
        ASSERT_TRUE(manager);
        const HidMatching rule { 0x17C8, 0x700B, 0, 0 };
        manager->setMatching(&rule);
        auto note = [&](int& counter) {
            return [&](const std::shared_ptr<HidDevice>&) {
                // Once false it stays false, so a single notice on another thread fails the check
                // at the end.
                onMessageThread = onMessageThread && juce::MessageManager::existsAndIsCurrentThread();
                ++counter;
            };
        };
        manager->setCallbacks(note(arrivals), note(removals));
        ASSERT_TRUE(manager->start(HidRunLoop::messageThread()));

        ASSERT_TRUE(glue->plug());
        EXPECT_TRUE(pumpUntil([&] { return arrivals == 1; })) << "no arrival";
        glue->unplug();
        EXPECT_TRUE(pumpUntil([&] { return removals == 1; })) << "no removal";
        // The same manager, not restarted, must see this second plug.
        ASSERT_TRUE(glue->plug());
        EXPECT_TRUE(pumpUntil([&] { return arrivals == 2; })) << "no second arrival";
        EXPECT_TRUE(onMessageThread);

        manager.reset();
        glue.reset();
        g_object_unref(testbed);
    }
    // With an error_code a failed clean-up does not throw.
    std::error_code ec;
    std::filesystem::remove_all(tmpl, ec);
}
} // namespace
