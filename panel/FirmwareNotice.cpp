// SPDX-License-Identifier: GPL-3.0-or-later
#include "FirmwareNotice.h"

#include "ExpectedFirmware.h"

#include <string>

// Turns a reported firmware version into a critical desktop notification, or takes the standing
// one back. report() decides which, textFor() builds the text, and showing and withdrawing both go
// through the one notifications object owned here.
FirmwareMismatchNotice::FirmwareMismatchNotice(std::unique_ptr<q480::platform::DesktopNotifications> n) : notifications(std::move(n)) {}

q480::platform::DesktopNotification FirmwareMismatchNotice::textFor(int major, int minor)
{
    q480::platform::DesktopNotification n;
    n.summary = "Maravell Q480 firmware mismatch detected!";
    n.body = "The Q480 connected runs firmware " + std::to_string(major) + "." + std::to_string(minor)
             + "; this software is made for " + q480::firmware::expectedText + ".\nUpdate it from a terminal with: q480ctl firmware update";
    n.urgency = q480::platform::DesktopNotification::Urgency::critical;
    return n;
}

bool FirmwareMismatchNotice::report(int major, int minor, std::string& whyNot)
{
    // Major 0 counts as unknown whatever the minor is; a notice already on screen is left as it
    // stands.
    if (major == 0)
        return true;
    if (!q480::firmware::isFirmwareMismatch(major, minor))
    {
        withdraw();
        return true;
    }
    return notifications->show(textFor(major, minor), whyNot);
}

void FirmwareMismatchNotice::withdraw()
{
    notifications->withdraw();
}
