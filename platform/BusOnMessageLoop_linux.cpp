// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/BusOnMessageLoop_linux.h"

#include <juce_events/juce_events.h>

#include <poll.h>

namespace q480::platform::linux_bus
{

bool BusOnMessageLoop::serve(sd_bus* connection, std::function<void()> onLost)
{
    close();
    bus = connection;
    lost = std::move(onLost);
    if (bus == nullptr || (fd = sd_bus_get_fd(bus)) < 0)
    {
        close();
        return false;
    }
    alive = std::make_shared<bool>(true); // callbacks of an earlier connection keep the old, false token
    // The callback holds its own copy of the token, so a call that still arrives after close() or
    // destruction reads false before it touches this object.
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
    if (fd >= 0)
        juce::LinuxEventLoop::unregisterFdCallback(fd);
    fd = -1;
    if (bus != nullptr)
        bus = sd_bus_flush_close_unref(bus);
}

void BusOnMessageLoop::process()
{
    if (bus == nullptr)
        return;
    // This copy keeps the flag readable after a handler has destroyed the object.
    const auto token = alive;
    int r;
    // One sd_bus_process call handles at most one message. Looping down to 0 also empties messages
    // already read into the bus queue, for which the socket would not turn readable again.
    while ((r = sd_bus_process(bus, nullptr)) > 0)
        if (!*token)
            return; // a handler destroyed or closed us
    if (r < 0)
    {
        close();
        if (lost)
            lost();
        return;
    }
    sd_bus_flush(bus);
}

} // namespace q480::platform::linux_bus
