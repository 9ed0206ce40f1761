// SPDX-License-Identifier: GPL-3.0-or-later
// The Q480's identities on the bus: what the panel matches, what the loader
// scans for, and what the virtual Q480 presents.
#pragma once

#include <cstdint>

namespace q480::usb
{
inline constexpr std::uint16_t vendorId = 0x17C8;
inline constexpr std::uint16_t runtimeProductId = 0x700B; // running its firmware
inline constexpr std::uint16_t dfuProductId = 0x700D;     // in its firmware-upgrade (DFU) mode

// The USB audio chip's own identity, under which a device without our
// firmware's ids may also appear; the loader accepts it as well.
inline constexpr std::uint16_t chipVendorId = 0x20B1;
inline constexpr std::uint16_t chipProductId = 0x0008;

// String descriptors and the sound card's name.
inline constexpr const char* manufacturer = "Maravell";
inline constexpr const char* product = "Q480 MIDI";
inline constexpr const char* audioDeviceName = "Veltrix Q480";
} // namespace q480::usb
