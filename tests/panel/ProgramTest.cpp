// The real q480-control-panel under X: one instance per user with the
// hand-over of a second start, the foreground start with "/defaults", and the
// clear exit without a display. Every run gets its own home, config and
// runtime folders. Windows are found through the X server by the program's
// process id.
#include <gtest/gtest.h>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <juce_core/juce_core.h>
#include "TempFolder.h"

extern char** environ;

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

class Program
{
public:
    Program(const Sandbox& box, StringArray args, bool withDisplay = true)
    {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
        {
            const String entry(*e);
            const String name = entry.upToFirstOccurrenceOf("=", false, false);
            if (name == "HOME" || name == "XDG_CONFIG_HOME" || name == "XDG_RUNTIME_DIR"
                || (!withDisplay && name == "DISPLAY"))
                continue;
            env.push_back(*e);
        }
        env.push_back("HOME=" + box.root.getFullPathName().toStdString());
        env.push_back("XDG_CONFIG_HOME=" + box.root.getChildFile(".config").getFullPathName().toStdString());
        env.push_back("XDG_RUNTIME_DIR=" + box.root.getChildFile("run").getFullPathName().toStdString());

        stderrFile = box.root.getNonexistentChildFile("stderr", ".txt", false);
        args.insert(0, Q480_PANEL_EXECUTABLE);
        std::vector<std::string> argStrings;
        for (auto& a : args)
            argStrings.push_back(a.toStdString());
        std::vector<char*> argv, envp;
        for (auto& a : argStrings)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, stderrFile.getFullPathName().toRawUTF8(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }

    ~Program()
    {
        if (pid > 0 && !exited)
        {
            ::kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    // The exit status, or -1 if the program still runs at the deadline.
    int waitForExit(int timeoutMs)
    {
        const auto deadline = Time::getMillisecondCounter() + (uint32) timeoutMs;
        while (!exited)
        {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid)
            {
                exited = true;
                exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (Time::getMillisecondCounter() > deadline)
                return -1;
            Thread::sleep(20);
        }
        return exitStatus;
    }

    void interrupt() { ::kill(pid, SIGINT); }
    pid_t id() const { return pid; }
    String errorOutput() const { return stderrFile.loadFileAsString(); }

private:
    pid_t pid = -1;
    bool exited = false;
    int exitStatus = -1;
    File stderrFile;
};

String shell(const String& command)
{
    String out;
    if (FILE* p = popen(command.toRawUTF8(), "r"))
    {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
            out += String::fromUTF8(buffer, (int) n);
        pclose(p);
    }
    return out;
}

struct WindowInfo
{
    bool found = false, viewable = false;
    int width = 0, height = 0;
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
        info.viewable = details.contains("IsViewable");
        info.width = details.fromFirstOccurrenceOf("Width:", false, false).trimStart().getIntValue();
        info.height = details.fromFirstOccurrenceOf("Height:", false, false).trimStart().getIntValue();
        return info;
    }
    return info;
}

// Polls until the condition holds or the deadline passes.
template <typename Condition>
bool eventually(Condition condition, int timeoutMs = 20000)
{
    const auto deadline = Time::getMillisecondCounter() + (uint32) timeoutMs;
    while (!condition())
    {
        if (Time::getMillisecondCounter() > deadline)
            return false;
        Thread::sleep(50);
    }
    return true;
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
