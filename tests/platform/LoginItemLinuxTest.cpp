// SPDX-License-Identifier: GPL-3.0-or-later
// XDG autostart login item against a temporary XDG_CONFIG_HOME.
#include "platform/LoginItem.h"

#include <gtest/gtest.h>
#include "FileLimits.h"
#include "ScopedEnv.h"

#include <csignal>
#include <cstdlib>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace q480::platform;

namespace
{
class LoginItemLinux : public ::testing::Test
{
protected:
    juce::TemporaryFile tempDir;
    juce::File config;
    std::unique_ptr<ScopedEnv> env;

    void SetUp() override
    {
        config = tempDir.getFile();
        ASSERT_TRUE(config.createDirectory());
        env = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", config.getFullPathName());
    }
    void TearDown() override { config.deleteRecursively(); }

    juce::File autostart() const { return config.getChildFile("autostart"); }

    juce::File writeEntry(const juce::String& fileName, const juce::String& body)
    {
        auto f = autostart().getChildFile(fileName);
        f.getParentDirectory().createDirectory();
        f.replaceWithText("[Desktop Entry]\nType=Application\nName=X\n" + body + "\n");
        return f;
    }

    juce::StringArray entryNames() const
    {
        juce::StringArray names;
        for (auto& f : autostart().findChildFiles(juce::File::findFiles, false, "*"))
            names.add(f.getFileName());
        names.sort(false);
        return names;
    }
};

const juce::File panel("/opt/q480/Q480 Control Panel");
} // namespace

TEST_F(LoginItemLinux, AddQueryRemoveWithoutFolder)
{
    EXPECT_FALSE(getLoginItem(panel).has_value());
    setLaunchAtLogin(false, panel); // nothing to remove, no folder made
    EXPECT_FALSE(autostart().exists());

    setLaunchAtLogin(true, panel);
    auto item = getLoginItem(panel);
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->location, autostart().getChildFile("q480-control-panel.desktop"));

    setLaunchAtLogin(true, panel); // already there: no second entry
    EXPECT_EQ(entryNames(), juce::StringArray("q480-control-panel.desktop"));

    setLaunchAtLogin(false, panel);
    EXPECT_FALSE(getLoginItem(panel).has_value());
    EXPECT_TRUE(entryNames().isEmpty());
}

// Program paths that need quoting or escaping in the Exec line must come back
// unchanged, and must not match a neighbouring path.
TEST_F(LoginItemLinux, PathsRoundTripThroughExecQuoting)
{
    const char* paths[] = {
        "/opt/my apps/q480 panel",
        "/opt/q\"uote/it's/panel",
        "/opt/$HOME/`cmd`/panel",
        "/opt/back\\slash/panel",
        "/opt/100%/%f panel",
        "/opt/tab\there/semi;amp&pipe|<>~*?#()",
        "/opt/plain/panel",
    };
    for (auto* p : paths)
    {
        SCOPED_TRACE(p);
        const juce::File exe(p);
        setLaunchAtLogin(true, exe);
        auto item = getLoginItem(exe);
        ASSERT_TRUE(item.has_value());
        EXPECT_FALSE(getLoginItem(juce::File(juce::String(p) + "x")).has_value());
        EXPECT_FALSE(getLoginItem(exe.getParentDirectory()).has_value());
        setLaunchAtLogin(false, exe);
        EXPECT_FALSE(getLoginItem(exe).has_value());
        EXPECT_TRUE(entryNames().isEmpty());
    }
}

// The written entry is a valid desktop entry for the desktop's own tool, also
// for a path full of reserved characters.
TEST_F(LoginItemLinux, WrittenEntryPassesDesktopFileValidate)
{
    if (!juce::File("/usr/bin/desktop-file-validate").existsAsFile())
        GTEST_SKIP() << "desktop-file-validate not installed";
    const juce::File exe("/opt/odd \"dir\"/$x `y` \\z/100%/panel");
    setLaunchAtLogin(true, exe);
    auto item = getLoginItem(exe);
    ASSERT_TRUE(item.has_value());
    juce::ChildProcess validate;
    ASSERT_TRUE(validate.start(juce::StringArray { "/usr/bin/desktop-file-validate", item->location.getFullPathName() }));
    auto out = validate.readAllProcessOutput();
    EXPECT_EQ(validate.getExitCode(), 0u) << out;
    EXPECT_FALSE(out.containsIgnoreCase("error")) << out;
}

