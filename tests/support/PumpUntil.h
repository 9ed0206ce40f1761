#pragma once
// Pumps the JUCE message loop until the condition holds or about 5 s have
// passed; returns whether it holds. For callbacks delivered on the message
// thread: the bound is generous, the test moves on as soon as they arrive.
#include <juce_events/juce_events.h>

template <typename Condition>
bool pumpUntil(Condition done)
{
    auto* mm = juce::MessageManager::getInstance();
    for (int i = 0; i < 500 && !done(); ++i)
        mm->runDispatchLoopUntil(10);
    return done();
}
