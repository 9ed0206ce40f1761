// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The mixer table's fields by name and in words: lookups by settings key and
// q480ctl name, the ranges and words as text. No display, no device.
#include "MixerTable.h"

#include <juce_core/juce_core.h>

// The entry with this settings key (exact case), else null.
const MixerKey* findMixerKeyByName(const juce::String& name);
// The entry with this field name or q480ctl name (any case, e.g. "vol12" or
// "VOL12"; "rate" and "sampleRate" name the sample rate), else null.
const MixerKey* findMixerKeyByField(const juce::String& fieldName);

// The range in words, for messages: "0 to 255", "one of 44100, 48000, ...".
juce::String mixerValueRangeText(const MixerKey& key);
// The offered rates as "44100, 48000, ..., 192000" (with the separator given).
juce::String mixerSampleRatesText(const char* separator = ", ");

// The word of the vocabulary that `text` is (any case), else null.
const MixerWord* findMixerWord(const MixerVocabulary& vocabulary, const juce::String& text);
// The shown word of a value: a switch's value is on when not 0; an output
// selection no word has gives null.
const MixerWord* shownMixerWord(const MixerKey& key, int32_t value);
