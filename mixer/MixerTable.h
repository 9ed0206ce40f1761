// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The mixer's fields: one table from which the settings store, the preset
// files, the panel's requests, q480ctl, the panel's controller, the report
// decoder and the keyboard's accessible texts all take them. Each row is one
// user choice the settings file keeps: its settings key, the record's field,
// the value a missing key gives, the values it keeps (what a Q480 can report
// for it), the command that carries it both ways, q480ctl's name for it and
// the words q480ctl takes and prints for it. Constant data, no JUCE, no
// display, no device; the helpers that need text are in MixerKeys.h.
#include "HidCommands.h"
#include "VeltrixMixer.h"
#include "VolumeTable.h"

#include <cstddef>
#include <cstdint>
#include <iterator>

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

constexpr bool isMixerValueInRange(const MixerKey& key, int32_t value) noexcept
{
    switch (key.kind)
    {
        case MixerKey::Kind::volume: return isMixerVolumeWord(value);
        case MixerKey::Kind::onOff:
        case MixerKey::Kind::output: return isMixerByteValue(value);
        case MixerKey::Kind::sampleRate: return isMixerSampleRate(value);
    }
    return false;
}

namespace detail
{
// The first word of each value is the one shown.
inline constexpr MixerWord switchWords[] = {
    { "on", 1, "On" },
    { "off", 0, "Off" },
    { "1", 1 },
    { "0", 0 },
    { "yes", 1 },
    { "no", 0 },
    { "true", 1 },
    { "false", 0 },
};
inline constexpr MixerWord monoStereoWords[] = {
    { "mono", 1, "mono" },
    { "stereo", 0, "stereo" },
    { "on", 1 },
    { "off", 0 },
    { "1", 1 },
    { "0", 0 },
};
inline constexpr MixerWord outputWords[] = {
    { "1+2", 0, "Outputs 1+2" },
    { "3+4", 1, "Outputs 3+4" },
    { "hp", 2, "Headphones" },
    { "12", 0 },
    { "34", 1 },
    { "headphones", 2 },
    { "phones", 2 },
};

template <std::size_t n>
constexpr MixerVocabulary vocabulary(const MixerWord (&words)[n], const char* help)
{
    return { words, int(n), help };
}

inline constexpr MixerVocabulary onOffWords = vocabulary(switchWords, "on or off (also 1/0, yes/no, true/false)");
inline constexpr MixerVocabulary monoStereoVocabulary = vocabulary(monoStereoWords, "mono or stereo (also on/off, 1/0)");
inline constexpr MixerVocabulary outputVocabulary = vocabulary(outputWords, "1+2, 3+4 or hp (also 12, 34, headphones, phones)");
} // namespace detail

inline constexpr MixerKey mixerKeys[mixerKeyCount] = {
    // settings key, field, member, default, kind, command, q480ctl name, q480ctl words
    { "Vol12", "vol12", &VELTRIX_MIXER::vol12, defaultVolumeWord, MixerKey::Kind::volume, q480::hid::volume12, "vol12", nullptr },
    { "Vol34", "vol34", &VELTRIX_MIXER::vol34, defaultVolumeWord, MixerKey::Kind::volume, q480::hid::volume34, "vol34", nullptr },
    { "VolHP", "volHP", &VELTRIX_MIXER::volHP, defaultVolumeWord, MixerKey::Kind::volume, q480::hid::volumeHP, "volHP", nullptr },
    { "Mute12", "mute12", &VELTRIX_MIXER::mute12, 0, MixerKey::Kind::onOff, q480::hid::mute12, "mute12", &detail::onOffWords },
    { "Mute34", "mute34", &VELTRIX_MIXER::mute34, 0, MixerKey::Kind::onOff, q480::hid::mute34, "mute34", &detail::onOffWords },
    { "MuteHP", "muteHP", &VELTRIX_MIXER::muteHP, 0, MixerKey::Kind::onOff, q480::hid::muteHP, "muteHP", &detail::onOffWords },
    { "Output", "output", &VELTRIX_MIXER::output, 0, MixerKey::Kind::output, q480::hid::output, "output", &detail::outputVocabulary },
    { "OutputMonitor", "outputMonitor", &VELTRIX_MIXER::outputMonitor, 0, MixerKey::Kind::onOff, q480::hid::outputMonitor, "outputMonitor", &detail::onOffWords },
    { "Direct", "direct", &VELTRIX_MIXER::direct, 0, MixerKey::Kind::onOff, q480::hid::direct, "direct", &detail::onOffWords },
    { "DirectMonoStereo", "directMonoStereo", &VELTRIX_MIXER::directMonoStereo, 0, MixerKey::Kind::onOff, q480::hid::directMonoStereo,
      "directMonoStereo", &detail::monoStereoVocabulary },
    { "PAD1", "pad1", &VELTRIX_MIXER::pad1, 0, MixerKey::Kind::onOff, q480::hid::pad1, "pad1", &detail::onOffWords },
    { "PAD2", "pad2", &VELTRIX_MIXER::pad2, 0, MixerKey::Kind::onOff, q480::hid::pad2, "pad2", &detail::onOffWords },
    { "HPF1", "hpf1", &VELTRIX_MIXER::hpf1, 0, MixerKey::Kind::onOff, q480::hid::hpf1, "hpf1", &detail::onOffWords },
    { "HPF2", "hpf2", &VELTRIX_MIXER::hpf2, 0, MixerKey::Kind::onOff, q480::hid::hpf2, "hpf2", &detail::onOffWords },
    { "SR", "sampleRate", &VELTRIX_MIXER::sampleRate, defaultSampleRate, MixerKey::Kind::sampleRate, 0, "rate", nullptr },
};

// The entry of this record field, else null.
constexpr const MixerKey* findMixerKey(MixerField VELTRIX_MIXER::*field) noexcept
{
    for (const auto& key : mixerKeys)
        if (key.field == field)
            return &key;
    return nullptr;
}

// The entry whose command carries `code` (both ways), else null; 0 is no
// command.
constexpr const MixerKey* findMixerKeyByCommand(int code) noexcept
{
    if (code == 0)
        return nullptr;
    for (const auto& key : mixerKeys)
        if (key.command == code)
            return &key;
    return nullptr;
}

// What an output selection sets: its volume and its mute. Selections 0, 1, 2;
// anything else (a byte the device may send) selects nothing.
struct MixerOutput
{
    const MixerKey* volume;
    const MixerKey* mute;
};
inline constexpr MixerOutput mixerOutputs[] = {
    { findMixerKey(&VELTRIX_MIXER::vol12), findMixerKey(&VELTRIX_MIXER::mute12) }, // outputs 1/2
    { findMixerKey(&VELTRIX_MIXER::vol34), findMixerKey(&VELTRIX_MIXER::mute34) }, // outputs 3/4
    { findMixerKey(&VELTRIX_MIXER::volHP), findMixerKey(&VELTRIX_MIXER::muteHP) }, // headphones
};

constexpr const MixerOutput* findMixerOutput(int32_t selection) noexcept
{
    if (selection < 0 || selection >= int32_t(std::size(mixerOutputs)))
        return nullptr;
    return &mixerOutputs[selection];
}
