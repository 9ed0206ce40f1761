// SPDX-License-Identifier: GPL-3.0-or-later
#include "MixerPreset.h"

#include "platform/SafeFile.h"

#include <cstring>

namespace
{
namespace safefile = q480::platform::safefile;

// These two keys have no row in mixerKeys, so fromText matches them before it looks in the table;
// otherwise they would be refused as unknown.
const char* const formatKey = "FormatVersion";
const char* const firmwareKey = "Firmware";

juce::String quoted(const juce::String& s)
{
    return "\"" + s + "\"";
}

MixerPreset::Parsed failure(const juce::String& error)
{
    return { std::nullopt, error };
}
} // namespace

std::optional<int32_t> parseWholeNumber(const juce::String& text)
{
    auto digits = text;
    bool negative = false;
    if (digits.startsWithChar('-'))
    {
        negative = true;
        digits = digits.substring(1);
    }
    // A lone "-" leaves no digits and is refused here. The limit of 10 digits counts leading zeros
    // and keeps the number well inside 64 bits for the conversion below.
    if (digits.isEmpty() || digits.length() > 10 || !digits.containsOnly("0123456789"))
        return std::nullopt;
    // The 64-bit type lets an oversized number be seen before it is narrowed: "9999999999" fits
    // here and fails the range check, while "-2147483648" passes.
    const int64_t v = (negative ? -1 : 1) * digits.getLargeIntValue();
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return int32_t(v);
}

// Fields are read one after another without a lock, so a report arriving meanwhile can leave older
// and newer values side by side in the preset.
MixerPreset MixerPreset::fromMixer(const VELTRIX_MIXER& mixer)
{
    MixerPreset p;
    for (int i = 0; i < mixerKeyCount; ++i)
        p.values[size_t(i)] = mixer.*mixerKeys[i].field;
    p.firmwareMajor = mixer.firmwareMajor;
    p.firmwareMinor = mixer.firmwareMinor;
    return p;
}

// Values are stored without a range check. Those from fromText have been checked, but a
// default-constructed preset holds 0 everywhere, which is no valid sample rate.
void MixerPreset::applyTo(VELTRIX_MIXER& target) const
{
    for (int i = 0; i < mixerKeyCount; ++i)
        target.*mixerKeys[i].field = values[size_t(i)];
}

juce::String MixerPreset::toText() const
{
    juce::String text;
    text << "# Q480 mixer preset\n";
    text << formatKey << "=" << formatVersion << "\n";
    text << firmwareKey << "=" << firmwareMajor << "." << firmwareMinor << "\n";
    for (int i = 0; i < mixerKeyCount; ++i)
        text << mixerKeys[i].name << "=" << values[size_t(i)] << "\n";
    return text;
}

