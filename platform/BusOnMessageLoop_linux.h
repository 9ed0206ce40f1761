// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Internal to the Linux backends: an sd-bus connection served on the message
// thread. Its socket is watched by JUCE's event loop; everything that comes in
// is processed there, so every handler of the connection runs on the message
// thread. A handler may destroy the owner of this object while it runs.

#include <systemd/sd-bus.h>

#include <functional>
#include <memory>

namespace q480::platform::linux_bus
{

class BusOnMessageLoop
{
public:
    BusOnMessageLoop() = default;
    ~BusOnMessageLoop() { close(); }

    /** Takes over `connection` and serves it from now on. onLost runs (on the
        message thread) when the connection fails; it is closed by then.
        False when it cannot be watched: the connection is closed then. */
    bool serve(sd_bus* connection, std::function<void()> onLost);

    /** Stops serving, flushes and closes. Unref the connection's slots first. */
    void close();

    /** Processes what has come in (also what came with the replies of
        synchronous calls made on the connection). */
    void process();

    sd_bus* get() const noexcept { return bus; }

private:
    sd_bus* bus = nullptr;
    int fd = -1;
    std::function<void()> lost;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    BusOnMessageLoop(const BusOnMessageLoop&) = delete;
    BusOnMessageLoop& operator=(const BusOnMessageLoop&) = delete;
};

} // namespace q480::platform::linux_bus
