// SPDX-License-Identifier: GPL-3.0-or-later
// A small paint (a meter's rows, a lamp) reaches the X server at once and
// leaves nothing pending: the next small paint goes out at once too, without
// waiting for the message loop to take in a completion event from the X
// server (a second wake-up of the message thread for each paint).
#include "Waiting.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h> // last: its macros (None, Bool, ...) would break the headers above
#include <X11/Xutil.h>

namespace
{
struct Swatch : juce::Component
{
    juce::Colour colour = juce::Colours::black;
    void paint(juce::Graphics& g) override { g.fillAll(colour); }
};

// The pixel at (x, y) of `window` as the X server has it, read over a
// connection of the test's own. 0xRRGGBB, or -1.
long pixelOnServer(unsigned long window, int x, int y)
{
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr)
        return -1;
    long value = -1;
    if (XImage* img = XGetImage(d, window, x, y, 1, 1, AllPlanes, ZPixmap))
    {
        value = long(XGetPixel(img, 0, 0) & 0xFFFFFF);
        XDestroyImage(img);
    }
    XCloseDisplay(d);
    return value;
}
// Puts the swatch on the desktop and waits until it is mapped and painted
// whole (a large paint, its completion taken in); its window, 0 when it did
// not show.
unsigned long showPainted(Swatch& swatch, juce::Rectangle<int> bounds)
{
    swatch.setBounds(bounds);
    swatch.addToDesktop(juce::ComponentPeer::windowIsTemporary);
    swatch.setVisible(true);
    auto* peer = swatch.getPeer();
    if (peer == nullptr)
        return 0;
    const auto window = (unsigned long) peer->getNativeHandle();
    return pumpUntil([&] { return swatch.isShowing() && pixelOnServer(window, 5, 5) == 0; }) ? window : 0;
}
} // namespace

TEST(XSmallPaint, BackToBackSmallPaintsBothReachTheServerWithoutTheMessageLoop)
{
    Swatch swatch;
    const auto window = showPainted(swatch, { 100, 100, 200, 100 });
    ASSERT_NE(window, 0u);
    auto* peer = swatch.getPeer();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);

    // Two small paints, one right after the other, the message loop not run.
    const juce::Rectangle<int> spot { 10, 10, 20, 20 };
    swatch.colour = juce::Colours::red;
    swatch.repaint(spot);
    peer->performAnyPendingRepaintsNow();
    swatch.colour = juce::Colour(0xff00ff00);
    swatch.repaint(spot);
    peer->performAnyPendingRepaintsNow();
    EXPECT_EQ(pixelOnServer(window, 15, 15), 0x00ff00) << "the second small paint waited for the first one's completion";
    swatch.removeFromDesktop();
}

// A paint large enough for shared memory asks for one completion, for its
// last rectangle: once that is in, nothing is left pending and the next paint
// goes out too. A completion counted for a rectangle that asked for none
// would hold back every later paint.
TEST(XSmallPaint, LargePaintsOneAfterAnotherAllReachTheServer)
{
    Swatch swatch;
    const auto window = showPainted(swatch, { 100, 100, 400, 200 });
    ASSERT_NE(window, 0u);

    // Two bands of 400 x 50, 40000 pixels in all: past the small-paint limit.
    const juce::Rectangle<int> top { 0, 0, 400, 50 }, bottom { 0, 150, 400, 50 };
    const auto bothAre = [&](long rgb) { return pixelOnServer(window, 200, 25) == rgb && pixelOnServer(window, 200, 175) == rgb; };
    for (const auto colour : { 0xff0000ffu, 0xffffff00u, 0xff00ffffu })
    {
        SCOPED_TRACE(colour);
        swatch.colour = juce::Colour(colour);
        swatch.repaint(top);
        swatch.repaint(bottom);
        EXPECT_TRUE(pumpUntil([&] { return bothAre(long(colour & 0xffffff)); }, std::chrono::seconds(5)));
    }
    swatch.removeFromDesktop();
}
