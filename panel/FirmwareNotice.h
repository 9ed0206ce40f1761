// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The firmware mismatch where a user without the panel's window sees it: a
// desktop notification (when the session has a notification service) that
// names the version found and how to update from a terminal. For the panel
// without a window, whose firmware check cannot open the mismatch dialog.
//
// Hook: the headless session's firmware check calls firmwareChecked() with
// the version the device reported (where the windowed panel calls
// showUpdateDialog), and its removal sequence calls deviceRemoved().
// Threads: the caller's, one at a time (the message thread in the panel).
#include "platform/DesktopNotifications.h"

#include <memory>

class FirmwareMismatchNotice
{
public:
    explicit FirmwareMismatchNotice(std::unique_ptr<q480::platform::DesktopNotifications> notifications =
                                        q480::platform::createDesktopNotifications("Q480 Control Panel", "q480-control-panel"));

    /** The connected device runs major.minor (0.0: not known yet, ignored).
        A mismatch is shown once for as long as it lasts (a later check of the
        same version shows nothing new); the expected version takes it back.
        False when a notice was due and no service took it (whyNot says why),
        so that the caller can say so elsewhere (q480ctl status always does). */
    bool firmwareChecked(int major, int minor, std::string& whyNot);

    /** The device has gone: what was shown is taken back; the next arrival
        is checked afresh. */
    void deviceRemoved();

    /** The notice for a device at major.minor. */
    static q480::platform::DesktopNotification textFor(int major, int minor);

private:
    std::unique_ptr<q480::platform::DesktopNotifications> notifications;
    int shownMajor = 0, shownMinor = 0; // the version of the notice shown; 0.0 when none is
};
