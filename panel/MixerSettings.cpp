// SPDX-License-Identifier: GPL-3.0-or-later
#include "MixerSettings.h"

#include "DeviceProtocol.h"
#include "SettingsXml.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

namespace
{
const char* const kApplicationName = "Q480 Control Panel";

using R = MixerSettingKey::Range;
const std::array<MixerSettingKey, 15> kMixerKeys { {
    { "Vol12", &VELTRIX_MIXER::vol12, 39936, R::volumeWord }, // 39936 = volume step 200
    { "Vol34", &VELTRIX_MIXER::vol34, 39936, R::volumeWord },
    { "VolHP", &VELTRIX_MIXER::volHP, 39936, R::volumeWord },
    { "Mute12", &VELTRIX_MIXER::mute12, 0, R::byteState },
    { "Mute34", &VELTRIX_MIXER::mute34, 0, R::byteState },
    { "MuteHP", &VELTRIX_MIXER::muteHP, 0, R::byteState },
    { "Output", &VELTRIX_MIXER::output, 0, R::outputSelection },
    { "OutputMonitor", &VELTRIX_MIXER::outputMonitor, 0, R::byteState },
    { "Direct", &VELTRIX_MIXER::direct, 0, R::byteState },
    { "DirectMonoStereo", &VELTRIX_MIXER::directMonoStereo, 0, R::byteState },
    { "PAD1", &VELTRIX_MIXER::pad1, 0, R::byteState },
    { "PAD2", &VELTRIX_MIXER::pad2, 0, R::byteState },
    { "HPF1", &VELTRIX_MIXER::hpf1, 0, R::byteState },
    { "HPF2", &VELTRIX_MIXER::hpf2, 0, R::byteState },
    { "SR", &VELTRIX_MIXER::sampleRate, 96000, R::sampleRate },
} };

const char* const kStartBackground = "StartBackground";
const char* const kCurrentVersion = "CurrentVersion";
const char* const kWindowPosition = "WindowPosition";

// The framework's XML properties layout: <PROPERTIES> with one
// <VALUE name=".." val=".."/> per key. Every value goes into the attribute,
// even one that looks like XML (the framework would store that as a child
// element and lose any text after it); both forms are read.
std::string toPropertiesXml(const std::vector<std::pair<juce::String, juce::String>>& entries)
{
    juce::XmlElement doc("PROPERTIES");
    // Prepending from the last is constant time per key; appending walks the
    // whole list each time.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
    {
        auto* e = new juce::XmlElement("VALUE");
        e->setAttribute("name", it->first);
        e->setAttribute("val", it->second);
        doc.prependChildElement(e);
    }
    return doc.toString().toStdString();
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
    const auto path = file.getFullPathName().toStdString();
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errno == ENOENT ? FileState::missing : FileState::broken;

    std::string text;
    struct stat st
    {};
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= MixerSettings::maxFileBytes;
    if (ok)
    {
        text.resize(size_t(MixerSettings::maxFileBytes) + 1);
        size_t got = 0;
        while (got < text.size())
        {
            const ssize_t n = read(fd, text.data() + got, text.size() - got);
            if (n > 0)
                got += size_t(n);
            else if (n == 0)
                break;
            else if (errno != EINTR)
            {
                ok = false;
                break;
            }
        }
        text.resize(got);
        ok = ok && got <= size_t(MixerSettings::maxFileBytes); // it may have grown meanwhile
    }
    close(fd);
    if (!ok)
        return FileState::broken;
    if (text.empty())
        return FileState::empty;
    return parseSettingsXml(text, out) ? FileState::read : FileState::broken;
}

// The path a write must replace: the file itself, or the final target when
// it is a symbolic link (a dotfile manager's). Empty for a link loop.
std::string resolveLinks(std::string path)
{
    for (int hops = 0; hops < 40; ++hops)
    {
        struct stat st
        {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        char buffer[PATH_MAX];
        const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
        if (n <= 0 || size_t(n) >= sizeof buffer)
            return {};
        std::string target(buffer, size_t(n));
        if (target[0] != '/')
            target = path.substr(0, path.rfind('/') + 1) + target;
        path = target;
    }
    return {};
}

// Keeps whatever is at path under "<path>.broken[-N]": a second name for it
// (no read access needed, the original stays until the rename replaces it),
// else the original moved there. False when it could not be kept.
bool keepAside(const std::string& path)
{
    for (int n = 1; n <= 100; ++n)
    {
        const std::string aside = path + ".broken" + (n == 1 ? std::string() : "-" + std::to_string(n));
        if (link(path.c_str(), aside.c_str()) == 0)
            return true;
        if (errno == ENOENT)
            return true; // nothing there any more
        if (errno == EEXIST)
            continue;
        // No hard links here (a folder, another file system's rules).
        struct stat st
        {};
        if (lstat(aside.c_str(), &st) == 0)
            continue;
        return rename(path.c_str(), aside.c_str()) == 0;
    }
    return false;
}

bool writeAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size())
    {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n > 0)
            done += size_t(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return false; // a full disk, a size limit: never renamed into place
    }
    return true;
}

