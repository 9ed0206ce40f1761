// SPDX-License-Identifier: GPL-3.0-or-later
// The patched vertical-blank clock of JUCE's X11 window peers
// (juce/patches/0003-*): it is a timerfd on the message loop that runs only
// while the window has something to paint or a vertical-blank listener. A
// hidden window, and a shown one with nothing left to paint, gets no ticks.
//
// Whether the clock runs is read from the kernel (/proc/self/fdinfo): a
// running clock is a periodic timerfd, a stopped one is disarmed and cannot
// tick, whatever the loop does. Its it_interval tells them apart (it_value
// reads 0 also while a tick waits to be read).
#include "Waiting.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>

namespace
{
// Twenty periods of the 100 Hz clock a display without a refresh rate (Xvfb)
// gets: a clock left running would tick many times in this span.
constexpr int quietSpanMs = 200;

// The process's timerfds: descriptor -> armed.
std::map<int, bool> timerFds()
{
    std::map<int, bool> found;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return found;
    while (auto* entry = readdir(dir))
    {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        char target[256] = {};
        const auto n = readlink(("/proc/self/fd/" + name).c_str(), target, sizeof(target) - 1);
        if (n <= 0 || std::string(target, (size_t) n) != "anon_inode:[timerfd]")
            continue;
        std::ifstream info("/proc/self/fdinfo/" + name);
        std::string line;
        bool armed = false;
        while (std::getline(info, line))
            if (line.rfind("it_interval:", 0) == 0)
                armed = line.find("(0, 0)") == std::string::npos;
        found[std::stoi(name)] = armed;
    }
    closedir(dir);
    return found;
}

struct Canvas : juce::Component
{
    Canvas()
    {
        setOpaque(true);
        setBounds(100, 100, 200, 150);
    }
    void paint(juce::Graphics& g) override
    {
        ++paints;
        g.fillAll(juce::Colours::darkgrey);
    }
    int paints = 0;
};

// A desktop window and the clock of its peer. A shown one is a window the
// window manager leaves alone (override-redirect, as a menu): a managed one
// is framed and exposed again when the manager gets round to it, paints that
// rightly run the clock at times the test cannot know.
struct Window
{
    explicit Window(bool visible)
    {
        const auto before = timerFds();
        canvas.setVisible(visible);
        canvas.addToDesktop(visible ? juce::ComponentPeer::windowIsTemporary : juce::ComponentPeer::windowAppearsOnTaskbar);
        for (const auto& [fd, armed] : timerFds())
            if (before.count(fd) == 0)
            {
                ++newClocks;
                clockFd = fd;
            }
    }
    ~Window() { canvas.removeFromDesktop(); }

    bool clockRuns() const
    {
        const auto fds = timerFds();
        const auto it = fds.find(clockFd);
        return it != fds.end() && it->second;
    }
    bool staysQuietFor(int ms)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ms;
        while (juce::Time::getMillisecondCounter() < end)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
            if (clockRuns())
                return false;
        }
        return true;
    }
    // A shown window is exposed once more when the X server gets round to
    // it, at a time the test cannot know: the clock may run then, but only
    // until that paint is done. A run that ends with no paint is a tick for
    // nothing.
    bool ticksOnlyToPaintFor(int ms)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ms;
        while (juce::Time::getMillisecondCounter() < end)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
            if (clockRuns())
            {
                const int before = canvas.paints;
                if (!pumpUntil([&] { return !clockRuns(); }) || canvas.paints == before)
                    return false;
            }
        }
        return true;
    }

    Canvas canvas;
    int newClocks = 0;
    int clockFd = -1;
};
} // namespace

TEST(JuceVBlank, AHiddenWindowGetsNoTicks)
{
    Window w(false);
    ASSERT_EQ(w.newClocks, 1) << "the peer's clock is one timerfd of its own";
    ASSERT_TRUE(pumpUntil([&] { return !w.clockRuns(); }));

    // A repaint of a hidden component reaches no one.
    w.canvas.repaint();
    EXPECT_TRUE(w.staysQuietFor(quietSpanMs));
    EXPECT_EQ(w.canvas.paints, 0);
}

TEST(JuceVBlank, AShownWindowTicksOnlyUntilItIsPainted)
{
    Window w(true);
    ASSERT_EQ(w.newClocks, 1);
    ASSERT_TRUE(pumpUntil([&] { return w.canvas.paints > 0 && !w.clockRuns(); }));
    EXPECT_TRUE(w.ticksOnlyToPaintFor(quietSpanMs));

    const int painted = w.canvas.paints;
    w.canvas.repaint(10, 10, 20, 20);
    EXPECT_TRUE(w.clockRuns()) << "a repaint starts the clock at once";
    ASSERT_TRUE(pumpUntil([&] { return w.canvas.paints > painted && !w.clockRuns(); }));
    EXPECT_TRUE(w.ticksOnlyToPaintFor(quietSpanMs));
}

TEST(JuceVBlank, HidingAWindowThatWaitsToPaintStopsItsClock)
{
    Window w(true);
    ASSERT_TRUE(pumpUntil([&] { return w.canvas.paints > 0 && !w.clockRuns(); }));

    w.canvas.repaint();
    w.canvas.setVisible(false);
    ASSERT_TRUE(pumpUntil([&] { return !w.clockRuns(); }));
    EXPECT_TRUE(w.staysQuietFor(quietSpanMs));
}

TEST(JuceVBlank, AnAttachmentTicksWhileItLastsAndThenTheClockStops)
{
    Window w(true);
    ASSERT_TRUE(pumpUntil([&] { return w.canvas.paints > 0 && !w.clockRuns(); }));

    int ticks = 0;
    {
        juce::VBlankAttachment attachment(&w.canvas, [&] { ++ticks; });
        EXPECT_TRUE(w.clockRuns()) << "an attachment wakes an idle clock";
        // Several ticks: the clock goes on for as long as someone listens.
        EXPECT_TRUE(pumpUntil([&] { return ticks >= 5; }));
        EXPECT_TRUE(w.clockRuns());
    }
    ASSERT_TRUE(pumpUntil([&] { return !w.clockRuns(); }));
    const int ticksAfter = ticks;
    EXPECT_TRUE(w.ticksOnlyToPaintFor(quietSpanMs));
    EXPECT_EQ(ticks, ticksAfter);
}
