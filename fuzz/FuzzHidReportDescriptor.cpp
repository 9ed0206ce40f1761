// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer: HID report descriptors read from sysfs.
#include "platform/linux/HidReportDescriptor.h"

using namespace q480::platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    HidPrimaryUsage u;
    findHidPrimaryUsage(data, size, u);
    return 0;
}
