// SPDX-License-Identifier: GPL-3.0-or-later
// Login item as an XDG autostart entry: $XDG_CONFIG_HOME/autostart/*.desktop
// (~/.config/autostart when the variable is unset or not absolute). An entry is
// ours when the program of its Exec line is our executable's full path and the
// entry is not disabled. Only the user's folder is read and written; entries
// in the system-wide folders are left to the desktop. Entries carry TryExec,
// so a session skips one whose program has been removed instead of failing
// to start it.
#include "platform/LoginItem.h"
#include "platform/ChildProcess.h"
#include "platform/SafeFile.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace q480::platform
{
namespace
{
const char* const entryBaseName = "q480-control-panel";

juce::File autostartFolder()
{
    juce::String config(std::getenv("XDG_CONFIG_HOME"));
    if (!juce::File::isAbsolutePath(config))
        config = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".config").getFullPathName();
    return juce::File(config).getChildFile("autostart");
}

// Exec is a desktop-entry string: "\s \n \t \r \\" are undone before the
// argument quoting rules apply.
juce::String unescapeValue(const juce::String& value)
{
    juce::String out;
    for (auto p = value.getCharPointer(); !p.isEmpty();)
    {
        auto c = p.getAndAdvance();
        if (c == '\\' && !p.isEmpty())
        {
            auto n = p.getAndAdvance();
            switch (n)
            {
                case 's': out << ' '; break;
                case 'n': out << '\n'; break;
                case 't': out << '\t'; break;
                case 'r': out << '\r'; break;
                case '\\': out << '\\'; break;
                default: out << '\\' << juce::String::charToString(n); break;
            }
        }
        else
        {
            out << juce::String::charToString(c);
        }
    }
    return out;
}

juce::String escapeValue(const juce::String& value)
{
    return value.replace("\\", "\\\\").replace("\n", "\\n").replace("\t", "\\t").replace("\r", "\\r");
}

// The first argument of an Exec command line (after value unescaping), with
// quoting removed and "%%" turned back into "%".
juce::String execProgram(const juce::String& exec)
{
    juce::String arg;
    auto p = exec.getCharPointer();
    while (!p.isEmpty() && (*p == ' ' || *p == '\t' || *p == '\n'))
        ++p;
    bool quoted = false;
    while (!p.isEmpty())
    {
        auto c = p.getAndAdvance();
        if (quoted)
        {
            if (c == '\\' && !p.isEmpty() && juce::String("\"`$\\").containsChar(*p))
                arg << juce::String::charToString(p.getAndAdvance());
            else if (c == '"')
                quoted = false;
            else
                arg << juce::String::charToString(c);
        }
        else if (c == '"')
            quoted = true;
        else if (c == ' ' || c == '\t' || c == '\n')
            break;
        else
            arg << juce::String::charToString(c);
    }
    return arg.replace("%%", "%");
}

// Quotes a program path as one Exec argument: plain when it holds no reserved
// character, otherwise in double quotes with " ` $ \ escaped. A literal '%'
// is written "%%" so that it is not read as a field code.
juce::String quoteExecArgument(const juce::String& path)
{
    const juce::String reserved(" \t\n\"'\\><~|&;$*?#()`");
    bool needsQuotes = path.isEmpty() || path.containsAnyOf(reserved);
    juce::String arg = path.replace("%", "%%");
    if (needsQuotes)
    {
        juce::String q("\"");
        for (auto p = arg.getCharPointer(); !p.isEmpty();)
        {
            auto c = p.getAndAdvance();
            if (c == '"' || c == '`' || c == '$' || c == '\\')
                q << '\\';
            q << juce::String::charToString(c);
        }
        arg = q + "\"";
    }
    return escapeValue(arg);
}

// An entry is a small text file; anything larger is not one of ours.
constexpr size_t maxEntryBytes = 64 * 1024;

// The file's text when it is a regular file (a link to one counts) of at most
// maxEntryBytes; opened without blocking, so a FIFO here never holds the
// panel up. False otherwise.
bool readEntryText(const juce::File& file, juce::String& text)
{
    std::string bytes;
    if (safefile::readBounded(file.getFullPathName().toStdString(), int64_t(maxEntryBytes), bytes) != safefile::ReadResult::ok)
        return false;
    text = juce::String::fromUTF8(bytes.data(), int(bytes.size()));
    return true;
}

struct ParsedEntry
{
    juce::String exec;
    bool disabled = false;
    bool readable = false; // a regular file of at most maxEntryBytes
};

// Reads the [Desktop Entry] group's Exec and whether the entry is switched off.
ParsedEntry parseEntry(const juce::File& file)
{
    ParsedEntry e;
    juce::String text;
    if (!readEntryText(file, text))
        return e;
    e.readable = true;
    juce::StringArray lines;
    lines.addLines(text);
    bool inMainGroup = false;
    for (auto& raw : lines)
    {
        auto line = raw.trimStart();
        if (line.startsWithChar('#') || line.isEmpty())
            continue;
        if (line.startsWithChar('['))
        {
            inMainGroup = line.trimEnd() == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup || !line.containsChar('='))
            continue;
        auto key = line.upToFirstOccurrenceOf("=", false, false).trim();
        auto value = line.fromFirstOccurrenceOf("=", false, false).trimStart();
        if (key == "Exec")
            e.exec = unescapeValue(value);
        else if (key == "Hidden" && value.trimEnd() == "true")
            e.disabled = true;
        else if (key == "X-GNOME-Autostart-enabled" && value.trimEnd() == "false")
            e.disabled = true;
    }
    return e;
}

// Replaces the entry whole, as the settings file is replaced: a full disk
// leaves no empty or cut entry behind, the entry keeps its permission bits,
// and the change outlasts a power cut. A link (a dotfile manager's) is
// written through; one that leads nowhere writable is replaced by the entry.
bool writeEntry(const juce::File& target, const juce::String& text)
{
    const auto path = target.getFullPathName().toStdString();
    const auto utf8 = text.toStdString();
    auto written = safefile::replaceFile(path, utf8);
    struct stat st
    {};
    if (!written && (written.error == ELOOP || written.error == ENOENT) && ::lstat(path.c_str(), &st) == 0
        && S_ISLNK(st.st_mode))
        written = safefile::replaceWhole(path, utf8);
    return bool(written);
}

// Our n-th entry name: q480-control-panel.desktop, then -2, -3, ...
juce::File ourEntryName(const juce::File& folder, int n)
{
    return folder.getChildFile(juce::String(entryBaseName) + (n == 1 ? juce::String() : "-" + juce::String(n)) + ".desktop");
}

// Whether a file name is one that ourEntryName gives.
bool isOurEntryName(const juce::String& name)
{
    if (name == juce::String(entryBaseName) + ".desktop")
        return true;
    const juce::String prefix = juce::String(entryBaseName) + "-";
    if (!name.startsWith(prefix) || !name.endsWith(".desktop"))
        return false;
    const auto n = name.substring(prefix.length(), name.length() - 8);
    return n.isNotEmpty() && n.containsOnly("0123456789") && !n.startsWithChar('0') && n != "1";
}

// The whole entry for the program at `path`. TryExec lets a session skip the
// entry when the program is gone (it is a plain string value, not quoted).
juce::String entryText(const juce::String& path)
{
    juce::String text;
    text << "[Desktop Entry]\n"
         << "Type=Application\n"
         << "Name=Q480 Control Panel\n"
         << "Comment=Starts the Q480 Control Panel in the background\n"
         << "TryExec=" << escapeValue(path) << "\n"
         << "Exec=" << quoteExecArgument(path) << "\n"
         << "Terminal=false\n";
    return text;
}

juce::Array<juce::File> entryFiles()
{
    auto files = autostartFolder().findChildFiles(juce::File::findFiles, false, "*.desktop");
    struct ByName
    {
        static int compareElements(const juce::File& a, const juce::File& b)
        {
            return a.getFileName().compare(b.getFileName());
        }
    } byName;
    files.sort(byName);
    return files;
}
} // namespace

