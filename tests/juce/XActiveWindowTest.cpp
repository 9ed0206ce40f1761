// SPDX-License-Identifier: GPL-3.0-or-later
// The patched active-window tracking (juce/patches/0011-*): after a
// focus change it checks a few times and then stops polling; focus moving to
// another program's window, or back, still changes which window is active.
#include "Waiting.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h> // last: its macros (None, Bool, ...) would break the headers above

namespace
{
// Longer than the checks after a focus change (10 ms doubling to 1.7 s, about
// 4.3 s in all): after it the manager no longer polls.
constexpr int checksEndMs = 5000;

// A window of another X client (the test's own connection) that takes the
// input focus.
struct OtherProgramWindow
{
    OtherProgramWindow()
    {
        display = XOpenDisplay(nullptr);
        if (display == nullptr)
            return;
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 400, 400, 100, 100, 0, 0, 0);
        XMapWindow(display, window);
        XSync(display, False);
    }
    ~OtherProgramWindow()
    {
        if (display != nullptr)
        {
            XDestroyWindow(display, window);
            XCloseDisplay(display);
        }
    }
    bool takeFocus()
    {
        XWindowAttributes a {};
        if (XGetWindowAttributes(display, window, &a) == 0 || a.map_state != IsViewable)
            return false;
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        XSync(display, False);
        return true;
    }
    Display* display = nullptr;
    Window window = 0;
};
} // namespace

TEST(XActiveWindow, FocusChangesAfterTheChecksHaveStoppedStillChangeTheActiveWindow)
{
    juce::TopLevelWindow ours("ours", true);
    ours.setBounds(100, 100, 200, 150);
    ours.setVisible(true);
    ours.toFront(true);
    ASSERT_TRUE(pumpUntil([&] { return ours.isActiveWindow(); }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil(checksEndMs);
    ASSERT_TRUE(ours.isActiveWindow());

    OtherProgramWindow other;
    ASSERT_NE(other.display, nullptr);
    ASSERT_TRUE(eventually([&] { return other.takeFocus(); }));
    EXPECT_TRUE(pumpUntil([&] { return !ours.isActiveWindow(); }));

    juce::MessageManager::getInstance()->runDispatchLoopUntil(checksEndMs);
    ours.toFront(true);
    EXPECT_TRUE(pumpUntil([&] { return ours.isActiveWindow(); }));
}
