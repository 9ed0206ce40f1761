// Login item as an XDG autostart entry: $XDG_CONFIG_HOME/autostart/*.desktop
// (~/.config/autostart when the variable is unset or not absolute). An entry is
// ours when the program of its Exec line is our executable's full path and the
// entry is not disabled. Only the user's folder is read and written; entries
// in the system-wide folders are left to the desktop.
#include "platform/LoginItem.h"

#include <cstdlib>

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

struct ParsedEntry
{
    juce::String exec;
    bool disabled = false;
};

// Reads the [Desktop Entry] group's Exec and whether the entry is switched off.
ParsedEntry parseEntry(const juce::File& file)
{
    ParsedEntry e;
    juce::StringArray lines;
    file.readLines(lines);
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
        existing->location.deleteFile();
        return;
    }

    auto folder = autostartFolder();
    if (!folder.createDirectory())
        return;
    auto target = folder.getChildFile(juce::String(entryBaseName) + ".desktop");
    for (int n = 2; target.exists(); ++n)
        target = folder.getChildFile(juce::String(entryBaseName) + "-" + juce::String(n) + ".desktop");

    juce::String text;
    text << "[Desktop Entry]\n"
         << "Type=Application\n"
         << "Name=Q480 Control Panel\n"
         << "Comment=Starts the Q480 Control Panel in the background\n"
         << "Exec=" << quoteExecArgument(executable.getFullPathName()) << "\n"
         << "Terminal=false\n";

    // Written beside the target and renamed, so that a session starting meanwhile
    // never reads half an entry.
    juce::TemporaryFile temp(target);
    if (temp.getFile().replaceWithText(text, false, false, "\n"))
        temp.overwriteTargetFileWithTemporary();
}

std::optional<LoginItemEntry> getLoginItem()
{
    return getLoginItem(juce::File::getSpecialLocation(juce::File::currentExecutableFile));
}

void setLaunchAtLogin(bool launch)
{
    setLaunchAtLogin(launch, juce::File::getSpecialLocation(juce::File::currentExecutableFile));
}

} // namespace q480::platform
