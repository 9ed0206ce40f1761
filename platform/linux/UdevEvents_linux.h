// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The process's one udev monitor on the message thread (Linux backends only;
// product code never includes this).
//
// Every device notice of the Linux backends that run on the message thread
// (USB devices, hidraw nodes, sound cards) comes from this one netlink socket,
// so they are handled in the order the kernel sent them, whatever the backlog:
// with one socket per backend, a removal queued on one socket while the
// program was frozen (SIGSTOP, sleep, a long modal wait) could be handled
// after the arrival of the device that has come back, queued on another.
#include <functional>
#include <initializer_list>
#include <memory>

struct udev;
struct udev_device;
struct udev_monitor;

namespace q480::platform::udevevents
{

// Called for each event of the subsystems "usb", "hidraw" and "sound", with
// its action ("add", "remove", "bind", ...). The device is valid during the
// call only.
using Handler = std::function<void(udev_device* device, const char* action)>;

// Keeps a handler subscribed while it lives. Destroying it (message thread)
// ends the deliveries to it, also one in progress for later subscribers of
// the same event.
class Subscription
{
public:
    virtual ~Subscription() = default;
};

// Subscribes on the message thread; the monitor is opened by the first
// subscription and closed with the last. Events the kernel sends after this
// returns are delivered; enumerate what is present after subscribing. Null
// when udev offers no monitor.
std::unique_ptr<Subscription> subscribe(Handler handler);

// A monitor of udev's events (after its rules ran) for these subsystems,
// receiving, its socket non-blocking (a reader drains it); null when udev
// offers none. For a monitor of its own on another thread; the caller
// unrefs it.
udev_monitor* openMonitor(udev* context, std::initializer_list<const char*> subsystems);

} // namespace q480::platform::udevevents
