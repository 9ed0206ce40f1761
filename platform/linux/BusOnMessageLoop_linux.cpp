// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/BusOnMessageLoop_linux.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cerrno>

#include <poll.h>

namespace q480::platform::linux_bus
{
namespace
{
using Clock = std::chrono::steady_clock;

// Waits on the connection's socket for what sd-bus asks for, until its own
// next timeout or `end`; false when the socket failed or `end` passed.
bool pollOnce(sd_bus* bus, Clock::time_point end)
{
    const auto now = Clock::now();
    if (now >= end)
        return false;
    // The cast drops fractions, so the extra millisecond keeps poll from getting 0 while time is
    // left: with 0.4 ms to go it waits 1 ms instead of spinning until `end`.
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(end - now) + std::chrono::milliseconds(1);
    uint64_t busTimeout = 0; // absolute, CLOCK_MONOTONIC in microseconds
    // UINT64_MAX means sd-bus has no timeout pending. Otherwise the absolute time becomes a wait
    // rounded up: 300 us ahead gives 0 + 1 = 1 ms, and a time already past gives 0, so that
    // sd_bus_process gets to handle the expiry at once.
    if (sd_bus_get_timeout(bus, &busTimeout) > 0 && busTimeout != UINT64_MAX)
    {
        timespec ts {};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        const uint64_t nowUs = (uint64_t) ts.tv_sec * 1000000u + (uint64_t) ts.tv_nsec / 1000u;
        const auto untilBus = std::chrono::milliseconds(busTimeout > nowUs ? (busTimeout - nowUs) / 1000u + 1 : 0);
        wait = std::min(wait, untilBus);
    }
    const int events = sd_bus_get_events(bus);
    const int fd = sd_bus_get_fd(bus);
    if (events < 0 || fd < 0)
        return false;
    pollfd p { fd, (short) events, 0 };
    const int r = ::poll(&p, 1, (int) wait.count());
    // A timeout or a signal counts as success too: the caller processes again, and the next call
    // finds out whether `end` has passed.
    return r >= 0 || errno == EINTR;
}

// Writes what sd-bus has queued while the socket takes it, until `end`.
void writeOut(sd_bus* bus, Clock::time_point end)
{
    while ((sd_bus_get_events(bus) & POLLOUT) != 0)
    {
        pollfd p { sd_bus_get_fd(bus), POLLOUT, 0 };
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0 || p.fd < 0 || ::poll(&p, 1, (int) left.count()) <= 0)
            return;
        // This step can also dispatch incoming messages, so handlers of the connection may run
        // while it is being flushed.
        if (sd_bus_process(bus, nullptr) < 0)
            return;
    }
}
} // namespace

bool waitWithin(sd_bus* bus, std::chrono::milliseconds bound, const std::function<bool()>& done)
{
    const auto end = Clock::now() + bound;
    for (;;)
    {
        int r;
        // Each call does one step of work. Testing after each step returns as soon as the
        // condition holds, which can leave messages already read from the socket queued inside
        // sd-bus; poll does not report those.
        while ((r = sd_bus_process(bus, nullptr)) > 0)
            if (done())
                return true;
        if (r < 0)
            return false;
        if (done())
            return true;
        if (!pollOnce(bus, end))
            return done();
    }
}

int callWithin(sd_bus* bus, sd_bus_message* call, std::chrono::milliseconds bound, sd_bus_error* error,
               sd_bus_message** reply)
{
    struct Pending
    {
        bool answered = false;
        sd_bus_message* reply = nullptr;
    } pending;
    sd_bus_slot* slot = nullptr;
    const auto timeoutUs = (uint64_t) std::chrono::duration_cast<std::chrono::microseconds>(bound).count();
    int r = sd_bus_call_async(
        bus, &slot, call,
        [](sd_bus_message* m, void* userdata, sd_bus_error*) {
            auto* p = static_cast<Pending*>(userdata);
            p->answered = true;
            // sd-bus owns the message only for the length of this handler; the extra reference
            // keeps it for the code after the wait.
            p->reply = sd_bus_message_ref(m);
            return 0;
        },
        &pending, timeoutUs);
    if (r < 0)
        return r;
    const bool answered = waitWithin(bus, bound, [&] { return pending.answered; });
    // The handler writes to `pending` on this stack frame, so the slot must go before any return.
    sd_bus_slot_unref(slot); // a call still waiting is forgotten
    if (!answered)
        return -ETIMEDOUT;
    // `e` points into the reply, so the errno and the text are taken before the reply is released.
    if (const sd_bus_error* e = sd_bus_message_get_error(pending.reply))
    {
        r = -sd_bus_message_get_errno(pending.reply);
        sd_bus_error_copy(error, e);
        sd_bus_message_unref(pending.reply);
        return r < 0 ? r : -EIO;
    }
    *reply = pending.reply;
    return 1;
}

sd_bus* flushWithinCloseUnref(sd_bus* bus, std::chrono::milliseconds bound)
{
    if (bus == nullptr)
        return nullptr;
    writeOut(bus, Clock::now() + bound);
    return sd_bus_close_unref(bus);
}

bool BusOnMessageLoop::serve(sd_bus* connection, std::function<void()> onLost)
{
    close();
    bus = connection;
    lost = std::move(onLost);
    // The connection is stored before the check so that close() releases it on failure as well.
    if (bus == nullptr || (fd = sd_bus_get_fd(bus)) < 0)
    {
        close();
        return false;
    }
    alive = std::make_shared<bool>(true); // callbacks of an earlier connection keep the old, false token
    juce::LinuxEventLoop::registerFdCallback(
        fd, [this, token = alive](int) {
            if (*token)
                process();
        },
        POLLIN);
    return true;
}

void BusOnMessageLoop::close()
{
    *alive = false;
    // The watch ends before the descriptor is closed, so the event loop is never left polling a
    // number that may be reused.
    if (fd >= 0)
        juce::LinuxEventLoop::unregisterFdCallback(fd);
    fd = -1;
    bus = flushWithinCloseUnref(bus, busWaitBound);
}

void BusOnMessageLoop::process()
{
    if (bus == nullptr)
        return;
    // This copy outlives the object, so the token can still be read after a handler has destroyed
    // it.
    const auto token = alive;
    // Not sd_bus_flush for what is queued: it waits without end for a
    // connection still being set up (a stopped bus daemon never finishes it).
    const auto end = Clock::now() + busWaitBound;
    for (;;)
    {
        int r;
        while ((r = sd_bus_process(bus, nullptr)) > 0)
            if (!*token)
                return; // a handler destroyed or closed us
        if (r < 0)
        {
            // Closing first leaves the object ready for `lost` to call serve() again; no member is
            // touched after that callback.
            close();
            if (lost)
                lost();
            return;
        }
        if ((sd_bus_get_events(bus) & POLLOUT) == 0)
            return;
        // The event loop watches for POLLIN only, so room for writing is awaited here. What does
        // not fit in time stays queued for a later process() or close().
        pollfd p { fd, POLLOUT, 0 };
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0 || ::poll(&p, 1, (int) left.count()) <= 0)
            return;
    }
}

} // namespace q480::platform::linux_bus
