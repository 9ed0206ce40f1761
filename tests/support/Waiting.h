// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Waiting in tests for something that happens on its own time.
//   pumpUntil:  for what is delivered on the message thread; the test's own
//               thread runs the JUCE message loop meanwhile.
//   eventually: for what another thread or process brings about.
// Both return as soon as the condition holds, and whether it holds. The
// bounds are generous (sanitizer builds on a loaded machine are slow): false
// means it did not happen, not that it was late.
#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <thread>

template <typename Condition>
bool pumpUntil(Condition done, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }
    return true;
}

template <typename Condition>
bool eventually(Condition done, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    // Polls a condition, not a guess: the pause grows from 1 ms to 50 ms so
    // that a quick change is seen at once and a costly condition (one that
    // asks the X server, say) is not asked hundreds of times a second.
    const auto end = std::chrono::steady_clock::now() + limit;
    auto pause = std::chrono::milliseconds(1);
    while (!done())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    return true;
}
