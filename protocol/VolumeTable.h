// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The device's volume words: what commands 2, 3 and 4 carry and what a Q480
// reports for its three output volumes. The panel's knob has volumeStepCount
// steps, step 0 the loudest; each step has one word of the table.
#include <array>
#include <cstddef>
#include <cstdint>

// Knob depth and number of table entries in use.
constexpr int volumeStepCount = 297;

// Volume step -> device volume word (low 16 bits). Entries 0..254 are the
// 16-bit two's complement of 128 * step (0 dB down to -127 dB in half dB),
// 255..296 fall from 0x7E00 to 0x0300 in steps of 0x300, 297..299 are unused
// (0).
constexpr std::array<uint32_t, 300> makeVolumeLookupTable()
{
    std::array<uint32_t, 300> t {};
    for (int i = 0; i <= 254; ++i)
        t[std::size_t(i)] = uint32_t(0x10000 - 0x80 * i) & 0xFFFFu;
    for (int k = 0; 255 + k < volumeStepCount; ++k)
        t[std::size_t(255 + k)] = uint32_t(0x7E00 - 0x300 * k);
    return t;
}
inline constexpr std::array<uint32_t, 300> VOLUME_LOOKUP_TABLE = makeVolumeLookupTable();

// The word of the quietest step (296), also what any step outside the table
// gives.
inline constexpr int minimumVolumeWord = 0x0300;
// The step a word that is not in the table is shown at.
inline constexpr int volumeStepOfUnknownWord = 108;

// Steps 0..296 give their table entry; anything else gives minimumVolumeWord.
constexpr int volumeStepToWord(int step) noexcept
{
    if (step >= 0 && step < volumeStepCount)
        return int(VOLUME_LOOKUP_TABLE[std::size_t(step)]);
    return minimumVolumeWord;
}

// Smallest step whose entry equals `word`; -1 when none does.
constexpr int volumeTableStep(int word) noexcept
{
    for (int i = 0; i < volumeStepCount; ++i)
        if (int(VOLUME_LOOKUP_TABLE[std::size_t(i)]) == word)
            return i;
    return -1;
}

// Smallest step whose entry equals `word`; volumeStepOfUnknownWord when none
// does.
constexpr int volumeWordToStep(int word) noexcept
{
    const int step = volumeTableStep(word);
    return step >= 0 ? step : volumeStepOfUnknownWord;
}