// Goes through the lines once and stops at the first error, then checks that nothing is missing.
// Keys may come in any order, and a preset is returned only after both steps pass.
MixerPreset::Parsed MixerPreset::fromText(const juce::String& text)
{
    MixerPreset preset;
    std::array<bool, mixerKeyCount> seen {};
    bool formatSeen = false, firmwareSeen = false;

    juce::StringArray lines;
    // A byte-order mark, as some editors write one.
    lines.addLines(text.startsWithChar(juce::juce_wchar(0xFEFF)) ? text.substring(1) : text);
    // Blank and comment lines are counted too, so the number in an error matches what an editor
    // shows.
    for (int n = 0; n < lines.size(); ++n)
    {
        const auto line = lines[n].trim();
        const juce::String where = "line " + juce::String(n + 1) + ": ";
        if (line.isEmpty() || line.startsWithChar('#'))
            continue;
        // The result is -1 without a '=' and 0 when the line starts with one, so the test below
        // also refuses an empty key.
        const int eq = line.indexOfChar('=');
        if (eq <= 0)
            return failure(where + "not a \"key=value\" line");
        const auto key = line.substring(0, eq).trim();
        const auto value = line.substring(eq + 1).trim();

        if (key == formatKey)
        {
            if (formatSeen)
                return failure(where + quoted(key) + " appears twice");
            formatSeen = true;
            const auto v = parseWholeNumber(value);
            if (!v || *v != formatVersion)
                return failure(where + "format version " + quoted(value) + " is not one this program reads (it reads "
                               + juce::String(formatVersion) + ")");
            continue;
        }
        if (key == firmwareKey)
        {
            if (firmwareSeen)
                return failure(where + quoted(key) + " appears twice");
            firmwareSeen = true;
            // Splitting at the first dot turns "1.3" into 1 and 3. "1.2.3" is refused because
            // "2.3" is no whole number. The line itself may be absent, which leaves the version at
            // 0.0.
            const auto major = parseWholeNumber(value.upToFirstOccurrenceOf(".", false, false));
            const auto minor = parseWholeNumber(value.fromFirstOccurrenceOf(".", false, false));
            if (!value.containsChar('.') || !major || !minor || *major < 0 || *major > 255 || *minor < 0
                || *minor > 255)
                return failure(where + "firmware version " + quoted(value) + " is not \"major.minor\"");
            preset.firmwareMajor = *major;
            preset.firmwareMinor = *minor;
            continue;
        }
        const auto* mk = findMixerKeyByName(key);
        if (mk == nullptr)
            return failure(where + "unknown key " + quoted(key));
        // The pointer's distance from the table's start is the slot in both seen and values:
        // "Vol34" is the second row and gives 1.
        const auto index = size_t(mk - mixerKeys);
        if (seen[index])
            return failure(where + quoted(key) + " appears twice");
        seen[index] = true;
        const auto v = parseWholeNumber(value);
        // The parse result is tested first, since *v may be read only when there is a number. The
        // range depends on the row: 300 is fine for "Vol12" but not for "Mute12".
        if (!v || !isMixerValueInRange(*mk, *v))
            return failure(where + quoted(key) + " is " + quoted(value) + ", not " + mixerValueRangeText(*mk));
        preset.values[index] = *v;
    }

    if (!formatSeen)
        return failure("no \"FormatVersion\": not a Q480 preset");
    // Zero is a valid value for most keys, so a missing one can be told only from seen. The first
    // gap in table order is the one reported.
    for (int i = 0; i < mixerKeyCount; ++i)
        if (!seen[size_t(i)])
            return failure(juce::String("\"") + mixerKeys[i].name + "\" is missing");
    return { preset, {} };
}

MixerPreset::Parsed MixerPreset::load(const juce::File& file)
{
    // Bounded whatever the file claims: a link to a device or a FIFO is
    // refused at once, never read or waited on.
    std::string bytes;
    switch (safefile::readBounded(file.getFullPathName().toStdString(), maxFileBytes, bytes))
    {
        case safefile::ReadResult::ok: break;
        case safefile::ReadResult::missing: return failure("no such file");
        case safefile::ReadResult::notRegular: return failure("not a regular file");
        case safefile::ReadResult::tooLarge:
            return failure("too large for a preset (more than " + juce::String(maxFileBytes / 1024) + " KiB)");
        case safefile::ReadResult::failed: return failure("cannot be read");
    }
    // Both checks come before the conversion. A zero byte is valid UTF-8 but would end the string
    // early and hide the rest of the file. An empty file passes here and fails in fromText for
    // lack of "FormatVersion".
    if (!juce::CharPointer_UTF8::isValidString(bytes.data(), int(bytes.size()))
        || std::memchr(bytes.data(), 0, bytes.size()) != nullptr)
        return failure("not a text file");
    return fromText(juce::String::fromUTF8(bytes.data(), int(bytes.size())));
}

juce::String MixerPreset::save(const juce::File& file) const
{
    // A symbolic link is followed, as the settings file's is: the file it
    // names is replaced and the link stays.
    const auto target = safefile::resolveLinks(file.getFullPathName().toStdString());
    if (target.empty())
        return "the symbolic link " + quoted(file.getFullPathName()) + " leads nowhere (a loop)";
    const juce::File resolved(juce::String::fromUTF8(target.c_str()));
    // This and the next check run before anything is written, so these two cases get a message of
    // their own instead of a general write error.
    if (resolved.isDirectory())
        return quoted(resolved.getFullPathName()) + " is a folder";
    if (!resolved.getParentDirectory().isDirectory())
        return "the folder " + quoted(resolved.getParentDirectory().getFullPathName()) + " does not exist";
    // The write goes to the resolved path; using the path of `file` here would put the link itself
    // at stake.
    if (const auto written = safefile::replaceWhole(target, toText().toStdString()); !written)
        return "cannot write " + quoted(resolved.getFullPathName()) + " (" + juce::String(written.reason()) + ")";
    return {};
}
