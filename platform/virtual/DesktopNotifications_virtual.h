// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Script for the virtual desktop's notification service (tests only; product
// code never includes this). There is a service until a test says otherwise.

#include "platform/DesktopNotifications.h"

#include <vector>

namespace q480::platform
{

struct VirtualNotificationService
{
    /** Whether a service answers; without one show() fails. */
    static void setAvailable(bool available);

    /** What is on screen now, oldest first (a replaced one is gone). */
    static std::vector<DesktopNotification> shown();

    /** Everything show() handed over, in order. */
    static std::vector<DesktopNotification> history();

    /** Back to an available service with nothing shown (between tests). */
    static void reset();
};

} // namespace q480::platform
