// SPDX-License-Identifier: GPL-3.0-or-later
// `linux` message clock: a timerfd registered with JUCE's Linux event loop,
// which polls it with the message thread's other descriptors.
#include "platform/MessageClock.h"

#include <juce_events/juce_events.h>

#include <cstdint>
#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace q480::platform
{
namespace
{
class TimerfdClock : public MessageClock, private juce::Timer
{
public:
    explicit TimerfdClock(std::function<void()> t) : tick(std::move(t)), fd(makeTimerfd())
    {
        if (fd >= 0)
            juce::LinuxEventLoop::registerFdCallback(
                fd, [alive = alive](int) {
                    if (*alive != nullptr) (*alive)->onReadable();
                },
                POLLIN);
    }

    ~TimerfdClock() override
    {
        // The event loop may still hold this tick's callback for its current
        // round: it finds the clock gone.
        *alive = nullptr;
        juce::Timer::stopTimer();
        if (fd >= 0)
        {
            juce::LinuxEventLoop::unregisterFdCallback(fd);
            ::close(fd);
        }
    }

    void start(int periodMs) override
    {
        running = true;
        if (fd < 0)
        {
            juce::Timer::startTimer(periodMs); // no timerfd: JUCE's timer thread
            return;
        }
        itimerspec every {};
        every.it_interval.tv_sec = periodMs / 1000;
        every.it_interval.tv_nsec = long(periodMs % 1000) * 1000000L;
        every.it_value = every.it_interval;
        ::timerfd_settime(fd, 0, &every, nullptr);
    }

    void stop() override
    {
        running = false;
        juce::Timer::stopTimer();
        if (fd >= 0)
        {
            const itimerspec off {};
            ::timerfd_settime(fd, 0, &off, nullptr);
        }
    }

    bool isRunning() const override { return running; }

private:
    // None without a message loop to poll it (JUCE makes its Linux event loop
    // with the MessageManager): the clock then runs on JUCE's timer thread.
    static int makeTimerfd()
    {
        if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
            return -1;
        return ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    }

    void onReadable()
    {
        uint64_t expirations = 0;
        if (::read(fd, &expirations, sizeof expirations) == ssize_t(sizeof expirations) && expirations > 0 && running)
            tick();
    }

    void timerCallback() override { tick(); }

    std::function<void()> tick;
    const int fd;
    bool running = false;
    std::shared_ptr<TimerfdClock*> alive = std::make_shared<TimerfdClock*>(this);
};
} // namespace

std::unique_ptr<MessageClock> createMessageClock(std::function<void()> tick)
{
    return std::make_unique<TimerfdClock>(std::move(tick));
}

} // namespace q480::platform
