// SPDX-License-Identifier: GPL-3.0-or-later
#include "MixerKeys.h"

using Kind = MixerKey::Kind;

namespace
{
// The first word of each value is the one shown.
const MixerWord switchWords[] = {
    { "on", 1, "On" },
    { "off", 0, "Off" },
    { "1", 1 },
    { "0", 0 },
    { "yes", 1 },
    { "no", 0 },
    { "true", 1 },
    { "false", 0 },
};
const MixerWord monoStereoWords[] = {
    { "mono", 1, "mono" },
    { "stereo", 0, "stereo" },
    { "on", 1 },
    { "off", 0 },
    { "1", 1 },
    { "0", 0 },
};
const MixerWord outputWords[] = {
    { "1+2", 0, "Outputs 1+2" },
    { "3+4", 1, "Outputs 3+4" },
    { "hp", 2, "Headphones" },
    { "12", 0 },
    { "34", 1 },
    { "headphones", 2 },
    { "phones", 2 },
};

template <size_t n>
constexpr MixerVocabulary vocabulary(const MixerWord (&words)[n], const char* help)
{
    return { words, int(n), help };
}

const MixerVocabulary onOff = vocabulary(switchWords, "on or off (also 1/0, yes/no, true/false)");
const MixerVocabulary monoStereo = vocabulary(monoStereoWords, "mono or stereo (also on/off, 1/0)");
const MixerVocabulary outputs = vocabulary(outputWords, "1+2, 3+4 or hp (also 12, 34, headphones, phones)");

using M = VELTRIX_MIXER;
namespace hid = q480::hid;
} // namespace

const MixerKey mixerKeys[mixerKeyCount] = {
    // settings key, field, member, default, kind, command, q480ctl name, q480ctl words
    { "Vol12", "vol12", &M::vol12, defaultVolumeWord, Kind::volume, hid::volume12, "vol12", nullptr },
    { "Vol34", "vol34", &M::vol34, defaultVolumeWord, Kind::volume, hid::volume34, "vol34", nullptr },
    { "VolHP", "volHP", &M::volHP, defaultVolumeWord, Kind::volume, hid::volumeHP, "volHP", nullptr },
    { "Mute12", "mute12", &M::mute12, 0, Kind::onOff, hid::mute12, "mute12", &onOff },
    { "Mute34", "mute34", &M::mute34, 0, Kind::onOff, hid::mute34, "mute34", &onOff },
    { "MuteHP", "muteHP", &M::muteHP, 0, Kind::onOff, hid::muteHP, "muteHP", &onOff },
    { "Output", "output", &M::output, 0, Kind::output, hid::output, "output", &outputs },
    { "OutputMonitor", "outputMonitor", &M::outputMonitor, 0, Kind::onOff, hid::outputMonitor, "outputMonitor", &onOff },
    { "Direct", "direct", &M::direct, 0, Kind::onOff, hid::direct, "direct", &onOff },
    { "DirectMonoStereo", "directMonoStereo", &M::directMonoStereo, 0, Kind::onOff, hid::directMonoStereo,
      "directMonoStereo", &monoStereo },
    { "PAD1", "pad1", &M::pad1, 0, Kind::onOff, hid::pad1, "pad1", &onOff },
    { "PAD2", "pad2", &M::pad2, 0, Kind::onOff, hid::pad2, "pad2", &onOff },
    { "HPF1", "hpf1", &M::hpf1, 0, Kind::onOff, hid::hpf1, "hpf1", &onOff },
    { "HPF2", "hpf2", &M::hpf2, 0, Kind::onOff, hid::hpf2, "hpf2", &onOff },
    { "SR", "sampleRate", &M::sampleRate, defaultSampleRate, Kind::sampleRate, 0, "rate", nullptr },
};

const MixerKey* findMixerKeyByName(const juce::String& name)
{
    for (const auto& key : mixerKeys)
        if (name == key.name)
            return &key;
    return nullptr;
}

const MixerKey* findMixerKeyByField(const juce::String& fieldName)
{
    for (const auto& key : mixerKeys)
        if (fieldName.equalsIgnoreCase(key.fieldName) || fieldName.equalsIgnoreCase(key.ctlName))
            return &key;
    return nullptr;
}

const MixerKey* findMixerKey(MixerField VELTRIX_MIXER::*field)
{
    for (const auto& key : mixerKeys)
        if (key.field == field)
            return &key;
    return nullptr;
}

const MixerOutput* findMixerOutput(int32_t selection)
{
    static const MixerOutput table[] = {
        { findMixerKey(&M::vol12), findMixerKey(&M::mute12) }, // outputs 1/2
        { findMixerKey(&M::vol34), findMixerKey(&M::mute34) }, // outputs 3/4
        { findMixerKey(&M::volHP), findMixerKey(&M::muteHP) }, // headphones
    };
    if (selection < 0 || selection >= int32_t(std::size(table)))
        return nullptr;
    return &table[selection];
}

bool isMixerValueInRange(const MixerKey& key, int32_t value) noexcept
{
    switch (key.kind)
    {
        case Kind::volume: return isMixerVolumeWord(value);
        case Kind::onOff:
        case Kind::output: return isMixerByteValue(value);
        case Kind::sampleRate: return isMixerSampleRate(value);
    }
    return false;
}

juce::String mixerSampleRatesText(const char* separator)
{
    juce::StringArray rates;
    for (auto rate : mixerSampleRates)
        rates.add(juce::String(rate));
    return rates.joinIntoString(separator);
}

juce::String mixerValueRangeText(const MixerKey& key)
{
    switch (key.kind)
    {
        case Kind::volume: return "a volume word from 0 to " + juce::String(maxMixerVolumeWord);
        case Kind::onOff:
        case Kind::output: return "0 to " + juce::String(maxMixerByteValue);
        case Kind::sampleRate: return "one of " + mixerSampleRatesText();
    }
    return {};
}

const MixerWord* findMixerWord(const MixerVocabulary& vocabulary, const juce::String& text)
{
    for (int i = 0; i < vocabulary.count; ++i)
        if (text.equalsIgnoreCase(vocabulary.words[i].text))
            return &vocabulary.words[i];
    return nullptr;
}

const MixerWord* shownMixerWord(const MixerKey& key, int32_t value)
{
    if (key.vocabulary == nullptr)
        return nullptr;
    const int32_t shown = key.kind == Kind::onOff ? (value != 0 ? 1 : 0) : value;
    for (int i = 0; i < key.vocabulary->count; ++i)
        if (key.vocabulary->words[i].value == shown && key.vocabulary->words[i].label != nullptr)
            return &key.vocabulary->words[i];
    return nullptr;
}