std::optional<LoginItemEntry> getLoginItem(const juce::File& executable)
{
    const auto ourPath = executable.getFullPathName();
    for (auto& f : entryFiles())
    {
        auto e = parseEntry(f);
        if (!e.disabled && e.exec.isNotEmpty() && execProgram(e.exec) == ourPath)
            return LoginItemEntry { f };
    }
    return std::nullopt;
}

void setLaunchAtLogin(bool launch, const juce::File& executable)
{
    auto existing = getLoginItem(executable);
    if (existing.has_value() == launch)
        return;

    if (!launch)
    {
        safefile::removeFile(existing->location.getFullPathName().toStdString());
        return;
    }

    auto folder = autostartFolder();
    if (!folder.createDirectory())
        return;

    // One of our own names is rewritten in place when it holds no working
    // entry for another program: one of ours switched off, or a file left
    // empty or unreadable (by a full disk, say). Only when every such name
    // starts another program is a new name taken.
    const auto ourPath = executable.getFullPathName();
    juce::File target;
    for (int n = 1; target == juce::File(); ++n)
    {
        auto candidate = ourEntryName(folder, n);
        struct stat st
        {};
        if (::lstat(candidate.getFullPathName().toRawUTF8(), &st) != 0)
        {
            target = candidate;
            break;
        }
        // A folder, or a link to one (the entry is written through links),
        // cannot hold an entry.
        struct stat followed
        {};
        if (S_ISDIR(st.st_mode)
            || (::stat(candidate.getFullPathName().toRawUTF8(), &followed) == 0 && S_ISDIR(followed.st_mode)))
            continue;
        const auto e = parseEntry(candidate);
        if (e.exec.isEmpty() || execProgram(e.exec) == ourPath)
            target = candidate;
    }
    writeEntry(target, entryText(ourPath));
}

bool mendLoginItem(const juce::File& executable)
{
    if (getLoginItem(executable).has_value())
        return false;
    for (auto& candidate : entryFiles())
    {
        if (!isOurEntryName(candidate.getFileName()))
            continue;
        const auto e = parseEntry(candidate);
        if (!e.readable || e.disabled || e.exec.isEmpty())
            continue;
        const juce::String program = execProgram(e.exec);
        if (!juce::File::isAbsolutePath(program))
            continue;
        const juce::File old(program);
        if (old.getFileName() != executable.getFileName() || ::access(program.toRawUTF8(), X_OK) == 0)
            continue;
        return writeEntry(candidate, entryText(executable.getFullPathName()));
    }
    return false;
}

std::optional<LoginItemEntry> getLoginItem()
{
    return getLoginItem(ownExecutable());
}

void setLaunchAtLogin(bool launch)
{
    setLaunchAtLogin(launch, ownExecutable());
}

bool mendLoginItem()
{
    return mendLoginItem(ownExecutable());
}

} // namespace q480::platform
