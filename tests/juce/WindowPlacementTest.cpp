// SPDX-License-Identifier: GPL-3.0-or-later
// The patched X11 window placement (juce/patches/0006-*): WM_NORMAL_HINTS is
// written whole (place, static gravity, the client area's limits and aspect),
// stays whole after the limits change and the window moves, and always on
// top changes the window in place through the window manager. Read back
// through a connection of the test's own, as a window manager reads them.
#include "Waiting.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h> // last: its macros (None, Bool, ...) would break the headers above
#include <X11/Xutil.h>

#include <string>
#include <vector>

namespace
{
// The panel's picture: 770 x 641, resizable between half and twice that.
constexpr int width = 770, height = 641;

struct Placed : juce::DocumentWindow
{
    Placed() : DocumentWindow("q480 placement", juce::Colours::black, DocumentWindow::allButtons)
    {
        setUsingNativeTitleBar(true);
        setResizable(true, false);
        setResizeLimits(width / 2, height / 2, width * 2, height * 2);
        getConstrainer()->setFixedAspectRatio((double) width / height);
        setBounds(120, 90, width, height);
    }
    void closeButtonPressed() override {}
};

struct Server
{
    Server() : display(XOpenDisplay(nullptr)) {}
    ~Server()
    {
        if (display != nullptr)
            XCloseDisplay(display);
    }

    XSizeHints hints(Window w) const
    {
        XSizeHints h {};
        long supplied = 0;
        XSync(display, False);
        if (XGetWMNormalHints(display, w, &h, &supplied) == 0)
            h.flags = 0;
        return h;
    }

    std::vector<std::string> netState(Window w) const
    {
        std::vector<std::string> names;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, w, XInternAtom(display, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM,
                               &type, &format, &count, &after, &data)
                == Success
            && data != nullptr)
        {
            for (unsigned long i = 0; i < count; ++i)
                if (char* name = XGetAtomName(display, ((Atom*) data)[i]))
                {
                    names.emplace_back(name);
                    XFree(name);
                }
            XFree(data);
        }
        return names;
    }

    bool hasWindowManager() const
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const bool found = XGetWindowProperty(display, DefaultRootWindow(display),
                                              XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False), 0, 1, False,
                                              XA_WINDOW, &type, &format, &count, &after, &data)
                               == Success
                           && count == 1;
        if (data != nullptr)
            XFree(data);
        return found;
    }

    Display* display;
};

Window windowOf(juce::Component& c)
{
    auto* peer = c.getPeer();
    return peer == nullptr ? 0 : (Window) (juce::pointer_sized_int) peer->getNativeHandle();
}

// The hints a window manager needs to place the window where it was and to
// keep its shape, all in one property.
void expectWholeHints(const XSizeHints& h, int x, int y)
{
    const long whole = USPosition | USSize | PWinGravity | PMinSize | PMaxSize | PAspect;
    EXPECT_EQ(h.flags & whole, whole) << "flags " << h.flags;
    EXPECT_EQ(h.win_gravity, StaticGravity);
    EXPECT_EQ(h.x, x);
    EXPECT_EQ(h.y, y);
    // The limits are the client area's: no frame taken off.
    EXPECT_EQ(h.min_width, width / 2);
    EXPECT_EQ(h.min_height, height / 2);
    EXPECT_EQ(h.max_width, width * 2);
    EXPECT_EQ(h.max_height, height * 2);
    // The picture's ratio, give or take a pixel at the largest size.
    EXPECT_NEAR((double) h.min_aspect.x / h.min_aspect.y, (double) width / height, 0.002);
    EXPECT_NEAR((double) h.max_aspect.x / h.max_aspect.y, (double) width / height, 0.002);
}
} // namespace

TEST(JuceWindowPlacement, TheSizeHintsAreWholeBeforeTheMapAndAfterChanges)
{
    Server server;
    ASSERT_NE(server.display, nullptr);
    Placed window;
    window.setVisible(true);
    const auto w = windowOf(window);
    ASSERT_NE(w, 0u);
    ASSERT_TRUE(pumpUntil([&] { return window.isShowing(); }));
    expectWholeHints(server.hints(w), 120, 90);

    // A change of limits used to rewrite the hints without the place.
    window.setResizeLimits(width / 2, height / 2, width * 2, height * 2 + 1);
    window.setResizeLimits(width / 2, height / 2, width * 2, height * 2);
    window.setTopLeftPosition(300, 200);
    ASSERT_TRUE(pumpUntil([&] { return server.hints(w).x == 300; }));
    expectWholeHints(server.hints(w), 300, 200);
}

TEST(JuceWindowPlacement, AlwaysOnTopKeepsTheWindowAndReachesTheWindowManager)
{
    Server server;
    ASSERT_NE(server.display, nullptr);
    Placed window;
    window.setVisible(true);
    ASSERT_TRUE(pumpUntil([&] { return window.isShowing(); }));
    const auto before = windowOf(window);

    window.setAlwaysOnTop(true);
    EXPECT_EQ(windowOf(window), before) << "the window was created anew";
    EXPECT_TRUE(window.isAlwaysOnTop());
    if (!server.hasWindowManager())
        GTEST_SKIP() << "no window manager to take _NET_WM_STATE_ABOVE";

    const auto above = [&](bool wanted) {
        const auto state = server.netState(before);
        const bool has = std::find(state.begin(), state.end(), "_NET_WM_STATE_ABOVE") != state.end();
        return has == wanted;
    };
    EXPECT_TRUE(pumpUntil([&] { return above(true); }));
    window.setAlwaysOnTop(false);
    EXPECT_EQ(windowOf(window), before);
    EXPECT_TRUE(pumpUntil([&] { return above(false); }));
}
