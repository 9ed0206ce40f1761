// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Internal to the Linux backends: an sd-bus connection served on the message
// thread. Its socket is watched by JUCE's event loop; everything that comes in
// is processed there, so every handler of the connection runs on the message
// thread. A handler may destroy the owner of this object while it runs.
//
// Nothing here waits for the bus longer than `busWaitBound`: a bus daemon or a
// peer that is stopped (SIGSTOP) or stuck accepts our bytes into its socket
// and never answers, and sd-bus's own blocking calls would then wait 25 s or
// more (its default method timeout, the authentication timeout, or for good
// in sd_bus_flush while the connection is still being set up).

#include <systemd/sd-bus.h>

#include <chrono>
#include <functional>
#include <memory>

namespace q480::platform::linux_bus
{

/** The longest the message thread waits for a bus in one call. */
constexpr std::chrono::milliseconds busWaitBound { 1500 };

/** Processes the connection and waits on its socket until `done()` is true or
    `bound` has passed; true when done. Handlers of the connection may run. */
bool waitWithin(sd_bus* bus, std::chrono::milliseconds bound, const std::function<bool()>& done);

/** A method call whose reply is waited for at most `bound`, in whatever state
    the connection is (a bus still authenticating included). Returns as
    sd_bus_call does: >= 0 with *reply set (unref it), or a negative errno with
    `error` filled where the peer said why; -ETIMEDOUT when the bound passed. */
int callWithin(sd_bus* bus, sd_bus_message* call, std::chrono::milliseconds bound, sd_bus_error* error,
               sd_bus_message** reply);

/** Writes out what is queued, waiting for the socket at most `bound`, then
    closes and unrefs the connection. Returns nullptr. */
sd_bus* flushWithinCloseUnref(sd_bus* bus, std::chrono::milliseconds bound);

class BusOnMessageLoop
{
public:
    BusOnMessageLoop() = default;
    ~BusOnMessageLoop() { close(); }

    /** Takes over `connection` and serves it from now on. onLost runs (on the
        message thread) when the connection fails; it is closed by then.
        False when it cannot be watched: the connection is closed then. */
    bool serve(sd_bus* connection, std::function<void()> onLost);

    /** Stops serving, writes out what is queued (within the bound) and closes.
        Unref the connection's slots first. */
    void close();

    /** Processes what has come in (also what came with the replies of
        synchronous calls made on the connection) and writes out what is
        queued, never waiting longer than the bound for a peer that does not
        read. */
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
