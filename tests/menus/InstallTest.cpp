// SPDX-License-Identifier: GPL-3.0-or-later
// Installation into a temporary prefix (cmake --install), then the installed
// panel started through its launcher: the two programs lie side by side, the
// desktop entries pass desktop-file-validate, and the running panel knows its
// own installed place. That place is observed through the login item the
// panel writes on a start with "/default": its Exec names the real program in
// <prefix>/libexec/q480, beside which the panel looks for the loader.
#include <gtest/gtest.h>
#include <csignal>
#include <memory>
#include <sys/stat.h>
#include <juce_core/juce_core.h>
#include "RunProgram.h"
#include "Waiting.h"

using namespace juce;

namespace
{
// How long a test tool (cmake --install, desktop-file-validate) may take.
constexpr auto toolLimit = std::chrono::seconds(120);
// How long the panel takes at most to end once asked to.
constexpr auto exitLimit = std::chrono::seconds(20);

// Runs a command line through the shell (test tools only); its output and status.
int run(const String& command, String& output)
{
    const auto result = runProgram({ "/bin/sh", "-c", command }, true, toolLimit);
    output = result.output;
    return result.exitCode;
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
    // standard error goes to `errors`.
    std::unique_ptr<q480test::ChildProgram> start(std::vector<std::string> argv)
    {
        q480test::ProgramLaunch launch;
        launch.argv = std::move(argv);
        launch.environment.set("HOME", home.getFullPathName().toStdString())
            .set("XDG_CONFIG_HOME", home.getChildFile(".config").getFullPathName().toStdString())
            .set("XDG_RUNTIME_DIR", home.getChildFile("run").getFullPathName().toStdString())
            .set("PATH", "/usr/bin:/bin");
        launch.err = q480test::Output::file(errors);
        return std::make_unique<q480test::ChildProgram>(std::move(launch));
    }

    // SIGINT, then waits (SIGKILL after exitLimit); true when it ended by
    // itself, `status` its exit status.
    static bool stop(q480test::ChildProgram& program, int& status)
    {
        program.signal(SIGINT);
        status = program.wait(exitLimit);
        if (status >= 0)
            return true;
        status = program.stop(SIGKILL, std::chrono::milliseconds(0));
        return false;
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

    const auto panel = start({ prefix.getChildFile("bin/q480-control-panel").getFullPathName().toStdString(), "/default" });
    ASSERT_TRUE(panel->started());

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
    const bool ended = stop(*panel, status);
    ASSERT_TRUE(written) << errors.loadFileAsString();
    EXPECT_EQ(exec, real.getFullPathName());
    EXPECT_TRUE(real.getSiblingFile("q480-dfu-loader").existsAsFile());
    EXPECT_TRUE(ended);
    EXPECT_EQ(status, 0) << errors.loadFileAsString();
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

    const auto panel = start(argv);
    ASSERT_TRUE(panel->started());
    String shown;
    const bool visible = eventually([&] {
        return run("xdotool search --onlyvisible --pid " + String(panel->id()) + " --name '^Q480 Control Panel$'", shown) == 0;
    });
    int status = 0;
    stop(*panel, status);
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

    const auto panel = start({ prefix.getChildFile("bin/q480-control-panel").getFullPathName().toStdString() });
    ASSERT_TRUE(panel->started());
    const String real = prefix.getChildFile("libexec/q480/q480-control-panel").getFullPathName();
    const bool mended = eventually([&] { return entry.loadFileAsString().contains("\nTryExec=" + real + "\n"); });
    int status = 0;
    const bool ended = stop(*panel, status);
    EXPECT_TRUE(mended) << entry.loadFileAsString() << errors.loadFileAsString();
    EXPECT_TRUE(entry.loadFileAsString().contains("\nExec=" + real + "\n")) << entry.loadFileAsString();
    EXPECT_EQ(entry.getParentDirectory().getNumberOfChildFiles(File::findFiles), 1);
    EXPECT_TRUE(ended);
}
