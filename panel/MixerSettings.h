// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The panel's per-user settings store: the mixer record's user choices, the
// login-item choice, the software version that wrote them and the window
// position, kept in one XML properties file.
//
// File: <user application data>/Q480 Control Panel/Q480 Control Panel.settings
// ($XDG_CONFIG_HOME, else ~/.config, on Linux). The file is written 3000 ms
// after the last change, when the store is reset and when the store is
// destroyed. Every write goes whole to a temporary file in the same folder
// (".<name>.XXXXXXXX"), is checked and synced, and is then renamed over the
// old file: a failed or interrupted write leaves the old file as it was, and
// the temporary files of writes cut short by a kill are removed at the first
// access of the next run. A settings file that is a symbolic link is written
// through it (the temporary file lies beside the link's target), and the file
// keeps its permission bits. What is written is never larger than
// maxFileBytes, the reader's limit: past it, keys this program does not own
// are left out (from the first that does not fit on), never its own.
//
// Reading is bounded: only a regular file of at most maxFileBytes is read,
// opened without blocking, by our own reader of the XML layout (SettingsXml.h)
// in one pass. A file that is missing gives the defaults. A file that cannot
// be read or is not a properties document gives the defaults too, and before
// the first write replaces it, it is kept beside itself as "<name>.broken",
// replacing an older copy there (one copy, the newest). Keys this program does
// not own are kept. Each mixer value is checked against its key's range (what
// a Q480 can report) when read; a value outside it reads as that key's
// default.
//
// Thread: message thread only. The record itself may be written by the HID
// reader meanwhile; each field is read once, whole.
#include "MixerKeys.h"
#include "VeltrixMixer.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <functional>
#include <memory>

// The value a settings key reads as: settingsIntValue(text); the key's
// default when the text is missing (missing true) or its value is outside
// what a Q480 can report for it (isMixerValueInRange): every value the device
// reported comes back as it was, only what no device can send reads as the
// default.
int32_t mixerSettingValue(const MixerKey& key, const juce::String& text, bool missing = false) noexcept;

// What the store needs to know about the panel around it. Every hook may be
// left empty: an empty isPanelEnabled reads as enabled, an empty
// loginItemExists as "no login item", an empty setLaunchAtLogin does nothing.
struct MixerSettingsHooks
{
    std::function<bool()> isPanelEnabled;  // save gate: false while the panel (or a parent) is disabled
    std::function<bool()> loginItemExists; // the panel's login item exists now
    std::function<void(bool)> setLaunchAtLogin;
};

class MixerSettings : private juce::Timer
{
public:
    // Largest settings file read; a larger one counts as broken. A real file
    // is about 1 KB.
    static constexpr int64_t maxFileBytes = 1024 * 1024;

    // The exact options of the settings file (name, suffix, absolute folder
    // under the user application data directory, XML, 3000 ms save delay).
    // The store uses the file they name, doNotSave and the save delay.
    static juce::PropertiesFile::Options makeOptions();

    // The user's application data directory: $XDG_CONFIG_HOME when it is an
    // absolute path, else the framework's (~/.config).
    static juce::File userApplicationDataDirectory();

    MixerSettings(juce::String applicationVersion, MixerSettingsHooks hooks,
                  juce::PropertiesFile::Options options = makeOptions());
    ~MixerSettings() override;

    MixerSettings(const MixerSettings&) = delete;
    MixerSettings& operator=(const MixerSettings&) = delete;

    // Writes the mixer keys, "StartBackground" and "CurrentVersion" (in that
    // order); nothing at all while the panel is disabled.
    void saveMixerProperties(const VELTRIX_MIXER& mixer);

    // Fills the settings fields of *target (volumes, switches, output, sample
    // rate); the other fields are left alone. When the stored version differs
    // from the running one (first run included) the mixer keys are reset first
    // and, unless "StartBackground" says 0, the login item is created.
    void restoreMixerProperties(VELTRIX_MIXER* target);

    // Removes every mixer key (not "WindowPosition"), writes the file if it
    // has unsaved changes and closes it; the next access reads it from disk.
    void resetMixer();

    void savedWindowPosition(const juce::String& state); // "WindowPosition"
    juce::String windowPosition();                       // default empty

    // Any key of the file, as text. A change is written like the store's own
    // (after the save delay, by flush() and when the store is destroyed).
    juce::String value(const juce::String& key, const juce::String& fallback = {});
    void setValue(const juce::String& key, const juce::String& value);

    // The file the store reads and writes.
    juce::File settingsFile() const;

    // Writes pending changes now instead of after the save delay. Returns
    // false when a write was needed and failed.
    bool flush();

    struct Values;

private:
    Values& values();
    void changed();
    void timerCallback() override;

    juce::String version;
    MixerSettingsHooks hooks;
    juce::PropertiesFile::Options options; // as given; the file follows these
    std::unique_ptr<Values> loaded;        // null until the first access
    bool interruptedWritesRemoved = false;
};

// C-style integer reading of a settings value: optional leading white space,
// an optional sign and the leading decimal digits; anything else reads 0.
// Values beyond the 32-bit range saturate.
int32_t settingsIntValue(const juce::String& text) noexcept;
