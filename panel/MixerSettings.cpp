#include "MixerSettings.h"

#include <cstdlib>
#include <limits>

namespace
{
const char* const kApplicationName = "Q480 Control Panel";

struct MixerKey
{
    const char* name;
    MixerField VELTRIX_MIXER::*field;
    const char* fallback; // value read when the key is missing
};

// The keys that store the record, in the order they are written and read.
const MixerKey kMixerKeys[] = {
    { "Vol12", &VELTRIX_MIXER::vol12, "39936" }, // 39936 = volume step 200
    { "Vol34", &VELTRIX_MIXER::vol34, "39936" },
    { "VolHP", &VELTRIX_MIXER::volHP, "39936" },
    { "Mute12", &VELTRIX_MIXER::mute12, "0" },
    { "Mute34", &VELTRIX_MIXER::mute34, "0" },
    { "MuteHP", &VELTRIX_MIXER::muteHP, "0" },
    { "Output", &VELTRIX_MIXER::output, "0" },
    { "OutputMonitor", &VELTRIX_MIXER::outputMonitor, "0" },
    { "Direct", &VELTRIX_MIXER::direct, "0" },
    { "DirectMonoStereo", &VELTRIX_MIXER::directMonoStereo, "0" },
    { "PAD1", &VELTRIX_MIXER::pad1, "0" },
    { "PAD2", &VELTRIX_MIXER::pad2, "0" },
    { "HPF1", &VELTRIX_MIXER::hpf1, "0" },
    { "HPF2", &VELTRIX_MIXER::hpf2, "0" },
    { "SR", &VELTRIX_MIXER::sampleRate, "96000" },
};

const char* const kStartBackground = "StartBackground";
const char* const kCurrentVersion = "CurrentVersion";
const char* const kWindowPosition = "WindowPosition";

// The framework's XML properties layout: <PROPERTIES> with one
// <VALUE name=".." val=".."/> per key. Every value goes into the attribute,
// even one that looks like XML (the framework would store that as a child
// element and lose any text after it); the framework reads both forms.
juce::String toPropertiesXml(const juce::StringPairArray& all)
{
    juce::XmlElement doc("PROPERTIES");
    const auto& keys = all.getAllKeys();
    const auto& values = all.getAllValues();
    for (int i = 0; i < all.size(); ++i)
    {
        auto* e = doc.createNewChildElement("VALUE");
        e->setAttribute("name", keys[i]);
        e->setAttribute("val", values[i]);
    }
    return doc.toString();
}

// Writes text to a temporary file beside target, then renames it over target.
// The framework's own writer buffers and ignores a short write (a full disk,
// a file size limit), and would then rename a truncated file over good
// settings; unbuffered, write() reports every short write.
bool replaceFileAtomically(const juce::File& target, const juce::String& text)
{
    if (!target.getParentDirectory().createDirectory())
        return false;

    juce::TemporaryFile temp(target);
    {
        juce::FileOutputStream out(temp.getFile(), 0);
        if (!out.openedOk())
            return false;
        const auto utf8 = text.toUTF8();
        if (!out.write(utf8.getAddress(), utf8.sizeInBytes() - 1))
            return false;
        out.flush(); // fsync
        if (out.getStatus().failed())
            return false;
    }
    return temp.overwriteTargetFileWithTemporary();
}
} // namespace

