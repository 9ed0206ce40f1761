// SPDX-License-Identifier: GPL-3.0-or-later
// The real q480-control-panel under X: one instance per user with the
// hand-over of a second start, the foreground start with "/defaults", and the
// clear exit without a display. Every run gets its own home, config and
// runtime folders. Windows are found through the X server by the program's
// process id.
#include <gtest/gtest.h>
#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include <juce_core/juce_core.h>
#include "MapWatch.h"
#include "PanelProcess.h"
#include "PrivateBus.h"
#include "StandInWatcher.h"
#include "TempFolder.h"
#include "Waiting.h"

using namespace juce;

namespace
{
// A private home (HOME, XDG_CONFIG_HOME) and runtime folder for one test.
struct Sandbox
{
    File root = q480test::makeTempFolder("q480-panel-run");
    Sandbox()
    {
        root.getChildFile(".config").createDirectory();
        root.getChildFile("run").createDirectory();
        chmod(root.getChildFile("run").getFullPathName().toRawUTF8(), 0700);
    }
    ~Sandbox() { root.deleteRecursively(); }
    File settingsFile() const
    {
        return root.getChildFile(".config/Q480 Control Panel/Q480 Control Panel.settings");
    }
};

class Program : public PanelProcess
{
public:
    // byNameThroughPath: started as a shell would for the bare name, from the
    // sandbox folder, with the program's folder in PATH. sessionBus: the D-Bus
    // session the program sees; none (it then has no status area and uses the
    // X11 tray) when empty.
    Program(const Sandbox& box, StringArray args, bool withDisplay = true, bool byNameThroughPath = false,
            const String& sessionBus = {})
        : PanelProcess(launch(box, std::move(args), withDisplay, byNameThroughPath, sessionBus),
                       box.root.getNonexistentChildFile("stderr", ".txt", false))
    {
    }

private:
    static q480test::ProgramLaunch launch(const Sandbox& box, StringArray args, bool withDisplay, bool byNameThroughPath,
                                          const String& sessionBus)
    {
        q480test::ProgramLaunch launch;
        launch.environment.unset("DBUS_SESSION_BUS_ADDRESS")
            .set("HOME", box.root.getFullPathName().toStdString())
            .set("XDG_CONFIG_HOME", box.root.getChildFile(".config").getFullPathName().toStdString())
            .set("XDG_RUNTIME_DIR", box.root.getChildFile("run").getFullPathName().toStdString());
        if (sessionBus.isNotEmpty())
            launch.environment.set("DBUS_SESSION_BUS_ADDRESS", sessionBus.toStdString());
        if (!withDisplay)
            launch.environment.unset("DISPLAY");
        const File executable(Q480_PANEL_EXECUTABLE);
        if (byNameThroughPath)
        {
            launch.environment.set("PATH", executable.getParentDirectory().getFullPathName().toStdString() + ":"
                                               + SystemStats::getEnvironmentVariable("PATH", "/usr/bin:/bin").toStdString());
            launch.workingDirectory = box.root.getFullPathName().toStdString();
        }
        // As a shell does once it has found the program in PATH: the full
        // path to the kernel, the bare name as argv[0].
        launch.executable = executable.getFullPathName().toStdString();
        args.insert(0, byNameThroughPath ? executable.getFileName() : executable.getFullPathName());
        for (auto& a : args)
            launch.argv.push_back(a.toStdString());
        return launch;
    }
};

// The standard output of a shell command.
String shell(const String& command)
{
    return runProgram({ "/bin/sh", "-c", command }, false, std::chrono::seconds(30)).output;
}

struct WindowInfo
{
    bool found = false, viewable = false;
    int width = 0, height = 0;
    String id;
};

// The panel window of process pid, as the X server sees it.
WindowInfo panelWindowOf(pid_t pid)
{
    WindowInfo info;
    StringArray lines;
    lines.addLines(shell("xwininfo -root -tree 2>/dev/null"));
    for (auto& line : lines)
    {
        // The main window by its title: the About dialog and the tray icon's
        // window share the program's window class but not its title.
        if (!line.contains("\"Q480 Control Panel\": ("))
            continue;
        const String id = line.trim().upToFirstOccurrenceOf(" ", false, false);
        if (!shell("xprop -id " + id + " _NET_WM_PID 2>/dev/null").contains("= " + String(pid)))
            continue;
        const String details = shell("xwininfo -id " + id + " 2>/dev/null");
        info.found = true;
        info.id = id;
        info.viewable = details.contains("IsViewable");
        info.width = details.fromFirstOccurrenceOf("Width:", false, false).trimStart().getIntValue();
        info.height = details.fromFirstOccurrenceOf("Height:", false, false).trimStart().getIntValue();
        return info;
    }
    return info;
}

// Whether process pid has a window docked (or waiting to dock) in the X11 tray.
bool trayIconOf(pid_t pid)
{
    StringArray lines;
    lines.addLines(shell("xwininfo -root -tree 2>/dev/null"));
    for (auto& line : lines)
    {
        const String id = line.trim().upToFirstOccurrenceOf(" ", false, false);
        if (!id.startsWith("0x"))
            continue;
        const String props = shell("xprop -id " + id + " _NET_WM_PID KWM_DOCKWINDOW 2>/dev/null");
        if (props.contains("_NET_WM_PID(CARDINAL) = " + String(pid) + "\n") && props.contains("KWM_DOCKWINDOW(KWM_DOCKWINDOW) ="))
            return true;
    }
    return false;
}

bool haveDisplay() { return std::getenv("DISPLAY") != nullptr; }
} // namespace

