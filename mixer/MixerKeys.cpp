// SPDX-License-Identifier: GPL-3.0-or-later
#include "MixerKeys.h"

using Kind = MixerKey::Kind;

// The result points into mixerKeys itself, so a caller can subtract the array's start to get the
// row's index, as MixerPreset::fromText does.
const MixerKey* findMixerKeyByName(const juce::String& name)
{
    for (const auto& key : mixerKeys)
        if (name == key.name)
            return &key;
    return nullptr;
}

// The two names differ in one row only, the sample rate's. Its settings key "SR" is not matched
// here and gives null.
const MixerKey* findMixerKeyByField(const juce::String& fieldName)
{
    for (const auto& key : mixerKeys)
        if (fieldName.equalsIgnoreCase(key.fieldName) || fieldName.equalsIgnoreCase(key.ctlName))
            return &key;
    return nullptr;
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
    // Switch words exist for 0 and 1 only, so any other byte is folded to 1 first: 7 reads as
    // "on". An output byte is left as it is, so 7 finds no word.
    const int32_t shown = key.kind == Kind::onOff ? (value != 0 ? 1 : 0) : value;
    // Words without a label are input synonyms such as "yes" and are passed over.
    for (int i = 0; i < key.vocabulary->count; ++i)
        if (key.vocabulary->words[i].value == shown && key.vocabulary->words[i].label != nullptr)
            return &key.vocabulary->words[i];
    return nullptr;
}
