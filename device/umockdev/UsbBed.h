// SPDX-License-Identifier: GPL-3.0-or-later
// Attaches virtual USB devices (VirtualQ480Usb) to the real libusb through a
// umockdev testbed: sysfs records with a `descriptors` attribute, a usbfs node
// per device, and an ioctl handler answering the usbfs calls libusb makes
// (SUBMITURB/REAPURBNDELAY control transfers, GET_CAPABILITIES,
// CLAIM/RELEASEINTERFACE, SETINTERFACE, RESET). A request the device never
// answers stays submitted until the client discards it (DISCARDURB, as libusb
// does when its transfer times out) and is then reaped as cancelled.
//
// The process that owns a UsbBed must run with the umockdev preload
// (`umockdev-wrapper prog` or LD_PRELOAD=libumockdev-preload.so.0); child
// processes inherit UMOCKDEV_DIR and LD_PRELOAD and see the same devices.
//
// Devices sit on bus 1, one per port (numbered from 1). Every arrival on the
// bus, also a re-enumeration after a mode change, gets a new device address.
// A device's requests are answered on the testbed's own thread; plugging and
// re-enumeration run on the bed's bus thread. Public calls are thread-safe.
#pragma once

#include "VirtualQ480Usb.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace q480dev
{
class UsbBed
{
public:
    // Creates the testbed under $TMPDIR (the testbed removes it when destroyed).
    UsbBed();
    ~UsbBed();
    UsbBed(const UsbBed&) = delete;
    UsbBed& operator=(const UsbBed&) = delete;

    // True when the umockdev preload is active in this process.
    static bool preloadActive();

    // Puts the device on the bus at a new port; returns the port number.
    int plug(std::shared_ptr<VirtualQ480Usb> device);
    // Takes the device at `port` off the bus (remove uevent), or puts it back
    // with a new address. Both return once the bus shows the change.
    void unplug(int port);
    void replug(int port);

    bool isPlugged(int port) const;
    int address(int port) const;  // current device address (devnum), 0 when off the bus
    int arrivals(int port) const; // how many times the device has arrived on the bus
    // Waits until the device at `port` has arrived at least `count` times and is on the bus.
    bool waitForArrivals(int port, int count, std::chrono::milliseconds timeout) const;

    // How long a device stays off the bus during a re-enumeration (default 20 ms).
    void setReenumerationDelay(std::chrono::milliseconds d);

    // Called on the bus thread after each arrival and departure: (port, true = arrived).
    void setBusObserver(std::function<void(int port, bool arrived)> f);
    // Called on the bus thread just before a device leaves the bus (while its
    // records still exist), so that records under it can go first.
    void setDepartureHook(std::function<void(int port)> f);

    std::string rootDir() const;

    // The testbed itself, for other records that share it (a HID interface or
    // a sound card under a device on this bus).
    UMockdevTestbed* testbed() const;
    // The sysfs path of the device at `port` (/sys/devices/...), valid while it is on the bus.
    static std::string syspath(int port);

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};
} // namespace q480dev
