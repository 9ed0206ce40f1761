// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reading the primary usage (page and usage of the first top-level
// collection) out of a HID report descriptor. Pure; the descriptor is outside
// input and may be any bytes.
#include <cstddef>
#include <cstdint>

namespace q480::platform
{

struct HidPrimaryUsage
{
    int32_t usagePage = 0;
    int32_t usage = 0;
};

// false when the descriptor has no collection with a usage before it.
bool findHidPrimaryUsage(const uint8_t* descriptor, size_t length, HidPrimaryUsage& result) noexcept;

} // namespace q480::platform
