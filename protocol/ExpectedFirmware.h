// SPDX-License-Identifier: GPL-3.0-or-later
// The firmware rule: which version the software is made for, and when the
// panel reports a mismatch. Every comparison against the expected version
// goes through runsExpectedFirmware.
#pragma once

#include "FirmwareVersion.h"

namespace q480::firmware
{
// True when the device reports exactly the expected version. A newer version
// does not count: the loader offers the carried one for it as well.
constexpr bool runsExpectedFirmware(int major, int minor) noexcept
{
    return major == expectedMajor && minor == expectedMinor;
}

// The panel's mismatch rule: an unknown version (major 0, nothing reported
// yet) is not a mismatch.
constexpr bool isFirmwareMismatch(int major, int minor) noexcept
{
    return major != 0 && !runsExpectedFirmware(major, minor);
}
} // namespace q480::firmware
