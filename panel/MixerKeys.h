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
    // What a value means, and so which values are in range.
    enum class Kind
    {
        volume,     // a volume word of the knob's table (steps 0 to 296)
        onOff,      // 0 or 1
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

bool isMixerValueInRange(const MixerKey& key, int32_t value) noexcept;
// The range in words, for messages: "0 or 1", "one of 44100, 48000, ...".
juce::String mixerValueRangeText(const MixerKey& key);
