// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Helpers shared by the device-link tests.
#include "VeltrixMixer.h"
#include "Waiting.h"

#include <array>
#include <chrono>
#include <thread>

// The record's fields in declaration order, for whole-record comparisons.
using MixerFieldPtr = MixerField VELTRIX_MIXER::*;
// The position here is also the index into snapshot() arrays, so the decoder tests find a field's
// expected value by its place in this list.
inline constexpr std::array<MixerFieldPtr, 24> allMixerFields {
    &VELTRIX_MIXER::firmwareMajor, &VELTRIX_MIXER::firmwareMinor, &VELTRIX_MIXER::vol12,
    &VELTRIX_MIXER::vol34, &VELTRIX_MIXER::volHP, &VELTRIX_MIXER::levelOutL,
    &VELTRIX_MIXER::levelOutR, &VELTRIX_MIXER::levelIn1, &VELTRIX_MIXER::levelIn2,
    &VELTRIX_MIXER::direct, &VELTRIX_MIXER::pad1, &VELTRIX_MIXER::pad2,
    &VELTRIX_MIXER::hpf1, &VELTRIX_MIXER::hpf2, &VELTRIX_MIXER::output,
    &VELTRIX_MIXER::mute12, &VELTRIX_MIXER::mute34, &VELTRIX_MIXER::muteHP,
    &VELTRIX_MIXER::midiActivity, &VELTRIX_MIXER::outputMonitor, &VELTRIX_MIXER::phantom48V,
    &VELTRIX_MIXER::directMonoStereo, &VELTRIX_MIXER::refreshCount, &VELTRIX_MIXER::sampleRate
};
// Compares sizes only: a field added to the record but not to the list stops the build here.
static_assert(sizeof(VELTRIX_MIXER) == allMixerFields.size() * sizeof(int32_t), "every field listed");

// Copies the fields into plain integers, which the tests can compare as one array. The loop runs
// over the result's own size, so the 24 here must grow together with allMixerFields.
inline std::array<int32_t, 24> snapshot(const VELTRIX_MIXER& m)
{
    std::array<int32_t, 24> a {};
    for (size_t i = 0; i < a.size(); ++i)
        a[i] = m.*allMixerFields[i];
    return a;
}
