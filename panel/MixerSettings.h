#pragma once
// The panel's per-user settings store: the mixer record's user choices, the
// login-item choice, the software version that wrote them and the window
// position, kept in one XML properties file.
//
// File: <user application data>/Q480 Control Panel/Q480 Control Panel.settings
// ($XDG_CONFIG_HOME, else ~/.config, on Linux). The file is written 3000 ms
// after the last change, when the store is reset and when the store is
// destroyed. Every write goes whole to a temporary file in the same folder,
// is checked byte for byte and synced, and is then renamed over the old file:
// a failed or interrupted write leaves the old file as it was.
// A file that is missing or cannot be read gives the defaults and is rewritten
// whole by the next save; keys this program does not own are kept.
//
// Thread: message thread only. The record itself may be written by the HID
// reader meanwhile; each field is read once, whole.
#include "VeltrixMixer.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <functional>

// What the store needs to know about the panel around it. Every hook may be
// left empty: an empty isPanelEnabled reads as enabled, an empty
// loginItemExists as "no login item", an empty setLaunchAtLogin does nothing.
struct MixerSettingsHooks
{
    std::function<bool()> isPanelEnabled;  // save gate: false while the panel (or a parent) is disabled
    std::function<bool()> loginItemExists; // the panel's login item exists now
    std::function<void(bool)> setLaunchAtLogin;
};

class MixerSettings : private juce::Timer, private juce::ChangeListener
{
public:
    // The exact options of the settings file (name, suffix, absolute folder
    // under the user application data directory, XML, 3000 ms save delay).
    static juce::PropertiesFile::Options makeOptions();

    // The user's application data directory: $XDG_CONFIG_HOME when it is an
    // absolute path, else the framework's (~/.config).
    static juce::File userApplicationDataDirectory();

    MixerSettings(juce::String applicationVersion, MixerSettingsHooks hooks,
                  juce::PropertiesFile::Options options = makeOptions());
    ~MixerSettings();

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

    // The framework's settings object. Changes made through it are written
    // like the store's own (after the save delay, by flush() and when the
    // store is destroyed); the object itself never writes the file, so
    // closeFiles() on it drops unsaved changes: use flush() first.
    juce::ApplicationProperties& properties();

    // The file the store reads and writes.
    juce::File settingsFile() const;

    // Writes pending changes now instead of after the save delay. Returns
    // false when a write was needed and failed.
    bool flush();

private:
    juce::PropertiesFile& userSettings();
    void timerCallback() override;
    void changeListenerCallback(juce::ChangeBroadcaster*) override;

    juce::String version;
    MixerSettingsHooks hooks;
    juce::PropertiesFile::Options options; // as given; the file follows these
    juce::ApplicationProperties props;
};

// C-style integer reading of a settings value: optional leading white space,
// an optional sign and the leading decimal digits; anything else reads 0.
// Values beyond the 32-bit range saturate.
int32_t settingsIntValue(const juce::String& text) noexcept;
