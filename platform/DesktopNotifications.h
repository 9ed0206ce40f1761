// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Desktop notifications: a short message that the desktop shows in a bubble
// or its message list, where a user without the program's window sees it.
//
// Backends: DesktopNotifications_linux.cpp (org.freedesktop.Notifications on
// the session bus, sd-bus; shipped), DesktopNotifications_virtual.cpp (records
// what was shown, for tests). Without a notification service (no session bus,
// nobody owning the name, a service that does not answer within the bus
// bound) show() says so and nothing else happens.
//
// Threads: any, one at a time. Every call waits for the service at most
// linux_bus::busWaitBound (1.5 s), never sd-bus's 25 s default.

#include <memory>
#include <string>

namespace q480::platform
{

struct DesktopNotification
{
    enum class Urgency
    {
        low,
        normal,
        critical // stays until the user closes it, on most desktops
    };
    std::string summary; // one line
    std::string body;    // plain text; may hold line feeds
    Urgency urgency = Urgency::normal;
};

class DesktopNotifications
{
public:
    virtual ~DesktopNotifications() = default;

    /** Shows `n`, in place of the one this object showed before, if that is
        still shown. True when the service took it; false with `whyNot` when
        there is none or it refused. */
    virtual bool show(const DesktopNotification& n, std::string& whyNot) = 0;

    /** Takes back what this object showed (the situation has passed);
        nothing when nothing is shown. */
    virtual void withdraw() = 0;
};

/** The backend linked into this program. `appName` names the program to the
    desktop ("Q480 Control Panel"), `desktopEntry` its .desktop file without
    the suffix ("q480-control-panel"), whose icon the desktop shows. */
std::unique_ptr<DesktopNotifications> createDesktopNotifications(const std::string& appName, const std::string& desktopEntry);

} // namespace q480::platform