// Exec lines as other tools write them.
TEST_F(LoginItemLinux, RecognisesExecLinesWrittenElsewhere)
{
    struct Case
    {
        const char* exec; // as it stands in the file
        const char* path; // our executable
        bool ours;
    } cases[] = {
        { "Exec=/opt/q480/panel", "/opt/q480/panel", true },
        { "Exec = /opt/q480/panel %U --background", "/opt/q480/panel", true },
        { "Exec=\"/opt/my apps/panel\" /default", "/opt/my apps/panel", true },
        { "Exec=/opt/my\\sapps/panel", "/opt/my apps/panel", false }, // \s is a separator once unescaped
        { "Exec=/opt/my apps/panel", "/opt/my apps/panel", false },
        { "Exec=\"/opt/a\\\\\\\\b/panel\"", "/opt/a\\b/panel", true },
        { "Exec=\"/opt/\\\\$x/panel\"", "/opt/$x/panel", true },
        { "Exec=/opt/100%%/panel", "/opt/100%/panel", true },
        { "Exec=/opt/q480/panel-old", "/opt/q480/panel", false },
        { "Exec=env /opt/q480/panel", "/opt/q480/panel", false },
        { "Exec=panel", "/opt/q480/panel", false },
        { "Exec=", "/opt/q480/panel", false },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.exec);
        auto f = writeEntry("other.desktop", c.exec);
        EXPECT_EQ(getLoginItem(juce::File(c.path)).has_value(), c.ours);
        f.deleteFile();
    }
}

TEST_F(LoginItemLinux, OnlyOurFirstVisibleEntryCountsAndIsRemoved)
{
    auto exec = "Exec=\"" + panel.getFullPathName() + "\"";
    auto hidden = writeEntry("0-hidden.desktop", exec + "\nHidden=true");
    auto gnomeOff = writeEntry("0-off.desktop", exec + "\nX-GNOME-Autostart-enabled=false");
    auto other = writeEntry("1-other.desktop", "Exec=/usr/bin/other-program");
    auto elsewhere = writeEntry("2-moved.desktop", "Exec=\"/old/place/Q480 Control Panel\"");
    auto otherGroup = writeEntry("3-group.desktop", "Exec=/usr/bin/x\n[Desktop Action Y]\n" + exec);
    auto first = writeEntry("a-ours.desktop", exec);
    auto second = writeEntry("b-ours.desktop", exec + " --again");
    auto clash = writeEntry("q480-control-panel.desktop", "Exec=/usr/bin/not-ours");
    auto clashText = clash.loadFileAsString();

    auto item = getLoginItem(panel);
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->location, first);

    setLaunchAtLogin(false, panel); // removes only the first of ours
    EXPECT_FALSE(first.exists());
    ASSERT_TRUE(getLoginItem(panel).has_value());
    EXPECT_EQ(getLoginItem(panel)->location, second);

    setLaunchAtLogin(false, panel);
    EXPECT_FALSE(second.exists());
    EXPECT_FALSE(getLoginItem(panel).has_value());

    setLaunchAtLogin(true, panel); // a new file beside the clashing name
    ASSERT_TRUE(getLoginItem(panel).has_value());
    EXPECT_EQ(getLoginItem(panel)->location, autostart().getChildFile("q480-control-panel-2.desktop"));

    for (auto& f : { hidden, gnomeOff, other, elsewhere, otherGroup, clash })
        EXPECT_TRUE(f.existsAsFile()) << f.getFileName();
    EXPECT_EQ(clash.loadFileAsString(), clashText);
}