TEST(PanelProgram, SecondStartEndsAndBringsTheRunningPanelForward)
{
    if (!haveDisplay())
        GTEST_SKIP() << "needs X (run under Xvfb)";
    Sandbox box;
    Program first(box, {});
    const File socket = box.root.getChildFile("run/Q480 Control Panel.socket");
    ASSERT_TRUE(eventually([&] { return socket.exists(); })) << first.errorOutput();
    ASSERT_TRUE(eventually([&] { return panelWindowOf(first.id()).found; }));

    Program second(box, { "/default" });
    EXPECT_EQ(second.waitForExit(20000), 0) << second.errorOutput();

    // The running panel was in the background and now shows its window.
    EXPECT_TRUE(eventually([&] { return panelWindowOf(first.id()).viewable; }));
    EXPECT_FALSE(panelWindowOf(second.id()).found);

    first.interrupt();
    EXPECT_EQ(first.waitForExit(20000), 0) << first.errorOutput();
    // Shut-down saved the place of the window; the second start's "/default"
    // reset nothing.
    EXPECT_TRUE(box.settingsFile().loadFileAsString().contains("name=\"WindowPosition\""));
}

TEST(PanelProgram, DefaultsStartShowsTheWindowAtTheDefaultSize)
{
    if (!haveDisplay())
        GTEST_SKIP() << "needs X (run under Xvfb)";
    Sandbox box;
    Program panel(box, { "/DeFaults" });
    // Shown at once; the window manager may frame it in steps, so wait for the
    // size to settle rather than reading the first one.
    EXPECT_TRUE(eventually([&] {
        const auto w = panelWindowOf(panel.id());
        return w.viewable && w.width == 610 && w.height == 508;
    })) << panel.errorOutput();
    panel.interrupt();
    EXPECT_EQ(panel.waitForExit(20000), 0);
    // The place saved at shut-down is the default size.
    const String saved = box.settingsFile().loadFileAsString();
    EXPECT_TRUE(saved.contains(" 610 508")) << saved;
    // The defaults include starting at login.
    EXPECT_EQ(box.root.getChildFile(".config/autostart").getNumberOfChildFiles(File::findFiles, "*.desktop"), 1);
}

TEST(PanelProgram, WithoutDisplayEndsWithAClearMessage)
{
    Sandbox box;
    Program panel(box, {}, false);
    const int status = panel.waitForExit(20000);
    EXPECT_NE(status, 0);
    EXPECT_NE(status, -1) << "still running";
    EXPECT_TRUE(panel.errorOutput().startsWith("q480-control-panel: ")) << panel.errorOutput();
}

// A status-area watcher appearing after the panel started takes the item,
// and its Activate shows the window, in front and focused. (Meanwhile there
// is no X11 tray either, so no icon at all: the tray tests show that.)
TEST(PanelProgram, StatusItemMovesToTheStatusAreaAndItsClickShowsThePanel)
{
    if (!haveDisplay())
        GTEST_SKIP() << "needs X (run under Xvfb)";
    PrivateBus bus("session");
    ASSERT_TRUE(bus.started());
    StandInWatcher watcher(bus.address, false);
    Sandbox box;
    Program panel(box, {}, true, false, bus.address);
    ASSERT_TRUE(eventually([&] { return panelWindowOf(panel.id()).found; })) << panel.errorOutput();
    EXPECT_FALSE(panelWindowOf(panel.id()).viewable);

    watcher.appear();
    ASSERT_TRUE(eventually([&] {
        watcher.pump();
        return watcher.items.size() == 1;
    }));
    EXPECT_TRUE(eventually([&] { return !trayIconOf(panel.id()); }));

    String title;
    watcher.readProperty("Title", [&](sd_bus_message* m) {
        const char* s = nullptr;
        if (m != nullptr && sd_bus_message_read(m, "v", "s", &s) >= 0)
            title = s;
    });
    EXPECT_TRUE(eventually([&] {
        watcher.pump();
        return title.isNotEmpty();
    }));
    EXPECT_EQ(title, "Q480 Control Panel");

    int answered = 0;
    watcher.call("Activate", &answered);
    EXPECT_TRUE(eventually([&] {
        watcher.pump();
        return panelWindowOf(panel.id()).viewable;
    }));
    EXPECT_EQ(answered, 1);
    String active = shell("xprop -root _NET_ACTIVE_WINDOW 2>/dev/null");
    if (active.contains("window id")) // a window manager runs
    {
        // It activates the window once it has handled the map, a moment
        // after the window is viewable.
        const auto isPanel = [&] {
            active = shell("xprop -root _NET_ACTIVE_WINDOW 2>/dev/null");
            return active.fromLastOccurrenceOf(" ", false, false).trim().getHexValue64() == panelWindowOf(panel.id()).id.getHexValue64();
        };
        EXPECT_TRUE(eventually(isPanel)) << active;
    }

    panel.interrupt();
    EXPECT_EQ(panel.waitForExit(20000), 0) << panel.errorOutput();
}

