// SPDX-License-Identifier: GPL-3.0-or-later
#include "MixerSettings.h"

#include "PanelIdentity.h"
#include "SettingsXml.h"
#include "platform/SafeFile.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

namespace
{
namespace safefile = q480::platform::safefile;

const char* const kStartBackground = "StartBackground";
const char* const kCurrentVersion = "CurrentVersion";
const char* const kWindowPosition = "WindowPosition";

// The framework's XML properties layout: <PROPERTIES> with one
// <VALUE name=".." val=".."/> per key, CRLF line ends as the framework writes
// them. Every value goes into the attribute, even one that looks like XML
// (the framework would store that as a child element and lose any text after
// it); both forms are read. Written here rather than by the framework so that
// the size of each line is known before it is written.
const std::string kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<PROPERTIES>\r\n";
const std::string kXmlTail = "</PROPERTIES>\r\n";

void appendEscaped(std::string& out, const juce::String& text)
{
    for (const char* p = text.toRawUTF8(); *p != 0; ++p)
    {
        const auto c = static_cast<unsigned char>(*p);
        switch (c)
        {
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default:
                if (c < 0x20)
                    out += "&#" + std::to_string(int(c)) + ";"; // line ends and tabs survive the reader
                else
                    out += char(c); // UTF-8 as it stands
        }
    }
}

std::string valueLine(const juce::String& name, const juce::String& value)
{
    std::string line = "  <VALUE name=\"";
    appendEscaped(line, name);
    line += "\" val=\"";
    appendEscaped(line, value);
    line += "\"/>\r\n";
    return line;
}

// The document of the entries, at most maxBytes long: first the entries this
// program owns (`isOwn`; each is a few bytes unless a hand-edited file put
// something huge in one, which is then left out alone), then the others in
// file order while they fit; from the first that does not fit on, the others
// are left out. The reader refuses a file past its limit, and so would lose
// every setting.
std::string toPropertiesXml(const std::vector<std::pair<juce::String, juce::String>>& entries,
                            const std::function<bool(const juce::String&)>& isOwn, size_t maxBytes)
{
    std::vector<std::string> lines(entries.size());
    std::vector<bool> keep(entries.size(), false);
    size_t size = kXmlHead.size() + kXmlTail.size();
    for (size_t i = 0; i < entries.size(); ++i)
        if (isOwn(entries[i].first))
        {
            lines[i] = valueLine(entries[i].first, entries[i].second);
            keep[i] = size + lines[i].size() <= maxBytes;
            if (keep[i])
                size += lines[i].size();
        }
    for (size_t i = 0; i < entries.size(); ++i)
    {
        if (keep[i] || isOwn(entries[i].first))
            continue;
        lines[i] = valueLine(entries[i].first, entries[i].second);
        if (size + lines[i].size() > maxBytes)
            break;
        size += lines[i].size();
        keep[i] = true;
    }
    std::string text;
    text.reserve(size);
    text += kXmlHead;
    for (size_t i = 0; i < entries.size(); ++i)
        if (keep[i])
            text += lines[i];
    text += kXmlTail;
    return text;
}

enum class FileState
{
    missing, // nothing at the path (or a link to nothing)
    empty,   // a regular file of 0 bytes: nothing to keep
    read,    // a properties document
    broken,  // there, but unreadable, not a regular file, too large or not a properties document
};

// Reads the file without blocking (a FIFO or device at the path is not
// waited on) and without reading more than the cap.
FileState readSettingsFile(const juce::File& file, std::vector<SettingsXmlEntry>& out)
{
    std::string text;
    switch (safefile::readBounded(file.getFullPathName().toStdString(), MixerSettings::maxFileBytes, text))
    {
        case safefile::ReadResult::ok: break;
        case safefile::ReadResult::missing: return FileState::missing;
        case safefile::ReadResult::notRegular:
        case safefile::ReadResult::tooLarge:
        case safefile::ReadResult::failed: return FileState::broken;
    }
    if (text.empty())
        return FileState::empty;
    return parseSettingsXml(text, out) ? FileState::read : FileState::broken;
}

// Replaces the file (through a symbolic link, its target) with text; the
// framework's own writer buffers and ignores a short write and would rename
// a truncated file over good settings. A broken file there is kept aside
// first (keepOldAside, cleared once it is kept).
bool replaceSettingsFile(const juce::File& file, const std::string& text, bool& keepOldAside)
{
    if (!file.getParentDirectory().createDirectory())
        return false;
    const std::string target = safefile::resolveLinks(file.getFullPathName().toStdString());
    if (target.empty())
        return false;

    struct stat old
    {};
    if (keepOldAside && lstat(target.c_str(), &old) == 0)
    {
        if (!safefile::setAside(target))
            return false;
        keepOldAside = false; // kept: a failed write below need not keep it again
    }
    return bool(safefile::replaceWhole(target, text));
}

bool isOwnKey(const juce::String& key)
{
    for (const auto& k : mixerKeys)
        if (key == k.name)
            return true;
    return key == kStartBackground || key == kCurrentVersion || key == kWindowPosition;
}

struct StringHash
{
    size_t operator()(const juce::String& s) const noexcept { return size_t(s.hashCode64()); }
};
} // namespace

// The file's keys in file order, with a hash index so that reading and
// setting stay linear in the number of keys.
struct MixerSettings::Values
{
    std::vector<std::pair<juce::String, juce::String>> entries;
    std::unordered_map<juce::String, size_t, StringHash> index;
    bool unsaved = false;
    bool keepFileAside = false; // the file on disk is broken and not kept yet

