// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The `virtual` HID backend's binding: which virtual Q480 devices the HID
// managers of this process see. Only tests and the demo include this.
#include "VirtualQ480Hid.h"

namespace q480::platform
{

namespace HidVirtual
{
// Makes `device` visible to HID managers (announced while it is plugged in).
// The device must outlive its attachment; detach() closes what was opened on it.
void attach(VirtualQ480Hid& device);
void detach(VirtualQ480Hid& device);

class ScopedAttachment
{
public:
    explicit ScopedAttachment(VirtualQ480Hid& d) : device(d) { attach(device); }
    ~ScopedAttachment() { detach(device); }
    ScopedAttachment(const ScopedAttachment&) = delete;
    ScopedAttachment& operator=(const ScopedAttachment&) = delete;

private:
    VirtualQ480Hid& device;
};
}

} // namespace q480::platform
