// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The firmware mismatch where a user without the panel's window sees it: a
// desktop notification (when the session has a notification service) that
// names the version found and how to update from a terminal. For the panel
// without a window, whose firmware check cannot open the mismatch dialog.
//
// Hook: where the firmware check finds a mismatch (once per arrival) the
// panel without a window calls report() with the version the device
// reported; a check that finds the expected version may call it too (the
// notice is taken back). Threads: the caller's, one at a time (the message
// thread in the panel).
#include "platform/DesktopNotifications.h"

#include <memory>

class FirmwareMismatchNotice
{
public:
    explicit FirmwareMismatchNotice(std::unique_ptr<q480::platform::DesktopNotifications> notifications =
                                        q480::platform::createDesktopNotifications("Q480 Control Panel", "q480-control-panel"));

    /** The connected device runs major.minor. A mismatch shows the notice, in
        place of the one shown before (a notice per arrival, never a stack of
        them); the expected version takes it back; 0.0 (not known yet) does
        nothing. False when a notice was due and no service took it (whyNot
        says why): q480ctl status names the mismatch all the same. */
    bool report(int major, int minor, std::string& whyNot);

    /** Takes back what is shown (the device has gone, the panel ends). */
    void withdraw();

    /** The notice for a device at major.minor. */
    static q480::platform::DesktopNotification textFor(int major, int minor);

private:
    std::unique_ptr<q480::platform::DesktopNotifications> notifications;
};
