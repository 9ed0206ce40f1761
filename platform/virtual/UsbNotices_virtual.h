// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Script for the virtual USB bus (tests only; product code never includes this).
// Plug and unplug act like the system: every started UsbNotices hears about it
// asynchronously on the message thread, so a test pumps the message loop.

#include "platform/UsbNotices.h"

namespace q480::platform
{

struct VirtualUsb
{
    /** Plugs a device; an empty location is given a fresh one. Returns the location. */
    static juce::String plug(UsbDeviceInfo device);

    /** Unplugs the device at location; nothing happens if none is there. */
    static void unplug(const juce::String& location);

    /** Removes every device without notices (between tests). */
    static void reset();
};

} // namespace q480::platform