    const juce::String* find(const juce::String& key) const
    {
        const auto it = index.find(key);
        return it == index.end() ? nullptr : &entries[it->second].second;
    }

    // True when it changed anything.
    bool set(const juce::String& key, const juce::String& value)
    {
        const auto [it, added] = index.emplace(key, entries.size());
        if (added)
        {
            entries.emplace_back(key, value);
            return true;
        }
        auto& stored = entries[it->second].second;
        if (stored == value)
            return false;
        stored = value;
        return true;
    }

    bool remove(const juce::String& key)
    {
        const auto it = index.find(key);
        if (it == index.end())
            return false;
        const size_t at = it->second;
        index.erase(it);
        entries.erase(entries.begin() + std::ptrdiff_t(at));
        for (size_t i = at; i < entries.size(); ++i)
            index[entries[i].first] = i;
        return true;
    }
};

int32_t mixerSettingValue(const MixerKey& key, const juce::String& text, bool missing) noexcept
{
    if (missing)
        return key.defaultValue;
    const int32_t v = settingsIntValue(text);
    return isMixerValueInRange(key, v) ? v : key.defaultValue;
}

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
    o.applicationName = PanelIdentity::applicationName;
    o.filenameSuffix = ".settings";
    o.osxLibrarySubFolder = "Application Support";
    // Absolute, so it replaces the platform's default folder for settings.
    o.folderName = userApplicationDataDirectory().getChildFile(PanelIdentity::applicationName).getFullPathName();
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
}

MixerSettings::~MixerSettings()
{
    stopTimer();
    flush();
}

MixerSettings::Values& MixerSettings::values()
{
    if (loaded == nullptr)
    {
        if (!interruptedWritesRemoved)
        {
            // Once per run, before anything of ours is being written: what a
            // save killed in mid-write left (beside the file and, through a
            // link, beside its target).
            interruptedWritesRemoved = true;
            const auto path = settingsFile().getFullPathName().toStdString();
            safefile::removeInterruptedWrites(path);
            const auto target = safefile::resolveLinks(path);
            if (!target.empty() && target != path)
                safefile::removeInterruptedWrites(target);
        }
        loaded = std::make_unique<Values>();
        std::vector<SettingsXmlEntry> entries;
        const auto state = readSettingsFile(settingsFile(), entries);
        if (state == FileState::read)
        {
            loaded->entries.reserve(entries.size());
            for (auto& e : entries)
                loaded->set(juce::String::fromUTF8(e.name.data(), int(e.name.size())),
                            juce::String::fromUTF8(e.value.data(), int(e.value.size())));
        }
        loaded->keepFileAside = state == FileState::broken;
    }
    return *loaded;
}

void MixerSettings::changed()
{
    values().unsaved = true;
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

juce::String MixerSettings::value(const juce::String& key, const juce::String& fallback)
{
    const auto* v = values().find(key);
    return v != nullptr ? *v : fallback;
}

void MixerSettings::setValue(const juce::String& key, const juce::String& v)
{
    if (values().set(key, v))
        changed();
}

void MixerSettings::saveMixerProperties(const VELTRIX_MIXER& mixer)
{
    if (hooks.isPanelEnabled && !hooks.isPanelEnabled())
        return;

    for (const auto& key : mixerKeys)
        setValue(key.name, juce::String(int((mixer.*key.field).load())));

    const bool loginItem = hooks.loginItemExists && hooks.loginItemExists();
    setValue(kStartBackground, loginItem ? "1" : "0");
    setValue(kCurrentVersion, version);
}

void MixerSettings::restoreMixerProperties(VELTRIX_MIXER* target)
{
    if (value(kCurrentVersion) != version)
    {
        if (settingsIntValue(value(kStartBackground, "1")) != 0
            && !(hooks.loginItemExists && hooks.loginItemExists()))
        {
            if (hooks.setLaunchAtLogin)
                hooks.setLaunchAtLogin(true);
        }
        resetMixer();
    }

    if (target == nullptr)
        return;

    auto& v = values();
    for (const auto& key : mixerKeys)
    {
        const auto* text = v.find(key.name);
        (target->*key.field) = mixerSettingValue(key, text != nullptr ? *text : juce::String(), text == nullptr);
    }
}

void MixerSettings::resetMixer()
{
    auto& v = values();
    bool removed = false;
    for (const auto& key : mixerKeys)
        removed = v.remove(key.name) || removed;
    removed = v.remove(kCurrentVersion) || removed;
    removed = v.remove(kStartBackground) || removed;
    if (removed)
        changed();

    // Read afresh from disk by the next access, once what is pending is
    // written; a failed write keeps the values here for the next attempt.
    if (flush())
        loaded.reset();
}

void MixerSettings::savedWindowPosition(const juce::String& state)
{
    setValue(kWindowPosition, state);
}

juce::String MixerSettings::windowPosition()
{
    return value(kWindowPosition);
}

juce::File MixerSettings::settingsFile() const
{
    return options.getDefaultFile();
}

bool MixerSettings::flush()
{
    if (loaded == nullptr || !loaded->unsaved)
        return true;
    if (options.doNotSave
        || !replaceSettingsFile(settingsFile(), toPropertiesXml(loaded->entries, isOwnKey, size_t(maxFileBytes)), loaded->keepFileAside))
        return false; // still marked unsaved: the next flush tries again
    loaded->unsaved = false;
    loaded->keepFileAside = false;
    stopTimer();
    return true;
}
