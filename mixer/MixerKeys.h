// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The mixer's fields: one table from which the settings store, the preset
// files, the panel's requests, q480ctl, the panel's controller and the
// keyboard's accessible texts all take them. Each row is one user choice the
// settings file keeps: its settings key, the record's field, the value a
// missing key gives, the values it keeps (what a Q480 can report for it), the
// command that sends it, q480ctl's name for it and the words q480ctl takes
// and prints for it. No display, no device.
#include "HidCommands.h"
#include "VeltrixMixer.h"
#include "VolumeTable.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>

// One word of a field's vocabulary: the text q480ctl takes (any case) and
// the value it stands for. `label` is set on the one word per value that is
// shown: q480ctl prints `text`, the panel's accessible texts read `label`.
struct MixerWord
{
    const char* text;
    int32_t value;
    const char* label = nullptr;
};

// The words of a field (switches, the output selection, mono or stereo). The
// words are what q480ctl takes as input: narrower than what the field keeps
// (a switch takes on or off, 1 or 0, while the record keeps any byte the
// device sends, which reads as on when it is not 0).
struct MixerVocabulary
{
    const MixerWord* words;
    int count;
    // What the field takes, for q480ctl's error: "on or off (also 1/0, ...)".
    const char* help;
};

struct MixerKey
{
    // What a value means, and from it which values are kept (see
    // isMixerValueInRange).
    enum class Kind
    {
        volume,     // a volume word (VolumeTable.h); the knob's table has 297 of them
        onOff,      // 0 = off, any other byte on; the controls set 0 or 1
        output,     // 0 = outputs 1/2, 1 = outputs 3/4, 2 = headphones
        sampleRate, // Hz, one of mixerSampleRates
    };

    const char* name;      // settings and preset key, e.g. "Vol12"
    const char* fieldName; // the record's field, e.g. "vol12"
    MixerField VELTRIX_MIXER::*field;
    int32_t defaultValue; // value of a missing key
    Kind kind;
    // The command that sends the value to the device; none (0) for the sample
    // rate, which goes to the sound system.
    int command;
    const char* ctlName; // q480ctl's name: the field's name, "rate" for the sample rate
    // q480ctl's words for it; null for the volumes and the rate, which are
    // numbers (VolumeScale.h, Hz).
    const MixerVocabulary* vocabulary;
};

// The default volume word: step 200 of the knob's table (0x9C00, 39936).
inline constexpr int32_t defaultVolumeWord = volumeStepToWord(200);
static_assert(defaultVolumeWord == 39936);

// The rates the interface runs at, in Hz, ascending.
inline constexpr int32_t interfaceSampleRates[] = { 32000, 44100, 48000, 88200, 96000, 176400, 192000 };
// The ones the panel offers (the Sample Rate menu, the settings, presets and
// q480ctl): all but 32000 Hz, which the panel follows when the system sets it
// but does not offer.
inline constexpr int32_t mixerSampleRates[] = { 44100, 48000, 88200, 96000, 176400, 192000 };
inline constexpr int32_t defaultSampleRate = 96000;

constexpr bool isInterfaceSampleRate(double hz) noexcept
{
    for (auto rate : interfaceSampleRates)
        if (hz == rate)
            return true;
    return false;
}

// In the order the settings are written and read: Vol12, Vol34, VolHP,
// Mute12, Mute34, MuteHP, Output, OutputMonitor, Direct, DirectMonoStereo,
// PAD1, PAD2, HPF1, HPF2, SR.
inline constexpr int mixerKeyCount = 15;
extern const MixerKey mixerKeys[mixerKeyCount];

// The entry with this settings key (exact case), else null.
const MixerKey* findMixerKeyByName(const juce::String& name);
// The entry with this field name or q480ctl name (any case, e.g. "vol12" or
// "VOL12"; "rate" and "sampleRate" name the sample rate), else null.
const MixerKey* findMixerKeyByField(const juce::String& fieldName);
// The entry of this record field, else null.
const MixerKey* findMixerKey(MixerField VELTRIX_MIXER::*field);

// What an output selection sets: its volume and its mute. Selections 0, 1, 2;
// anything else (a byte the device may send) selects nothing.
struct MixerOutput
{
    const MixerKey* volume;
    const MixerKey* mute;
};
const MixerOutput* findMixerOutput(int32_t selection);

// The values a field keeps: everything a Q480 can report for it, since the
// record shows, saves and sends back what the device reported. A volume is
// any 16-bit word (0 to 65535, not only the knob's table words), every other
// field the byte the device sends (0 to 255), the sample rate (which the
// device does not report) one of mixerSampleRates. Anything else (negative,
// past 16 bits or a byte, another rate) is what no device can send: the
// settings read it as the key's default, a preset or a request is refused.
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
// The offered rates as "44100, 48000, ..., 192000" (with the separator given).
juce::String mixerSampleRatesText(const char* separator = ", ");

// The word of the vocabulary that `text` is (any case), else null.
const MixerWord* findMixerWord(const MixerVocabulary& vocabulary, const juce::String& text);
// The shown word of a value: a switch's value is on when not 0; an output
// selection no word has gives null.
const MixerWord* shownMixerWord(const MixerKey& key, int32_t value);