// Logout and shutdown: SIGTERM, SIGINT and SIGHUP end the program through its
// normal quit path. A change made just before (the window moved, saved only
// after a delay) is in the file, and the socket is gone.
TEST(PanelProgram, QuitSignalsSaveTheLatestChangeAndRemoveTheSocket)
{
    if (!haveDisplay())
        GTEST_SKIP() << "needs X (run under Xvfb)";
    for (int number : { SIGTERM, SIGINT, SIGHUP })
    {
        SCOPED_TRACE(strsignal(number));
        Sandbox box;
        Program panel(box, { "/default" });
        const File socket = box.root.getChildFile("run/Q480 Control Panel.socket");
        ASSERT_TRUE(eventually([&] { return panelWindowOf(panel.id()).viewable; })) << panel.errorOutput();
        ASSERT_TRUE(socket.exists());

        // Moved by the user: the store keeps it and writes it 3 s later.
        // Found by its title and process through xwininfo and xprop: xdotool's
        // own search dies with BadWindow when any window of the screen goes
        // away during its walk.
        const String id = panelWindowOf(panel.id()).id;
        ASSERT_TRUE(id.isNotEmpty());
        shell("xdotool windowmove " + id + " 40 30");
        ASSERT_TRUE(eventually([&] {
            return shell("xwininfo -id " + id).fromFirstOccurrenceOf("Absolute upper-left X:", false, false).trimStart().getIntValue() < 100;
        }));
        // The panel takes the move from the X server at once, and writes it
        // 3 s later: signalled half-way, only the quit path can have saved it.
        Thread::sleep(1500);
        panel.signal(number);
        EXPECT_EQ(panel.waitForExit(20000), 0) << panel.errorOutput();

        const String saved = box.settingsFile().loadFileAsString();
        const String position = saved.fromFirstOccurrenceOf("name=\"WindowPosition\" val=\"", false, false)
                                    .upToFirstOccurrenceOf("\"", false, false);
        EXPECT_LT(position.getIntValue(), 100) << saved;
        EXPECT_FALSE(socket.exists());
    }
}

// A normal start stays in the background: not one window of the program is
// mapped, not even for a moment, until a second start brings it forward.
TEST(PanelProgram, BackgroundStartMapsNoWindow)
{
    if (!haveDisplay())
        GTEST_SKIP() << "needs X (run under Xvfb)";
    for (bool withStoredPosition : { false, true })
    {
        SCOPED_TRACE(withStoredPosition ? "stored window position" : "first start");
        Sandbox box;
        if (withStoredPosition)
        {
            box.settingsFile().getParentDirectory().createDirectory();
            box.settingsFile().replaceWithText("<PROPERTIES><VALUE name=\"WindowPosition\" val=\"200 150 700 583\"/></PROPERTIES>");
        }
        MapWatch watch;
        ASSERT_TRUE(watch.watching());
        Program panel(box, {});
        const File socket = box.root.getChildFile("run/Q480 Control Panel.socket");
        ASSERT_TRUE(eventually([&] { return socket.exists(); })) << panel.errorOutput();
        // Start-up maps within a second when it does (measured 200-300 ms);
        // watch well beyond that.
        EXPECT_EQ(watch.mapsOf(panel.id(), 3000), 0);

        // The watch does see the window once the program is asked forward.
        Program second(box, {});
        EXPECT_EQ(second.waitForExit(20000), 0) << second.errorOutput();
        int maps = 0;
        for (int i = 0; i < 100 && maps == 0; ++i)
            maps = watch.mapsOf(panel.id(), 100);
        EXPECT_GE(maps, 1);
        panel.interrupt();
        EXPECT_EQ(panel.waitForExit(20000), 0);
    }
}

// Started by its bare name through PATH from another folder, the program
// still knows where it lies: the login item starts the real program.
TEST(PanelProgram, StartedThroughPathTheLoginItemNamesTheRealProgram)
{
    if (!haveDisplay())
        GTEST_SKIP() << "needs X (run under Xvfb)";
    Sandbox box;
    Program panel(box, { "/default" }, true, true);
    ASSERT_TRUE(eventually([&] { return panelWindowOf(panel.id()).viewable; })) << panel.errorOutput();
    panel.interrupt();
    EXPECT_EQ(panel.waitForExit(20000), 0) << panel.errorOutput();

    const auto entries = box.root.getChildFile(".config/autostart").findChildFiles(File::findFiles, false, "*.desktop");
    ASSERT_EQ(entries.size(), 1);
    char real[4096];
    ASSERT_NE(realpath(Q480_PANEL_EXECUTABLE, real), nullptr);
    StringArray lines;
    lines.addLines(entries[0].loadFileAsString());
    EXPECT_TRUE(lines.contains("Exec=" + String(real))) << entries[0].loadFileAsString();
}
