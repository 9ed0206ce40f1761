// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// USB device plug and removal notices.
//
// The control panel watches the USB bus for its interface by the device's own
// names and ids. Backends: UsbNotices_linux.cpp (libudev monitor, shipped) and
// UsbNotices_virtual.cpp (scripted from tests, see UsbNotices_virtual.h).
// Exactly one backend is linked into a program; createUsbNotices() is defined by it.

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <vector>

namespace q480::platform
{

/** One USB device as the system describes it. */
struct UsbDeviceInfo
{
    juce::String vendorName;  ///< "USB Vendor Name": the manufacturer string descriptor, empty if none
    juce::String productName; ///< "USB Product Name": the product string descriptor, empty if none
    int vendorId = 0;         ///< idVendor
    int productId = 0;        ///< idProduct
    juce::String location;    ///< where the device sits while plugged (sysfs path on Linux)
    juce::String instance;    ///< this plugging of the device: its location and bus device number
                              ///< ("<sysfs path>#<devnum>" on Linux); a replug at the same place differs
};

class UsbNotices
{
public:
    using Handler = std::function<void(const UsbDeviceInfo&)>;

    virtual ~UsbNotices() = default;

    /** Starts the notices: every USB device plugged in later is passed to onPlugged,
        every one that goes to onRemoved, both on the message thread, in the
        order they happened. A removal carries the names the device had when it
        was plugged and the instance that went. Devices already
        present are not announced: ask presentDevices() after start().
        Returns false when the system offers no notices (nothing will be delivered).
        Call on the message thread, once. No handler runs after destruction. */
    virtual bool start(Handler onPlugged, Handler onRemoved) = 0;

    /** The USB devices plugged in now, in the system's order. Message thread. */
    virtual std::vector<UsbDeviceInfo> presentDevices() = 0;
};

/** The backend linked into this program. */
std::unique_ptr<UsbNotices> createUsbNotices();

} // namespace q480::platform
