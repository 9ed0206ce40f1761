// SPDX-License-Identifier: GPL-3.0-or-later
// The HID control protocol: every report in either direction is three bytes,
// [command code, high data byte, low data byte]. A one-byte value travels in
// the low byte with the high byte 0; a volume word travels high byte first.
#pragma once

#include <cstdint>

namespace q480::hid
{
inline constexpr int reportBytes = 3;

// The vendor-defined top-level collection of the HID control interface.
inline constexpr int usagePage = 0xFFC0;
inline constexpr int usage = 0x0C00;

// Command codes. "both": the host sends it and the device reports it.
enum Command : std::uint8_t
{
    firmwareVersion = 1, // to the device: query (0, 0); from it: major, minor
    volume12 = 2,        // both: volume word of outputs 1/2
    volume34 = 3,        // both: volume word of outputs 3/4
    volumeHP = 4,        // both: volume word of the headphone output
    deviceStatus = 5,    // from the device; carries nothing the host keeps
    pad1 = 6,            // both, 0/1
    pad2 = 7,
    hpf1 = 8,
    hpf2 = 9,
    output = 10, // both: selected output, 0 = 1/2, 1 = 3/4, 2 = headphones
    mute12 = 11,
    mute34 = 12,
    muteHP = 13,
    direct = 14,           // direct monitoring on/off
    outputMonitor = 15,    // headphones monitor outputs 3/4
    phantom48V = 16,       // from the device only: a hardware switch
    directMonoStereo = 17, // 0 stereo, non-zero mono
    firstReserved = 18,    // 18..32 from the device: nothing to store
    lastReserved = 32,
    levels = 33,       // from the device: four 4-bit meter levels
    midiActivity = 41, // from the device: 0 ends the activity
};
} // namespace q480::hid
