// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The user's mixer choices by name: the settings key, the record field, the
// value a missing key gives and the values the device and the panel use.
// One table shared by the settings store, the preset files, the panel's
// command requests and q480ctl. No display, no device.
#include "HidCommands.h"
#include "VeltrixMixer.h"

#include <juce_core/juce_core.h>

#include <cstdint>

struct MixerKey
{
    // What a value means: how q480ctl reads and prints it, and which values
    // are kept (see isMixerValueInRange).
    enum class Kind
    {
        volume,     // a volume word; the knob's table has 297 of them
        onOff,      // 0 = off; the controls set 0 or 1
        output,     // 0 = outputs 1/2, 1 = outputs 3/4, 2 = headphones
        sampleRate, // Hz, one of the Sample Rate menu's rates
    };

    const char* name;      // settings and preset key, e.g. "Vol12"
    const char* fieldName; // the record's field, also q480ctl's name, e.g. "vol12"
    MixerField VELTRIX_MIXER::*field;
    int32_t fallback; // value of a missing key
    Kind kind;
    // The command that sends the value to the device; none (0) for the sample
    // rate, which goes to the sound system.
    int command;
};

// In the order the settings are written and read: Vol12, Vol34, VolHP,
// Mute12, Mute34, MuteHP, Output, OutputMonitor, Direct, DirectMonoStereo,
// PAD1, PAD2, HPF1, HPF2, SR.
inline constexpr int mixerKeyCount = 15;
extern const MixerKey mixerKeys[mixerKeyCount];

// The entry with this settings key (exact case), else null.
const MixerKey* findMixerKeyByName(const juce::String& name);
// The entry with this field name (any case, e.g. "vol12" or "VOL12"; "rate"
// names the sample rate), else null.
const MixerKey* findMixerKeyByField(const juce::String& fieldName);

// The sample rates the panel offers, in Hz, ascending.
inline constexpr int32_t mixerSampleRates[] = { 44100, 48000, 88200, 96000, 176400, 192000 };

// The values a field keeps: everything a Q480 can report for it, since the
// record shows, saves and sends back what the device reported. A volume is
// any 16-bit word (0 to 65535, not only the knob's table words), every other
// field the byte the device sends (0 to 255), the sample rate (which the
// device does not report) one of mixerSampleRates. Anything else (negative,
// past 16 bits or a byte, another rate) is what no device can send: the
// settings read it as the key's default, a preset or a request is refused.
// The settings store's own key table uses these same limits.
inline constexpr int32_t maxMixerVolumeWord = 0xFFFF;
inline constexpr int32_t maxMixerByteValue = 0xFF;

constexpr bool isMixerVolumeWord(int32_t v) noexcept
{
    return v >= 0 && v <= maxMixerVolumeWord;
}

constexpr bool isMixerByteValue(int32_t v) noexcept
{
    return v >= 0 && v <= maxMixerByteValue;
}

constexpr bool isMixerSampleRate(int32_t v) noexcept
{
    for (auto rate : mixerSampleRates)
        if (v == rate)
            return true;
    return false;
}

bool isMixerValueInRange(const MixerKey& key, int32_t value) noexcept;
// The range in words, for messages: "0 to 255", "one of 44100, 48000, ...".
juce::String mixerValueRangeText(const MixerKey& key);
