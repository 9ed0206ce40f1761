// SPDX-License-Identifier: GPL-3.0-or-later
#include "MixerKeys.h"

using Kind = MixerKey::Kind;

const MixerKey mixerKeys[mixerKeyCount] = {
    { "Vol12", "vol12", &VELTRIX_MIXER::vol12, 39936, Kind::volume, q480::hid::volume12 }, // 39936 = volume step 200
    { "Vol34", "vol34", &VELTRIX_MIXER::vol34, 39936, Kind::volume, q480::hid::volume34 },
    { "VolHP", "volHP", &VELTRIX_MIXER::volHP, 39936, Kind::volume, q480::hid::volumeHP },
    { "Mute12", "mute12", &VELTRIX_MIXER::mute12, 0, Kind::onOff, q480::hid::mute12 },
    { "Mute34", "mute34", &VELTRIX_MIXER::mute34, 0, Kind::onOff, q480::hid::mute34 },
    { "MuteHP", "muteHP", &VELTRIX_MIXER::muteHP, 0, Kind::onOff, q480::hid::muteHP },
    { "Output", "output", &VELTRIX_MIXER::output, 0, Kind::output, q480::hid::output },
    { "OutputMonitor", "outputMonitor", &VELTRIX_MIXER::outputMonitor, 0, Kind::onOff, q480::hid::outputMonitor },
    { "Direct", "direct", &VELTRIX_MIXER::direct, 0, Kind::onOff, q480::hid::direct },
    { "DirectMonoStereo", "directMonoStereo", &VELTRIX_MIXER::directMonoStereo, 0, Kind::onOff, q480::hid::directMonoStereo },
    { "PAD1", "pad1", &VELTRIX_MIXER::pad1, 0, Kind::onOff, q480::hid::pad1 },
    { "PAD2", "pad2", &VELTRIX_MIXER::pad2, 0, Kind::onOff, q480::hid::pad2 },
    { "HPF1", "hpf1", &VELTRIX_MIXER::hpf1, 0, Kind::onOff, q480::hid::hpf1 },
    { "HPF2", "hpf2", &VELTRIX_MIXER::hpf2, 0, Kind::onOff, q480::hid::hpf2 },
    { "SR", "sampleRate", &VELTRIX_MIXER::sampleRate, 96000, Kind::sampleRate, 0 },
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
    if (fieldName.equalsIgnoreCase("rate"))
        return findMixerKeyByName("SR");
    for (const auto& key : mixerKeys)
        if (fieldName.equalsIgnoreCase(key.fieldName))
            return &key;
    return nullptr;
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

juce::String mixerValueRangeText(const MixerKey& key)
{
    switch (key.kind)
    {
        case Kind::volume: return "a volume word from 0 to " + juce::String(maxMixerVolumeWord);
        case Kind::onOff:
        case Kind::output: return "0 to " + juce::String(maxMixerByteValue);
        case Kind::sampleRate:
        {
            juce::StringArray rates;
            for (auto rate : mixerSampleRates)
                rates.add(juce::String(rate));
            return "one of " + rates.joinIntoString(", ");
        }
    }
    return {};
}
