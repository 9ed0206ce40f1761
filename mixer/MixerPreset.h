// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Mixer presets: the user's mixer choices in a small text file
// ("*.q480preset") that the panel saves and loads and q480ctl reads and
// writes. No display, no device.
//
// The file, UTF-8, one "key=value" per line; blank lines and lines starting
// with '#' are ignored:
//
//     # Q480 mixer preset
//     FormatVersion=1
//     Firmware=1.3
//     Vol12=39936
//     ... one line per mixer settings key (see MixerTable.h), all 15 ...
//     SR=96000
//
// "FormatVersion" must be 1. "Firmware" is the device's firmware version
// when the preset was saved ("0.0" when it had not reported one); it is
// information only and does not stop a load. Every mixer key must be present
// once, with a whole decimal number in its range. Anything else (a missing,
// repeated or unknown key, a line without '=', a file over 64 KiB or not
// UTF-8) makes the whole file unusable: a preset is used whole or not at all.
// A UTF-8 byte-order mark at the start is allowed. Only a regular file is
// read (through links), opened without blocking, and never more than 64 KiB
// of it.
#include "MixerKeys.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <optional>

struct MixerPresetParse;

struct MixerPreset
{
    static constexpr int formatVersion = 1;
    static constexpr int64_t maxFileBytes = 64 * 1024;
    static constexpr const char* fileSuffix = ".q480preset";

    // Values in the order of mixerKeys.
    std::array<int32_t, mixerKeyCount> values {};
    int firmwareMajor = 0, firmwareMinor = 0;

    // The settings fields of a record (and its firmware version).
    static MixerPreset fromMixer(const VELTRIX_MIXER& mixer);
    // Stores the values into the settings fields of *target; the other
    // fields (firmware, levels, ...) are left alone.
    void applyTo(VELTRIX_MIXER& target) const;

    int32_t valueOf(const MixerKey& key) const { return values[size_t(&key - mixerKeys)]; }

    juce::String toText() const;

    using Parsed = MixerPresetParse;
    static Parsed fromText(const juce::String& text);

    // Reads and parses a file; the error names the file's problem.
    static Parsed load(const juce::File& file);
    // Writes the text to a temporary file beside `file` and renames it over.
    // A symbolic link is followed (its target is replaced, the link stays);
    // a folder at the path is refused, never replaced. Returns an empty
    // string or what went wrong.
    juce::String save(const juce::File& file) const;

    bool operator==(const MixerPreset& o) const
    {
        return values == o.values && firmwareMajor == o.firmwareMajor && firmwareMinor == o.firmwareMinor;
    }
};

struct MixerPresetParse
{
    std::optional<MixerPreset> preset;
    juce::String error; // why there is none: "line 4: ..."
};

// A whole decimal number: an optional '-', then 1 to 10 digits, nothing else;
// empty when the text is anything else or beyond the 32-bit range.
std::optional<int32_t> parseWholeNumber(const juce::String& text);