// Writes text to a temporary file beside the target and renames it over the
// target, which keeps its permission bits (plus read access for its owner,
// so that the next start can read it). The framework's own writer buffers and
// ignores a short write and would rename a truncated file over good
// settings; here every write is checked.
bool replaceSettingsFile(const juce::File& file, const std::string& text, bool keepOldAside)
{
    if (!file.getParentDirectory().createDirectory())
        return false;
    const std::string target = resolveLinks(file.getFullPathName().toStdString());
    if (target.empty())
        return false;

    struct stat old
    {};
    const bool exists = lstat(target.c_str(), &old) == 0;
    if (exists && keepOldAside && !keepAside(target))
        return false;

    const auto slash = target.rfind('/');
    const std::string folder = target.substr(0, slash + 1);
    const std::string base = target.substr(slash + 1);
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt)
    {
        temp = folder + "." + base + "." + juce::String::toHexString(juce::Random::getSystemRandom().nextInt()).toStdString();
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;

    bool ok = writeAll(fd, text) && fsync(fd) == 0;
    if (ok && exists && S_ISREG(old.st_mode))
        ok = fchmod(fd, (old.st_mode & 07777) | S_IRUSR) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temp.c_str(), target.c_str()) == 0;
    if (!ok)
    {
        unlink(temp.c_str());
        return false;
    }
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0)
    {
        fsync(dir);
        close(dir);
    }
    return true;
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

bool MixerSettingKey::accepts(int32_t v) const noexcept
{
    switch (range)
    {
        case Range::volumeWord:
            for (int step = 0; step < volumeStepCount; ++step)
                if (VOLUME_LOOKUP_TABLE[size_t(step)] == uint32_t(v))
                    return true;
            return false;
        case Range::byteState: return v >= 0 && v <= 255;
        case Range::outputSelection: return v >= 0 && v <= 2;
        case Range::sampleRate:
            for (int32_t rate : { 44100, 48000, 88200, 96000, 176400, 192000 })
                if (v == rate)
                    return true;
            return false;
    }
    return false;
}

int32_t MixerSettingKey::valueFrom(const juce::String& text, bool missing) const noexcept
{
    if (missing)
        return defaultValue;
    const int32_t v = settingsIntValue(text);
    return accepts(v) ? v : defaultValue;
}

const std::array<MixerSettingKey, 15>& mixerSettingKeys() noexcept
{
    return kMixerKeys;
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

    for (const auto& key : kMixerKeys)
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
    for (const auto& key : kMixerKeys)
    {
        const auto* text = v.find(key.name);
        (target->*key.field) = key.valueFrom(text != nullptr ? *text : juce::String(), text == nullptr);
    }
}

void MixerSettings::resetMixer()
{
    auto& v = values();
    bool removed = false;
    for (const auto& key : kMixerKeys)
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
        || !replaceSettingsFile(settingsFile(), toPropertiesXml(loaded->entries), loaded->keepFileAside))
        return false; // still marked unsaved: the next flush tries again
    loaded->unsaved = false;
    loaded->keepFileAside = false;
    stopTimer();
    return true;
}
