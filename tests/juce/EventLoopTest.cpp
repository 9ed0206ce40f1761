// SPDX-License-Identifier: GPL-3.0-or-later
// The patched Linux event loop (juce/patches/0012): a descriptor's
// callback that runs a modal loop leaves the round it was called from intact.
#include "Waiting.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace
{
// A pipe the event loop watches; readable while a byte waits in it.
struct Watched
{
    int fds[2] = { -1, -1 };
    Watched() { EXPECT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0); }
    ~Watched()
    {
        juce::LinuxEventLoop::unregisterFdCallback(fds[0]);
        close(fds[0]);
        close(fds[1]);
    }
    void watch(std::function<void()> onReadable)
    {
        juce::LinuxEventLoop::registerFdCallback(fds[0], [this, onReadable](int) {
            char byte;
            while (read(fds[0], &byte, 1) == 1)
            {
            }
            onReadable();
        });
    }
    void poke() const { EXPECT_EQ(write(fds[1], "x", 1), 1); }
};
} // namespace

// a and b are ready in one round; a's callback runs a modal loop's round, in
// which b and c are ready. Back in the first round, b's turn comes (its call
// was collected there), and c is not called again: before the fix the first
// round went on through the list the inner round had left, and called c a
// second time (or, had that list needed more room, freed memory).
TEST(JuceEventLoop, ACallbackThatRunsANestedLoopLeavesItsRoundIntact)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50); // nothing else in the rounds below
    Watched a, b, c;
    ASSERT_LT(a.fds[0], b.fds[0]); // a round calls in the descriptors' order
    ASSERT_LT(b.fds[0], c.fds[0]);
    std::vector<std::string> calls;
    a.watch([&] {
        calls.push_back("a");
        c.poke();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(0); // one round of a modal loop
        calls.push_back("a ends");
    });
    b.watch([&] { calls.push_back("b"); });
    c.watch([&] { calls.push_back("c"); });

    a.poke();
    b.poke();
    ASSERT_TRUE(pumpUntil([&] { return calls.size() >= 5; }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50); // what else would come
    EXPECT_EQ(calls, (std::vector<std::string> { "a", "b", "c", "a ends", "b" }));
}
