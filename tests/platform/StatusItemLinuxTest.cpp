// SPDX-License-Identifier: GPL-3.0-or-later
// The status item as a StatusNotifierItem on a private session bus, with a
// stand-in watcher in the test process. The item is served by the JUCE
// message loop, the watcher by the test: both are pumped in turn.
#include "PrivateBus.h"
#include "StandInWatcher.h"
#include "Waiting.h"
#include "platform/StatusItem.h"

#include <juce_events/juce_events.h>
#include <gtest/gtest.h>

using namespace q480::platform;

namespace
{
class StatusItemLinux : public ::testing::Test
{
protected:
    PrivateBus bus { "session" };
    ScopedEnv sessionBus { "DBUS_SESSION_BUS_ADDRESS", bus.address };
    std::unique_ptr<StatusItem> item = createStatusItem();
    std::vector<bool> hostStates;
    int clicks = 0;
    bool clickOnMessageThread = true;

    void SetUp() override { ASSERT_TRUE(bus.started()); }

    bool start()
    {
        StatusItemLook look;
        look.id = "q480-test";
        look.title = "Q480 Control Panel";
        look.icons.push_back({ 2, 1, { 0xff, 0x10, 0x20, 0x30, 0x80, 0x40, 0x50, 0x60 } });
        look.icons.push_back({ 3, 3, { 1, 2, 3 } }); // malformed: left out
        return item->start(
            look,
            [this] {
                ++clicks;
                clickOnMessageThread = clickOnMessageThread && juce::MessageManager::existsAndIsCurrentThread();
            },
            [this](bool shown) { hostStates.push_back(shown); });
    }

    // Serves both sides until the condition holds.
    template <typename Condition>
    bool pumpUntil(StandInWatcher& watcher, Condition done)
    {
        return ::pumpUntil([&] {
            watcher.pump();
            return done();
        });
    }

    juce::String readString(StandInWatcher& watcher, const char* property)
    {
        juce::String value = "<no answer>";
        bool answered = false;
        watcher.readProperty(property, [&](sd_bus_message* m) {
            const char* s = nullptr;
            if (m != nullptr && sd_bus_message_read(m, "v", "s", &s) >= 0)
                value = s;
            answered = true;
        });
        pumpUntil(watcher, [&] { return answered; });
        return value;
    }
};
} // namespace

// A watcher is there: the item registers under its own name, shows its
// title, status and icon, and every button's click reaches the program on the
// message thread.
TEST_F(StatusItemLinux, RegistersShowsItsLookAndHearsClicks)
{
    StandInWatcher watcher(bus.address);
    ASSERT_TRUE(start());
    ASSERT_TRUE(pumpUntil(watcher, [&] { return !hostStates.empty(); }));
    EXPECT_EQ(hostStates, std::vector<bool> { true });
    ASSERT_EQ(watcher.items.size(), 1u);
    EXPECT_EQ(juce::String(watcher.items[0].service), "org.kde.StatusNotifierItem-" + juce::String(getpid()) + "-1");

    EXPECT_EQ(readString(watcher, "Title"), "Q480 Control Panel");
    EXPECT_EQ(readString(watcher, "Status"), "Active");
    EXPECT_EQ(readString(watcher, "Id"), "q480-test");
    EXPECT_EQ(readString(watcher, "Category"), "Hardware");

    std::vector<std::vector<int>> pixmaps; // width, height, bytes...
    bool answered = false;
    watcher.readProperty("IconPixmap", [&](sd_bus_message* m) {
        answered = true;
        if (m == nullptr || sd_bus_message_enter_container(m, 'v', "a(iiay)") < 0 || sd_bus_message_enter_container(m, 'a', "(iiay)") < 0)
            return;
        while (sd_bus_message_enter_container(m, 'r', "iiay") > 0)
        {
            int w = 0, h = 0;
            const void* bytes = nullptr;
            size_t size = 0;
            sd_bus_message_read(m, "ii", &w, &h);
            sd_bus_message_read_array(m, 'y', &bytes, &size);
            std::vector<int> p { w, h };
            for (size_t i = 0; i < size; ++i)
                p.push_back(static_cast<const uint8_t*>(bytes)[i]);
            pixmaps.push_back(p);
            sd_bus_message_exit_container(m);
        }
    });
    ASSERT_TRUE(pumpUntil(watcher, [&] { return answered; }));
    EXPECT_EQ(pixmaps, (std::vector<std::vector<int>> { { 2, 1, 0xff, 0x10, 0x20, 0x30, 0x80, 0x40, 0x50, 0x60 } }));

    int answers[3] = {};
    watcher.call("Activate", &answers[0]);
    watcher.call("SecondaryActivate", &answers[1]);
    watcher.call("ContextMenu", &answers[2]);
    ASSERT_TRUE(pumpUntil(watcher, [&] { return answers[2] != 0 && clicks == 3; }));
    EXPECT_EQ(answers[0], 1);
    EXPECT_TRUE(clickOnMessageThread);
}

// No watcher at first: the program hears "not shown" and falls back. A
// watcher that appears later gets the item at once; one that goes away
// leaves it unshown again, and the next one takes it back.
TEST_F(StatusItemLinux, WatcherAppearingLaterGetsTheItem)
{
    StandInWatcher watcher(bus.address, false);
    ASSERT_TRUE(start());
    ASSERT_TRUE(pumpUntil(watcher, [&] { return !hostStates.empty(); }));
    EXPECT_EQ(hostStates, std::vector<bool> { false });
    EXPECT_TRUE(watcher.items.empty());

    watcher.appear();
    ASSERT_TRUE(pumpUntil(watcher, [&] { return hostStates.size() >= 2; }));
    EXPECT_EQ(hostStates.back(), true);
    EXPECT_EQ(watcher.items.size(), 1u);

    watcher.disappear();
    ASSERT_TRUE(pumpUntil(watcher, [&] { return hostStates.size() >= 3; }));
    EXPECT_EQ(hostStates.back(), false);
    watcher.appear();
    ASSERT_TRUE(pumpUntil(watcher, [&] { return hostStates.size() >= 4; }));
    EXPECT_EQ(hostStates.back(), true);
    EXPECT_EQ(watcher.items.size(), 2u);

    // The session bus ends: not shown any more; destruction stays clean.
    bus.stop();
    ASSERT_TRUE(pumpUntil(watcher, [&] { return hostStates.size() >= 5; }));
    EXPECT_EQ(hostStates.back(), false);
    item.reset();
}

TEST(StatusItemLinuxNoBus, StartSaysTheDesktopOffersNone)
{
    auto nowhere = q480test::makeTempFolder("q480-nobus");
    ScopedEnv sessionBus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + nowhere.getChildFile("bus").getFullPathName());
    auto item = createStatusItem();
    EXPECT_FALSE(item->start(
        { "q480-test", "Q480 Control Panel", {} }, [] { FAIL(); }, [](bool) { FAIL(); }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    nowhere.deleteRecursively();
}
