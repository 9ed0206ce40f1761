// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The three-byte command protocol: [code, high data byte, low data byte].
// Sending runs on the message thread only.
#include "platform/HidPlatform.h"

#include <array>
#include <cstdint>
#include <memory>

// Knob depth and number of table entries in use.
constexpr int volumeStepCount = 297;

// Volume step -> device volume word (low 16 bits). Entries 0..254 are the
// 16-bit two's complement of 128 * step, 255..296 fall from 0x7E00 to 0x0300
// in steps of 0x300, 297..299 are unused (0).
constexpr std::array<uint32_t, 300> makeVolumeLookupTable()
{
    std::array<uint32_t, 300> t {};
    for (int i = 0; i <= 254; ++i)
        t[size_t(i)] = uint32_t(0x10000 - 0x80 * i) & 0xFFFFu;
    for (int k = 0; 255 + k < volumeStepCount; ++k)
        t[size_t(255 + k)] = uint32_t(0x7E00 - 0x300 * k);
    return t;
}
inline constexpr std::array<uint32_t, 300> VOLUME_LOOKUP_TABLE = makeVolumeLookupTable();

// Steps 0..296 give their table entry; anything else gives 0x0300 (the knob's
// minimum, same as step 296).
int volumeStepToWord(int step) noexcept;
// Smallest step whose entry equals `word`; 108 when none does.
int volumeWordToStep(int word) noexcept;
// The knob position (-297..0) truncated, its absolute value as the step.
int knobValueToWord(double knobValue) noexcept;

// The device handle all commands go to; opened and cleared by the presence
// logic on the message thread. Empty when there is none.
extern std::shared_ptr<q480::platform::HidDevice> ghidInterface;

// `deviceOpenFlag` is the owner's heap-allocated flag: nullptr while it does
// not exist, else true while ghidInterface is open. A command is sent only
// when the flag exists and is true and ghidInterface is set; otherwise it is
// dropped silently. The platform's result is not examined; the return value
// says only whether the report was handed to the platform.
bool sendCommand(const bool* deviceOpenFlag, int code, int value); // [code, 0, value & 0xFF]
bool sendVolume(const bool* deviceOpenFlag, int code, int word);   // [code, word >> 8, word & 0xFF]