int32_t settingsIntValue(const juce::String& text) noexcept
{
    const char* utf8 = text.toRawUTF8();
    const long long v = std::strtoll(utf8, nullptr, 10); // 0 when no digits lead
    if (v > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

juce::File MixerSettings::userApplicationDataDirectory()
{
#if JUCE_LINUX || JUCE_BSD
    // The XDG base directory rule; the framework reads only ~/.config here.
    const auto configHome = juce::SystemStats::getEnvironmentVariable("XDG_CONFIG_HOME", {});
    if (juce::File::isAbsolutePath(configHome))
        return juce::File(configHome);
#endif
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory);
}

juce::PropertiesFile::Options MixerSettings::makeOptions()
{
    juce::PropertiesFile::Options o;
    o.applicationName = kApplicationName;
    o.filenameSuffix = ".settings";
    o.osxLibrarySubFolder = "Application Support";
    // Absolute, so it replaces the platform's default folder for settings.
    o.folderName = userApplicationDataDirectory().getChildFile(kApplicationName).getFullPathName();
    o.commonToAllUsers = false;
    o.ignoreCaseOfKeyNames = false;
    o.doNotSave = false;
    o.millisecondsBeforeSaving = 3000;
    o.storageFormat = juce::PropertiesFile::storeAsXML;
    o.processLock = nullptr;
    return o;
}

MixerSettings::MixerSettings(juce::String applicationVersion, MixerSettingsHooks h,
                             juce::PropertiesFile::Options o)
    : version(std::move(applicationVersion)), hooks(std::move(h)), options(std::move(o))
{
    // The framework object loads and holds the values; this store does every
    // write itself (see replaceFileAtomically), with its own save delay.
    auto loadOnly = options;
    loadOnly.doNotSave = true;
    loadOnly.millisecondsBeforeSaving = -1;
    props.setStorageParameters(loadOnly); // opened lazily by the first access
}

MixerSettings::~MixerSettings()
{
    stopTimer();
    flush();
    props.closeFiles();
}

juce::PropertiesFile& MixerSettings::userSettings()
{
    auto* file = props.getUserSettings();
    file->addChangeListener(this); // no-op when already listening
    return *file;
}

void MixerSettings::changeListenerCallback(juce::ChangeBroadcaster*)
{
    if (options.millisecondsBeforeSaving > 0)
        startTimer(options.millisecondsBeforeSaving);
    else if (options.millisecondsBeforeSaving == 0)
        flush();
}

void MixerSettings::timerCallback()
{
    stopTimer();
    flush();
}

void MixerSettings::saveMixerProperties(const VELTRIX_MIXER& mixer)
{
    if (hooks.isPanelEnabled && !hooks.isPanelEnabled())
        return;

    auto& s = userSettings();
    for (const auto& key : kMixerKeys)
        s.setValue(key.name, static_cast<int>((mixer.*key.field).load()));

    const bool loginItem = hooks.loginItemExists && hooks.loginItemExists();
    s.setValue(kStartBackground, loginItem ? 1 : 0);
    s.setValue(kCurrentVersion, version);
}

void MixerSettings::restoreMixerProperties(VELTRIX_MIXER* target)
{
    if (userSettings().getValue(kCurrentVersion) != version)
    {
        if (settingsIntValue(userSettings().getValue(kStartBackground, "1")) != 0
            && !(hooks.loginItemExists && hooks.loginItemExists()))
        {
            if (hooks.setLaunchAtLogin)
                hooks.setLaunchAtLogin(true);
        }
        resetMixer();
    }

    if (target == nullptr)
        return;

    auto& s = userSettings();
    for (const auto& key : kMixerKeys)
        (target->*key.field) = settingsIntValue(s.getValue(key.name, key.fallback));
}

void MixerSettings::resetMixer()
{
    auto& s = userSettings();
    for (const auto& key : kMixerKeys)
        s.removeValue(key.name);
    s.removeValue(kCurrentVersion);
    s.removeValue(kStartBackground);

    flush();
    // Reopened from disk by the next access. This also drops the fallback
    // copy that the framework keeps of the same file, which still holds the
    // removed keys.
    props.closeFiles();
}

void MixerSettings::savedWindowPosition(const juce::String& state)
{
    userSettings().setValue(kWindowPosition, state);
}

juce::String MixerSettings::windowPosition()
{
    return userSettings().getValue(kWindowPosition);
}

juce::ApplicationProperties& MixerSettings::properties()
{
    return props;
}

juce::File MixerSettings::settingsFile() const
{
    return options.getDefaultFile();
}

bool MixerSettings::flush()
{
    auto& s = userSettings();
    const juce::ScopedLock lock(s.getLock());
    if (!s.needsToBeSaved())
        return true;
    if (options.doNotSave || !replaceFileAtomically(settingsFile(), toPropertiesXml(s.getAllProperties())))
        return false; // still marked unsaved: the next flush tries again
    s.setNeedsToBeSaved(false);
    return true;
}
