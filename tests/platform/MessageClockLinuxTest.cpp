// SPDX-License-Identifier: GPL-3.0-or-later
// The message-loop clock: a timerfd that JUCE's Linux event loop polls.
#include "Waiting.h"
#include "platform/MessageClock.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

using namespace q480::platform;

TEST(MessageClockLinux, TicksOnTheMessageThreadUntilStoppedAndStartsAgain)
{
    juce::MessageManager::getInstance();
    int ticks = 0;
    bool offThread = false;
    auto clock = createMessageClock([&] {
        offThread = offThread || !juce::MessageManager::existsAndIsCurrentThread();
        ++ticks;
    });
    EXPECT_FALSE(clock->isRunning());
    clock->start(5);
    EXPECT_TRUE(clock->isRunning());
    ASSERT_TRUE(pumpUntil([&] { return ticks >= 3; }));
    EXPECT_FALSE(offThread);

    clock->stop();
    EXPECT_FALSE(clock->isRunning());
    const int atStop = ticks;
    juce::MessageManager::getInstance()->runDispatchLoopUntil(40); // eight periods
    EXPECT_EQ(ticks, atStop);

    clock->start(5);
    ASSERT_TRUE(pumpUntil([&] { return ticks >= atStop + 2; }));
}

// The meters' clock goes with the last meter, which a tick may take away.
TEST(MessageClockLinux, MayBeDestroyedInItsOwnTick)
{
    juce::MessageManager::getInstance();
    std::unique_ptr<MessageClock> clock;
    int ticks = 0;
    clock = createMessageClock([&] {
        ++ticks;
        clock.reset();
    });
    clock->start(2);
    ASSERT_TRUE(pumpUntil([&] { return clock == nullptr; }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    EXPECT_EQ(ticks, 1);
}