TEST_F(LoginItemLinux, FallsBackToHomeConfigWithoutXdgConfigHome)
{
    ScopedEnv home("HOME", config.getFullPathName());
    ScopedEnv relative("XDG_CONFIG_HOME", "relative/not/allowed");
    setLaunchAtLogin(true, panel);
    EXPECT_TRUE(config.getChildFile(".config/autostart/q480-control-panel.desktop").existsAsFile());
}

// What may lie in the autostart folder: only regular files of a sane size are
// read (a FIFO would block the panel, a huge file stall it), and an entry is
// added only when none of ours exists; one of our own names left empty or
// switched off is rewritten in place instead.
TEST_F(LoginItemLinux, HostileFolderContentsAndLeftoverEntries)
{
    const auto ours = "Exec=\"" + panel.getFullPathName() + "\"";
    struct Case
    {
        const char* what;
        std::function<void()> make;
        bool foundBefore;         // getLoginItem finds ours before the call
        const char* expectedFile; // where ours is after setLaunchAtLogin (true)
    };
    const Case cases[] = {
        { "a FIFO", [&] { autostart().createDirectory(); mkfifo (autostart().getChildFile ("pipe.desktop").getFullPathName().toRawUTF8(), 0600); },
          false, "q480-control-panel.desktop" },
        { "an oversized entry of ours", [&] { writeEntry("big.desktop", ours + "\n#" + juce::String::repeatedString("x", 100000)); },
          false, "q480-control-panel.desktop" },
        { "an empty leftover", [&] { autostart().createDirectory(); autostart().getChildFile ("q480-control-panel.desktop").create(); },
          false, "q480-control-panel.desktop" },
        { "an empty leftover after another program's", [&] {
              writeEntry ("q480-control-panel.desktop", "Exec=/usr/bin/not-ours");
              autostart().getChildFile ("q480-control-panel-2.desktop").create(); },
          false, "q480-control-panel-2.desktop" },
        { "ours switched off", [&] { writeEntry("q480-control-panel.desktop", ours + "\nHidden=true"); },
          false, "q480-control-panel.desktop" },
        { "ours under another name", [&] { writeEntry("zz-mine.desktop", ours); },
          true, "zz-mine.desktop" },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        autostart().deleteRecursively();
        c.make();
        EXPECT_EQ(getLoginItem(panel).has_value(), c.foundBefore);
        const auto before = entryNames();
        setLaunchAtLogin(true, panel);
        setLaunchAtLogin(true, panel);
        auto item = getLoginItem(panel);
        ASSERT_TRUE(item.has_value());
        EXPECT_EQ(item->location.getFileName(), c.expectedFile);
        auto after = entryNames();
        after.removeString(c.expectedFile);
        auto expected = before;
        expected.removeString(c.expectedFile);
        EXPECT_EQ(after, expected) << "no other entry added, none left over";
    }
}

