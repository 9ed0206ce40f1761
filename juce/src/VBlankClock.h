// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The vertical-blank clock of JUCE's X11 window peers, in place of the
// framework's juce::Timer (juce/patches/0003-idle-vertical-blank.patch).
// Included by the patched juce_linux_Windowing.cpp, after the framework's
// headers. Message thread throughout.
//
// A timerfd that the message loop polls with its other descriptors. The peer
// starts it on a repaint and stops it once painted, as often as every paint:
// a juce::Timer started woke JUCE's timer thread, which charged the new timer
// the time since its own last round and so often posted a tick at once,
// several context switches for nothing. Starting and stopping a timerfd is a
// system call; a tick wakes the message thread only. Without a timerfd (none
// left) it runs on a juce::Timer as before.
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace juce
{
class LinuxVBlankClock : private Timer
{
public:
    explicit LinuxVBlankClock(std::function<void()> cb)
        : callback(std::move(cb)),
          fd(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC))
    {
        jassert(callback);

        // The event loop may already hold this callback for its current
        // round when the clock goes: it then finds `alive` empty.
        if (fd >= 0)
            LinuxEventLoop::registerFdCallback(fd, [alive = alive](int) {
                if (*alive != nullptr)
                    (*alive)->onReadable();
            });
    }

    ~LinuxVBlankClock() override
    {
        *alive = nullptr;
        stopTimer();

        if (fd >= 0)
        {
            LinuxEventLoop::unregisterFdCallback(fd);
            ::close(fd);
        }
    }

    void startTimerHz(int hz)
    {
        if (hz <= 0)
        {
            stopTimer();
            return;
        }

        running = true;

        if (fd < 0)
        {
            Timer::startTimerHz(hz);
            return;
        }

        const auto periodNs = 1000000000LL / hz;
        itimerspec every {};
        every.it_interval.tv_sec = (time_t) (periodNs / 1000000000LL);
        every.it_interval.tv_nsec = (long) (periodNs % 1000000000LL);
        every.it_value = every.it_interval;
        ::timerfd_settime(fd, 0, &every, nullptr);
    }

    void stopTimer()
    {
        running = false;
        Timer::stopTimer();

        if (fd >= 0)
        {
            const itimerspec off {};
            ::timerfd_settime(fd, 0, &off, nullptr);
        }
    }

    bool isTimerRunning() const noexcept { return running; }

private:
    void onReadable()
    {
        uint64_t expirations = 0;

        // Ticks missed while the message thread was busy make one tick.
        if (::read(fd, &expirations, sizeof(expirations)) == (ssize_t) sizeof(expirations) && expirations > 0 && running)
            callback();
    }

    void timerCallback() override { callback(); }

    std::function<void()> callback;
    const int fd;
    bool running = false;
    std::shared_ptr<LinuxVBlankClock*> alive = std::make_shared<LinuxVBlankClock*>(this);

    JUCE_DECLARE_NON_COPYABLE(LinuxVBlankClock)
    JUCE_DECLARE_NON_MOVEABLE(LinuxVBlankClock)
};
} // namespace juce
