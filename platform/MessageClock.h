// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A steady tick on the JUCE message thread that costs no other thread
// anything: a juce::Timer is run by JUCE's timer thread, which wakes, posts
// to the message thread and waits for the callback, several context switches
// a tick. For work that ticks many times a second for as long as it is
// needed (the level meters' 50 ms polls).
//
// Backend: MessageClock_linux.cpp (a timerfd that JUCE's Linux event loop
// polls with the message thread's other descriptors; one wake-up of the
// message thread a tick). It needs the message loop, not a display, so tests
// use it as well. Threads: the message thread only.

#include <functional>
#include <memory>

namespace q480::platform
{

class MessageClock
{
public:
    virtual ~MessageClock() = default;

    /** Ticks every `periodMs` from now on, the first tick one period from now;
        a running clock starts its period anew. Ticks missed while the message
        thread was busy are not made up: one tick follows. */
    virtual void start(int periodMs) = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
};

/** The backend linked into this program; `tick` runs on the message thread. */
std::unique_ptr<MessageClock> createMessageClock(std::function<void()> tick);

} // namespace q480::platform
