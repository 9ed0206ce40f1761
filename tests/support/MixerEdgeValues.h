// SPDX-License-Identifier: GPL-3.0-or-later
// Values a Q480 can send for each mixer field, edges first, in columns: a
// test that walks the columns gives every field each of its kind's values.
// Volumes: the 16-bit edges, words off the knob's table (0x1234, and 0x7F00
// as the hardware knob reports it), the default word. Switches and the output
// selection: the byte's edges and bytes past the controls' 0 to 2. The sample
// rate, which no device reports, walks the offered rates.
#pragma once

#include "MixerKeys.h"

#include <cstddef>
#include <iterator>

namespace q480test
{
inline constexpr int kVolumeEdgeWords[] = { 0x0000, 0xFFFF, 0x1234, 0x7F00, 0x0001, 0x9C00 };
inline constexpr int kByteEdgeValues[] = { 0, 255, 7, 2, 1, 128 };
inline constexpr size_t kEdgeColumns = std::size(kVolumeEdgeWords);
static_assert(std::size(kByteEdgeValues) == kEdgeColumns);

inline int edgeValue(const MixerKey& key, size_t column)
{
    switch (key.kind)
    {
        case MixerKey::Kind::volume: return kVolumeEdgeWords[column % kEdgeColumns];
        case MixerKey::Kind::sampleRate: return mixerSampleRates[column % std::size(mixerSampleRates)];
        case MixerKey::Kind::onOff:
        case MixerKey::Kind::output: break;
    }
    return kByteEdgeValues[column % kEdgeColumns];
}
} // namespace q480test
