// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reads which Q480 is on the USB bus, in which mode and with which firmware,
// from the descriptors the system keeps: the device is not opened, claimed or
// sent anything, so a reading never disturbs a program that uses it.
#include <string>

struct kpx_device_reading
{
    enum Outcome
    {
        found,     // a Q480 is connected (the last one listed, as the scan keeps)
        none,      // no Q480 on the bus
        usbFailed, // the USB library could not be used (`problem` says why)
    };
    Outcome outcome = none;
    bool inDfuMode = false;   // waiting for firmware: the version says nothing then
    int major = 0, minor = 0; // bcdDevice, each byte a signed 8-bit number
    std::string problem;
};

kpx_device_reading kpx_read_connected_device();
