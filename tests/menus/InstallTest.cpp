// SPDX-License-Identifier: GPL-3.0-or-later
// Installation into a temporary prefix (cmake --install), then the installed
// panel started through its launcher: the two programs lie side by side, the
// desktop entries pass desktop-file-validate, and the running panel knows its
// own installed place. That place is observed through the login item the
// panel writes on a start with "/default": its Exec names the real program in
// <prefix>/libexec/q480, beside which the panel looks for the loader.
#include <gtest/gtest.h>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <juce_core/juce_core.h>
#include "Waiting.h"

extern char** environ;

using namespace juce;

namespace
{
// Runs a command line through the shell (test tools only); its output and status.
int run(const String& command, String& output)
{
    output.clear();
    FILE* p = popen((command + " 2>&1").toRawUTF8(), "r");
    if (p == nullptr)
        return -1;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        output += String::fromUTF8(buffer, (int) n);
    const int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Installed : ::testing::Test
{
    File root = File::getSpecialLocation(File::tempDirectory).getNonexistentChildFile("q480-install", "", false);
    File prefix = root.getChildFile("prefix");
    File home = root.getChildFile("home");

    void SetUp() override
    {
        ASSERT_TRUE(home.getChildFile(".config").createDirectory());
        ASSERT_TRUE(home.getChildFile("run").createDirectory());
        chmod(home.getChildFile("run").getFullPathName().toRawUTF8(), 0700);
        String out;
        ASSERT_EQ(run("cmake --install '" Q480_BUILD_DIR "' --prefix '" + prefix.getFullPathName() + "'", out), 0) << out;
    }
    void TearDown() override { root.deleteRecursively(); }

    File errors = root.getChildFile("stderr.txt");

    // Starts argv with a private home, settings and runtime folder; its
    // standard error goes to `errors`. The process id, or -1.
    pid_t start(std::vector<std::string> argv)
    {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
        {
            const String name = String(*e).upToFirstOccurrenceOf("=", false, false);
            if (name != "HOME" && name != "XDG_CONFIG_HOME" && name != "XDG_RUNTIME_DIR" && name != "PATH")
                env.push_back(*e);
        }
        env.push_back("HOME=" + home.getFullPathName().toStdString());
        env.push_back("XDG_CONFIG_HOME=" + home.getChildFile(".config").getFullPathName().toStdString());
        env.push_back("XDG_RUNTIME_DIR=" + home.getChildFile("run").getFullPathName().toStdString());
        env.push_back("PATH=/usr/bin:/bin");
        std::vector<char*> envp, args;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, errors.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        return spawned == 0 ? pid : -1;
    }

    // SIGINT, then waits (SIGKILL after 20 s); true when it ended by itself.
    static bool stop(pid_t pid, int& status)
    {
        ::kill(pid, SIGINT);
        const bool ended = eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; });
        if (!ended)
        {
            ::kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        return ended;
    }
};
} // namespace

TEST_F(Installed, LayoutAndDesktopEntries)
{
    for (auto path : { "libexec/q480/q480-control-panel", "libexec/q480/q480-dfu-loader", "libexec/q480/q480ctl",
                       "bin/q480-control-panel", "bin/q480-dfu-loader", "bin/q480ctl" })
    {
        const File f = prefix.getChildFile(path);
        EXPECT_TRUE(f.existsAsFile() && f.hasReadAccess() && (f.isSymbolicLink() || f.getSize() > 0)) << path;
        EXPECT_TRUE(access(f.getFullPathName().toRawUTF8(), X_OK) == 0) << path;
    }
    // Each program's icon at every size of the theme, and scalable.
    for (auto icon : { "q480-control-panel", "q480-dfu-loader" })
    {
        for (int size : { 16, 22, 24, 32, 48, 64, 128, 256 })
        {
            const String dir = String(size) + "x" + String(size);
            const File png = prefix.getChildFile("share/icons/hicolor/" + dir + "/apps/" + icon + ".png");
            // The PNG header's width and height (big-endian at bytes 16 and 20).
            MemoryBlock bytes;
            EXPECT_TRUE(png.loadFileAsData(bytes) && bytes.getSize() > 24) << png.getFullPathName();
            if (bytes.getSize() > 24)
            {
                auto* b = static_cast<const uint8_t*>(bytes.getData());
                EXPECT_EQ(ByteOrder::bigEndianInt(b + 16), (uint32) size) << png.getFullPathName();
                EXPECT_EQ(ByteOrder::bigEndianInt(b + 20), (uint32) size) << png.getFullPathName();
            }
        }
        EXPECT_TRUE(prefix.getChildFile("share/icons/hicolor/scalable/apps/" + String(icon) + ".svg").existsAsFile()) << icon;
    }
    for (auto page : { "q480-control-panel", "q480-dfu-loader", "q480ctl" })
        EXPECT_TRUE(prefix.getChildFile("share/man/man1/" + String(page) + ".1").existsAsFile()) << page;
    EXPECT_TRUE(prefix.getChildFile("share/metainfo/com.example.q480.ControlPanel.metainfo.xml").existsAsFile());

    const String rules = prefix.getChildFile("lib/udev/rules.d/70-q480.rules").loadFileAsString();
    for (auto product : { "700b", "700d" })
    {
        EXPECT_TRUE(rules.contains("SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"17c8\", ATTR{idProduct}==\""
                                   + String(product) + "\", TAG+=\"uaccess\""))
            << product;
        EXPECT_TRUE(rules.contains("KERNEL==\"hidraw*\", SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"17c8\", ATTRS{idProduct}==\""
                                   + String(product) + "\", TAG+=\"uaccess\""))
            << product;
    }

    for (auto entry : { "q480-control-panel", "q480-dfu-loader" })
    {
        const File desktop = prefix.getChildFile("share/applications/" + String(entry) + ".desktop");
        String out;
        EXPECT_EQ(run("desktop-file-validate '" + desktop.getFullPathName() + "'", out), 0) << entry << ": " << out;
        EXPECT_TRUE(out.isEmpty()) << entry << ": " << out;
        // The menu's panel entry shows the window; the login item (its own
        // entry) starts the panel in the background.
        const String arguments = String(entry) == "q480-control-panel" ? " /show" : "";
        EXPECT_TRUE(desktop.loadFileAsString().contains(
            "\nExec=\"" + prefix.getChildFile("bin/" + String(entry)).getFullPathName() + "\"" + arguments + "\n"))
            << desktop.loadFileAsString();
        EXPECT_TRUE(desktop.loadFileAsString().contains("\nIcon=" + String(entry) + "\n"));
    }
}

