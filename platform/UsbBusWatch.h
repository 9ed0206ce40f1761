// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A worker thread's wait that ends when the USB bus changes: a device plugged
// or removed, bound to a driver, configured. For a thread that looks at the
// bus itself (the loader's search) and would otherwise have to poll it.
//
// Backend: linux/UsbBusWatch_linux.cpp (a udev monitor on the "usb" subsystem and an
// eventfd, polled by the waiting thread itself, so it needs no message loop;
// under umockdev its uevents are the testbed's). It is the shipped backend
// and the one the tests use: the loader is tested under umockdev.
//
// Threads: open, close and wait belong to the one waiting thread; wake may be
// called from any thread at any time while the object lives.

#include <memory>

namespace q480::platform
{

class UsbBusWatch
{
public:
    virtual ~UsbBusWatch() = default;

    /** Starts taking the bus's notices; those sent after this returns end a
        wait. False when the system gives none: a wait then ends only by its
        time or by wake(). Opening an open watch keeps it as it is. */
    virtual bool open() = 0;
    /** Stops taking notices (those not yet taken are dropped). */
    virtual void close() = 0;
    virtual bool isOpen() const = 0;

    enum class Woken
    {
        busChanged, ///< one or more notices came (all taken now)
        asked,      ///< wake() was called, during the wait or since the last one
        timedOut,
    };
    /** Waits up to `timeoutMs` (at least 0) for a notice or a wake(). */
    virtual Woken wait(int timeoutMs) = 0;
    /** Ends the current wait, or the next one at once. Any thread. */
    virtual void wake() = 0;
};

/** The backend linked into this program. Never null; a watch that cannot
    take notices still waits and wakes. */
std::unique_ptr<UsbBusWatch> createUsbBusWatch();

} // namespace q480::platform
