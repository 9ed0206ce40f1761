// SPDX-License-Identifier: GPL-3.0-or-later
// The patched JUCE timer thread (juce/patches/0001-*): it waits up to a
// second between rounds, and a timer started between two rounds still runs
// its full interval.
#include "Waiting.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <chrono>

namespace
{
using Clock = std::chrono::steady_clock;

struct Stamp : juce::Timer
{
    ~Stamp() override { stopTimer(); }
    void timerCallback() override
    {
        stopTimer();
        firedAt = Clock::now();
        fired = true;
    }
    bool fired = false;
    Clock::time_point firedAt;
};
}

// The thread charges the timers the time since its last round: before the
// fix a timer started 400 ms into the thread's wait was charged those 400 ms
// and fired at once.
TEST(JuceTimer, ATimerStartedBetweenTwoRoundsRunsItsFullInterval)
{
    juce::MessageManager::getInstance();
    Stamp longOne, shortOne;
    longOne.startTimer(5000); // the thread now waits its longest
    juce::MessageManager::getInstance()->runDispatchLoopUntil(400);

    const auto started = Clock::now();
    shortOne.startTimer(200);
    ASSERT_TRUE(pumpUntil([&] { return shortOne.fired; }));
    EXPECT_GE(shortOne.firedAt - started, std::chrono::milliseconds(195)); // the counter's millisecond steps
    EXPECT_FALSE(longOne.fired);
}

// Restarting a running timer with another interval counts from the restart.
TEST(JuceTimer, ARestartedTimerCountsFromTheRestart)
{
    juce::MessageManager::getInstance();
    Stamp longOne, restarted;
    longOne.startTimer(5000);
    restarted.startTimer(3000);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(400);

    const auto started = Clock::now();
    restarted.startTimer(200);
    ASSERT_TRUE(pumpUntil([&] { return restarted.fired; }));
    EXPECT_GE(restarted.firedAt - started, std::chrono::milliseconds(195));
}