// A full disk: nothing is renamed into place, however often it is tried, and
// no temporary file stays.
TEST_F(LoginItemLinux, FullDiskAddsNoEmptyEntry)
{
    ASSERT_TRUE(autostart().createDirectory());
    auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved {};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limit = saved;
    limit.rlim_cur = 16; // the entry is longer: its write comes up short
    setrlimit(RLIMIT_FSIZE, &limit);
    for (int i = 0; i < 3; ++i)
        setLaunchAtLogin(true, panel);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(autostart().getNumberOfChildFiles(juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 0);
    EXPECT_EQ(autostart().getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*"), 0) << "no temporary file";
    EXPECT_FALSE(getLoginItem(panel).has_value());

    setLaunchAtLogin(true, panel); // room again
    EXPECT_EQ(entryNames(), juce::StringArray({ "q480-control-panel.desktop" }));
}

namespace
{
// A desktop-entry string value as the desktop reads it.
juce::String unescaped(const juce::String& value)
{
    juce::String out;
    for (int i = 0; i < value.length(); ++i)
    {
        const auto c = value[i];
        if (c != '\\' || i + 1 == value.length())
        {
            out << juce::String::charToString(c);
            continue;
        }
        const auto n = value[++i];
        out << (n == 's' ? " " : n == 'n' ? "\n"
                             : n == 't'   ? "\t"
                             : n == 'r'   ? "\r"
                                          : juce::String::charToString(n));
    }
    return out;
}

juce::String keyOf(const juce::File& entry, const juce::String& key)
{
    juce::StringArray lines;
    lines.addLines(entry.loadFileAsString());
    for (auto& l : lines)
        if (l.startsWith(key + "="))
            return l.fromFirstOccurrenceOf("=", false, false);
    return {};
}
} // namespace

// TryExec names the program itself (a plain string, not Exec's quoting), so
// a session skips the entry once the program is gone.
TEST_F(LoginItemLinux, EntryCarriesTryExecOfItsProgram)
{
    for (auto* p : { "/usr/libexec/q480/q480-control-panel", "/opt/my apps/q\"uote/$x `y`/back\\slash/100%/panel",
                     "/opt/tab\there/panel" })
    {
        SCOPED_TRACE(p);
        setLaunchAtLogin(true, juce::File(p));
        const auto item = getLoginItem(juce::File(p));
        ASSERT_TRUE(item.has_value());
        EXPECT_EQ(unescaped(keyOf(item->location, "TryExec")), juce::String(p));
        setLaunchAtLogin(false, juce::File(p));
    }
}

// An entry of ours whose program is gone (written by an earlier installation
// in another folder) is rewritten for the program now running; entries that
// still start something, are switched off, are another program's, or lie
// under another name are left as they are.
TEST_F(LoginItemLinux, DeadEntryOfAnEarlierInstallationIsMended)
{
    const juce::File now("/usr/libexec/q480/q480-control-panel");
    const juce::String gone = "/usr/lib/q480/q480-control-panel";
    // An existing executable of the same name (another installation).
    const auto otherInstall = config.getChildFile("other/q480-control-panel");
    ASSERT_TRUE(otherInstall.getParentDirectory().createDirectory());
    ASSERT_TRUE(otherInstall.replaceWithText("#!/bin/sh\n"));
    ASSERT_EQ(::chmod(otherInstall.getFullPathName().toRawUTF8(), 0755), 0);

    struct Case
    {
        const char* what;
        const char* fileName;
        juce::String body;
        bool mended;
    } cases[] = {
        { "earlier layout", "q480-control-panel.desktop", "Exec=" + gone, true },
        { "earlier layout, quoted, second name", "q480-control-panel-2.desktop", "Exec=\"" + gone + "\"", true },
        { "program still there", "q480-control-panel.desktop", "Exec=" + otherInstall.getFullPathName(), false },
        { "switched off", "q480-control-panel.desktop", "Exec=" + gone + "\nHidden=true", false },
        { "another program's name", "q480-control-panel.desktop", "Exec=/usr/lib/q480/other-program", false },
        { "not one of our names", "my-panel.desktop", "Exec=" + gone, false },
        { "relative program", "q480-control-panel.desktop", "Exec=q480-control-panel", false },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        autostart().deleteRecursively();
        const auto entry = writeEntry(c.fileName, c.body);
        const auto before = entry.loadFileAsString();

        EXPECT_EQ(mendLoginItem(now), c.mended);
        const auto item = getLoginItem(now);
        EXPECT_EQ(item.has_value(), c.mended);
        if (c.mended)
        {
            EXPECT_EQ(item->location, entry);
            EXPECT_EQ(unescaped(keyOf(entry, "TryExec")), now.getFullPathName());
        }
        else
        {
            EXPECT_EQ(entry.loadFileAsString(), before);
        }
        EXPECT_EQ(entryNames(), juce::StringArray(c.fileName));
    }

    // With a working entry present nothing is rewritten; the dead one stays.
    autostart().deleteRecursively();
    const auto dead = writeEntry("q480-control-panel.desktop", "Exec=" + gone);
    setLaunchAtLogin(true, now);
    EXPECT_FALSE(mendLoginItem(now));
    EXPECT_EQ(keyOf(dead, "Exec"), gone);
    EXPECT_EQ(entryNames(), juce::StringArray({ "q480-control-panel-2.desktop", "q480-control-panel.desktop" }));
}

// The entry is replaced as the settings file is: it keeps the mode the user
// gave it, a dotfile manager's link stays a link (its target is rewritten;
// switching off removes the link, not the user's file), and a write that
// fails part-way leaves the entry that was there, byte for byte.
TEST_F(LoginItemLinux, RewrittenEntryKeepsItsModeAndLinkAndSurvivesAFailedWrite)
{
    const auto ours = "Exec=\"" + panel.getFullPathName() + "\"";
    const auto entry = writeEntry("q480-control-panel.desktop", ours + "\nHidden=true");
    ASSERT_EQ(::chmod(entry.getFullPathName().toRawUTF8(), 0600), 0);
    const auto modeOf = [](const juce::File& f) {
        struct stat st
        {};
        return ::stat(f.getFullPathName().toRawUTF8(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
    };

    setLaunchAtLogin(true, panel);
    ASSERT_TRUE(getLoginItem(panel).has_value());
    EXPECT_EQ(getLoginItem(panel)->location, entry);
    EXPECT_EQ(modeOf(entry), 0600u);

    // Switched off again by the user, then a rewrite that comes up short.
    writeEntry("q480-control-panel.desktop", ours + "\nHidden=true");
    ASSERT_EQ(::chmod(entry.getFullPathName().toRawUTF8(), 0600), 0);
    const auto before = entry.loadFileAsString();
    {
        auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        q480test::FileSizeLimit limit(16);
        setLaunchAtLogin(true, panel);
        std::signal(SIGXFSZ, oldHandler);
    }
    EXPECT_EQ(entry.loadFileAsString(), before);
    EXPECT_EQ(modeOf(entry), 0600u);
    EXPECT_FALSE(getLoginItem(panel).has_value());
    EXPECT_EQ(entryNames(), juce::StringArray("q480-control-panel.desktop")) << "no temporary file left";

    // Through a link into the user's dotfiles.
    ASSERT_TRUE(entry.deleteFile());
    const auto dotfiles = config.getChildFile("dotfiles");
    ASSERT_TRUE(dotfiles.createDirectory());
    const auto kept = dotfiles.getChildFile("q480.desktop");
    ASSERT_TRUE(kept.replaceWithText("[Desktop Entry]\nType=Application\nName=X\n" + ours + "\nHidden=true\n"));
    ASSERT_EQ(::symlink("../dotfiles/q480.desktop", entry.getFullPathName().toRawUTF8()), 0);
    setLaunchAtLogin(true, panel);
    EXPECT_TRUE(entry.isSymbolicLink());
    EXPECT_EQ(keyOf(kept, "TryExec"), panel.getFullPathName());
    EXPECT_EQ(dotfiles.getNumberOfChildFiles(juce::File::findFiles), 1) << "no temporary file left";
    setLaunchAtLogin(false, panel);
    EXPECT_FALSE(getLoginItem(panel).has_value());
    EXPECT_FALSE(entry.existsAsFile() || entry.isSymbolicLink());
    EXPECT_TRUE(kept.existsAsFile());

    // A link into a folder that is gone: the entry takes the link's place.
    ASSERT_EQ(::symlink("../gone/q480.desktop", entry.getFullPathName().toRawUTF8()), 0);
    setLaunchAtLogin(true, panel);
    ASSERT_TRUE(getLoginItem(panel).has_value());
    EXPECT_FALSE(entry.isSymbolicLink());

    // A link to a folder holds no entry: the next name of ours does.
    setLaunchAtLogin(false, panel);
    ASSERT_EQ(::symlink("../dotfiles", entry.getFullPathName().toRawUTF8()), 0);
    setLaunchAtLogin(true, panel);
    ASSERT_TRUE(getLoginItem(panel).has_value());
    EXPECT_EQ(getLoginItem(panel)->location.getFileName(), "q480-control-panel-2.desktop");
    EXPECT_TRUE(entry.isSymbolicLink());
}