TEST_F(Installed, PanelStartedThroughItsLauncherKnowsItsInstalledPlace)
{
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs X (run under Xvfb)";

    const pid_t pid = start({ prefix.getChildFile("bin/q480-control-panel").getFullPathName().toStdString(), "/default" });
    ASSERT_GT(pid, 0);

    const File autostart = home.getChildFile(".config/autostart");
    const File real = prefix.getChildFile("libexec/q480/q480-control-panel");
    String exec;
    const bool written = eventually([&] {
        for (auto& f : autostart.findChildFiles(File::findFiles, false, "*.desktop"))
        {
            StringArray lines;
            lines.addLines(f.loadFileAsString());
            for (auto& l : lines)
                if (l.startsWith("Exec="))
                    exec = l.fromFirstOccurrenceOf("Exec=", false, false);
        }
        return exec.isNotEmpty();
    });

    int status = 0;
    const bool ended = stop(pid, status);
    ASSERT_TRUE(written) << errors.loadFileAsString();
    EXPECT_EQ(exec, real.getFullPathName());
    EXPECT_TRUE(real.getSiblingFile("q480-dfu-loader").existsAsFile());
    EXPECT_TRUE(ended);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << errors.loadFileAsString();
}

// The installed menu entry's Exec line, run as a desktop runs it: the panel's
// window shows at once.
TEST_F(Installed, MenuEntryShowsThePanelWindow)
{
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs X (run under Xvfb)";

    String exec;
    StringArray lines;
    lines.addLines(prefix.getChildFile("share/applications/q480-control-panel.desktop").loadFileAsString());
    for (auto& l : lines)
        if (l.startsWith("Exec="))
            exec = l.fromFirstOccurrenceOf("Exec=", false, false);
    // Quoted words as desktop entries write them (no field codes here).
    std::vector<std::string> argv;
    StringArray words;
    words.addTokens(exec, " ", "\"");
    for (auto& w : words)
        if (w.isNotEmpty())
            argv.push_back(w.unquoted().toStdString());
    ASSERT_EQ(argv.size(), 2u) << exec;

    const pid_t pid = start(argv);
    ASSERT_GT(pid, 0);
    String shown;
    const bool visible = eventually([&] {
        return run("xdotool search --onlyvisible --pid " + String(pid) + " --name '^Q480 Control Panel$'", shown) == 0;
    });
    int status = 0;
    stop(pid, status);
    EXPECT_TRUE(visible) << errors.loadFileAsString();
}

// "Run on system startup" from an earlier installation whose programs lay in
// <prefix>/lib/q480: at the next start the installed panel rewrites that
// entry to start it from where it lies now, TryExec included.
TEST_F(Installed, LoginEntryOfTheEarlierLayoutIsMendedAtStart)
{
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs X (run under Xvfb)";

    const File entry = home.getChildFile(".config/autostart/q480-control-panel.desktop");
    ASSERT_TRUE(entry.getParentDirectory().createDirectory());
    const String old = prefix.getChildFile("lib/q480/q480-control-panel").getFullPathName();
    ASSERT_TRUE(entry.replaceWithText("[Desktop Entry]\nType=Application\nName=Q480 Control Panel\nExec=\"" + old
                                      + "\"\nTerminal=false\n"));

    const pid_t pid = start({ prefix.getChildFile("bin/q480-control-panel").getFullPathName().toStdString() });
    ASSERT_GT(pid, 0);
    const String real = prefix.getChildFile("libexec/q480/q480-control-panel").getFullPathName();
    const bool mended = eventually([&] { return entry.loadFileAsString().contains("\nTryExec=" + real + "\n"); });
    int status = 0;
    const bool ended = stop(pid, status);
    EXPECT_TRUE(mended) << entry.loadFileAsString() << errors.loadFileAsString();
    EXPECT_TRUE(entry.loadFileAsString().contains("\nExec=" + real + "\n")) << entry.loadFileAsString();
    EXPECT_EQ(entry.getParentDirectory().getNumberOfChildFiles(File::findFiles), 1);
    EXPECT_TRUE(ended);
}
