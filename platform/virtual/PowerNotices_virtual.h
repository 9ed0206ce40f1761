// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Script for virtual sleep and wake (tests only; product code never includes this).
// Every started PowerNotices hears the event asynchronously on the message thread.

#include "platform/PowerNotices.h"

namespace q480::platform
{

struct VirtualPower
{
    static void emit(PowerEvent event);

    /** willSleep; then, on waking, willPowerOn and hasPoweredOn. */
    static void sleep();
    static void wake();
};

} // namespace q480::platform
