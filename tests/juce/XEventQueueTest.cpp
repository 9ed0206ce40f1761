// SPDX-License-Identifier: GPL-3.0-or-later
// The windows' X events are dispatched however they reached Xlib's queue: a
// call that waits for the X server's answer (here the pointer's position)
// reads the events that came in meanwhile into Xlib's queue, where the event
// loop, which waits for the X connection to become readable, would not see
// them until the next event came: a close request from the window manager
// then waited for good in a window where nothing else happens.
#include "Waiting.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h> // last: its macros (None, Bool, ...) would break the headers above

namespace
{
struct CountedWindow : juce::DocumentWindow
{
    CountedWindow() : DocumentWindow("q480 x queue", juce::Colours::black, DocumentWindow::allButtons)
    {
        setUsingNativeTitleBar(true);
        centreWithSize(200, 100);
        setVisible(true);
    }
    void closeButtonPressed() override { ++closes; }
    int closes = 0;
};

// Sends the window manager's close request from another X connection and
// returns once the X server has passed it on.
bool sendCloseRequest(unsigned long window)
{
    Display* other = XOpenDisplay(nullptr);
    if (other == nullptr)
        return false;
    XEvent e {};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(other, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(other, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(other, window, False, NoEventMask, &e) != 0;
    XSync(other, False);
    XCloseDisplay(other);
    return sent;
}
} // namespace

TEST(XEventQueue, CloseRequestReadWhileWaitingForAnAnswerIsStillDispatched)
{
    CountedWindow window;
    auto* peer = window.getPeer();
    ASSERT_NE(peer, nullptr);
    // Mapped and painted, then nothing more comes from the X server.
    ASSERT_TRUE(pumpUntil([&] { return window.isShowing(); }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil(300);

    ASSERT_TRUE(sendCloseRequest((unsigned long) peer->getNativeHandle()));
    // The request now waits on the X connection; this call's round trip
    // reads it into Xlib's queue before the event loop has looked.
    (void) juce::Desktop::getMousePosition();
    EXPECT_TRUE(pumpUntil([&] { return window.closes == 1; }, std::chrono::seconds(3))) << "the close request was not dispatched";
}
