# SPDX-License-Identifier: GPL-3.0-or-later
# JUCE 7.0.5's Linux window peers run a "vertical blank" timer at the display's
# refresh rate (100 Hz where the display reports none, as under Xvfb) for as
# long as they exist, shown or hidden, even when nothing is to be painted: each
# tick wakes the timer thread and the message thread. For a program that waits
# in the background with a hidden window and a tray icon, that was most of its
# wake-ups. The patched copy of juce_gui_basics built here runs that timer only
# while a peer has something to paint (or a vertical-blank listener) and lets
# go of a hidden peer's back buffer. A peer painted at once
# (performAnyPendingRepaintsNow) leaves nothing for the timer, and a paint
# the X server has not finished keeps no timer running. A paint is flushed to
# the X server at once, so that its completion is in before the next paint;
# a small one (up to 32768 pixels) goes by XPutImage and has no completion to
# wait for, so a meter tick wakes the message thread once.
#
# The timer itself is a timerfd on the message loop instead of a juce::Timer:
# starting one woke JUCE's timer thread, which charged a new timer the time
# since its own last round and often posted a tick at once.
#
# Window placement (the blocks marked "q480 window placement"): JUCE 7.0.5's
# X11 peer wrote WM_NORMAL_HINTS in pieces that overwrote each other (after a
# constraint update the position flags were gone, so window managers placed a
# re-shown window themselves), stated no aspect ratio, took the frame off the
# size limits of a constrainer whose limits were the client area's, and
# created the window anew to change always on top. Here the hints are written
# whole (place, static gravity, the limits and aspect the constrainer gives
# for the client area), the state, type and owner of a window and its place
# are written again before every map, and always on top goes through the
# window manager.
#
# The copy lives in the build tree and is rewritten only when its content
# changes; every replaced text must be found, or configuring stops.
get_target_property(q480_gui_basics_cpp juce_gui_basics INTERFACE_SOURCES)
get_filename_component(q480_gui_basics_dir "${q480_gui_basics_cpp}" DIRECTORY)
set(q480_patched_dir "${CMAKE_BINARY_DIR}/juce-patched/juce_gui_basics")
# The patched files are left out of the copy: copied over each time, they
# would be rewritten each time, and every configure would rebuild JUCE.
file(COPY "${q480_gui_basics_dir}/" DESTINATION "${q480_patched_dir}"
    PATTERN "juce_linux_Windowing.cpp" EXCLUDE
    PATTERN "juce_linux_XWindowSystem.cpp" EXCLUDE
    PATTERN "juce_linux_XWindowSystem.h" EXCLUDE
    PATTERN "juce_VBlankAttachement.cpp" EXCLUDE
    PATTERN "juce_gui_basics.cpp" EXCLUDE
    PATTERN "juce_AlertWindow.cpp" EXCLUDE
    PATTERN "juce_TextEditor.cpp" EXCLUDE
    PATTERN "juce_ResizableWindow.cpp" EXCLUDE
    PATTERN "juce_LookAndFeel_V4.cpp" EXCLUDE
    PATTERN "juce_TopLevelWindow.cpp" EXCLUDE
    PATTERN "juce_ComponentPeer.cpp" EXCLUDE)

# Replaces texts of ${q480_module_dir}/<relative> (old, new, old, new...) and
# writes the result to ${q480_patched_dir}/<relative>; the caller sets both.
function(q480_patch_file relative)
    set(path "${q480_patched_dir}/${relative}")
    file(READ "${q480_module_dir}/${relative}" text)
    math(EXPR last "${ARGC} - 1")
    foreach(i RANGE 1 ${last} 2)
        math(EXPR j "${i} + 1")
        set(old "${ARGV${i}}")
        set(new "${ARGV${j}}")
        string(FIND "${text}" "${old}" at)
        if(at EQUAL -1)
            message(FATAL_ERROR "JUCE patch: text not found in ${relative}:\n${old}")
        endif()
        string(REPLACE "${old}" "${new}" text "${text}")
    endforeach()
    file(WRITE "${path}.new" "${text}")
    configure_file("${path}.new" "${path}" COPYONLY)
    file(REMOVE "${path}.new")
endfunction()

set(q480_module_dir "${q480_gui_basics_dir}")
q480_patch_file(native/juce_linux_Windowing.cpp
[=[    void performAnyPendingRepaintsNow() override
    {
        if (repainter != nullptr)
            repainter->performAnyPendingRepaintsNow();
    }]=]
[=[    void performAnyPendingRepaintsNow() override
    {
        // q480: take in X's word that our last paint is done, or this paint
        // would wait for the next vertical-blank tick; painted, nothing is
        // left for that tick.
        XWindowSystem::getInstance()->processPendingPaintsForWindow (windowH);

        if (repainter != nullptr)
            repainter->performAnyPendingRepaintsNow();

        stopVBlankTimerIfIdle();
    }]=]
[=[    void setVisible (bool shouldBeVisible) override
    {
        XWindowSystem::getInstance()->setVisible (windowH, shouldBeVisible);
    }]=]
[=[    void setVisible (bool shouldBeVisible) override
    {
        XWindowSystem::getInstance()->setVisible (windowH, shouldBeVisible);

        // q480: a hidden window keeps no back buffer.
        if (! shouldBeVisible && repainter != nullptr)
            repainter->releaseImage();
    }]=]
[=[        if (repainter != nullptr)
            repainter->repaint (area.getIntersection (bounds.withZeroOrigin()));
    }]=]
[=[        if (repainter != nullptr)
            repainter->repaint (area.getIntersection (bounds.withZeroOrigin()));

        startVBlankTimerIfStopped(); // q480
    }]=]
[=[                for (auto& i : originalRepaintRegion)
                   XWindowSystem::getInstance()->blitToWindow (peer.windowH, image, i, totalArea);
            }]=]
[=[                // q480: only the last rectangle's copy tells when it is done
                // (the X server takes requests in order, so the others are
                // done by then): one completion event a paint, where one per
                // rectangle woke the message thread once each.
                //
                // q480: a small paint (the meters' changed rows, a lamp) is
                // copied through the connection instead: it has no completion
                // event, so the paint costs the message thread no second
                // wake-up, and the copy is made before XPutImage returns.
                int pixels = 0;
                for (auto& i : originalRepaintRegion)
                    pixels += i.getWidth() * i.getHeight();
                const bool viaShm = pixels > 32768;

                for (int n = 0; n < originalRepaintRegion.getNumRectangles(); ++n)
                    XWindowSystem::getInstance()->blitToWindow (peer.windowH, image, originalRepaintRegion.getRectangle (n), totalArea,
                                                                n == originalRepaintRegion.getNumRectangles() - 1, viaShm);

                // q480: send the paint to the X server now. Left in Xlib's
                // buffer it went out only with the next check for its
                // completion, whose answer then came too late for that
                // check: the next paint waited for the vertical-blank timer.
                XWindowSystemUtilities::ScopedXLock xLock;
                X11Symbols::getInstance()->xFlush (XWindowSystem::getInstance()->getDisplay());
            }]=]
[=[        void repaint (Rectangle<int> area)
        {]=]
[=[        // q480: nothing to paint. A paint of ours still pending in the X
        // server needs no tick: its completion event is counted off by the
        // event loop, and the next repaint starts the timer again.
        bool isIdle() const
        {
            return regionsNeedingRepaint.isEmpty();
        }

        void releaseImage()   { image = Image(); }

        void repaint (Rectangle<int> area)
        {]=]
[=[        if (repainter != nullptr)
            repainter->dispatchDeferredRepaints();
    }]=]
[=[        if (repainter != nullptr)
            repainter->dispatchDeferredRepaints();

        stopVBlankTimerIfIdle();
    }

    // q480: idle until the next repaint or listener.
    void stopVBlankTimerIfIdle()
    {
        if (vBlankListeners.isEmpty() && (repainter == nullptr || repainter->isIdle()))
            vBlankManager.stopTimer();
    }

    void startVBlankTimerIfStopped()
    {
        if (! vBlankManager.isTimerRunning())
            vBlankManager.startTimerHz (vBlankFrequencyHz);
    }]=]
[=[            const auto frequencyToUse = newIntFrequencyHz != 0 ? newIntFrequencyHz : 100;

            if (vBlankManager.getTimerInterval() != frequencyToUse)
                vBlankManager.startTimerHz (frequencyToUse);]=]
[=[            const auto frequencyToUse = newIntFrequencyHz != 0 ? newIntFrequencyHz : 100;

            // q480: the interval is in milliseconds, the rate in hertz.
            if (vBlankFrequencyHz != frequencyToUse || ! vBlankManager.isTimerRunning())
            {
                vBlankFrequencyHz = frequencyToUse;
                vBlankManager.startTimerHz (frequencyToUse);
            }]=]
[=[namespace juce
{

//==============================================================================
static int numAlwaysOnTopPeers = 0;]=]
[=[#include <sys/timerfd.h> // q480: the vertical-blank clock

namespace juce
{

//==============================================================================
static int numAlwaysOnTopPeers = 0;]=]
[=[    class LinuxVBlankManager  : public Timer
    {
    public:
        explicit LinuxVBlankManager (std::function<void()> cb)  : callback (std::move (cb))
        {
            jassert (callback);
        }

        ~LinuxVBlankManager() override           { stopTimer(); }

        //==============================================================================
        void timerCallback() override            { callback(); }

    private:
        std::function<void()> callback;
]=]
[=[    // q480: the vertical-blank clock is a timerfd that the message loop polls
    // with its other descriptors, not a juce::Timer. It starts on a repaint
    // and stops once painted, as often as every paint: a Timer started woke
    // JUCE's timer thread, which charged the new timer the time since its own
    // last round and so often posted a tick at once, several context switches
    // for nothing. Starting and stopping a timerfd is a system call; a tick
    // wakes the message thread only. Message thread. Without a timerfd (none
    // left) it runs on a juce::Timer as before.
    class LinuxVBlankManager  : private Timer
    {
    public:
        explicit LinuxVBlankManager (std::function<void()> cb)
            : callback (std::move (cb)),
              fd (::timerfd_create (CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC))
        {
            jassert (callback);

            // The event loop may already hold this callback for its current
            // round when the manager goes: it then finds `alive` empty.
            if (fd >= 0)
                LinuxEventLoop::registerFdCallback (fd, [alive = alive] (int)
                {
                    if (*alive != nullptr)
                        (*alive)->onReadable();
                });
        }

        ~LinuxVBlankManager() override
        {
            *alive = nullptr;
            stopTimer();

            if (fd >= 0)
            {
                LinuxEventLoop::unregisterFdCallback (fd);
                ::close (fd);
            }
        }

        void startTimerHz (int hz)
        {
            if (hz <= 0)
            {
                stopTimer();
                return;
            }

            running = true;

            if (fd < 0)
            {
                Timer::startTimerHz (hz);
                return;
            }

            const auto periodNs = 1000000000LL / hz;
            itimerspec every {};
            every.it_interval.tv_sec = (time_t) (periodNs / 1000000000LL);
            every.it_interval.tv_nsec = (long) (periodNs % 1000000000LL);
            every.it_value = every.it_interval;
            ::timerfd_settime (fd, 0, &every, nullptr);
        }

        void stopTimer()
        {
            running = false;
            Timer::stopTimer();

            if (fd >= 0)
            {
                const itimerspec off {};
                ::timerfd_settime (fd, 0, &off, nullptr);
            }
        }

        bool isTimerRunning() const noexcept     { return running; }

    private:
        void onReadable()
        {
            uint64_t expirations = 0;

            // Ticks missed while the message thread was busy make one tick.
            if (::read (fd, &expirations, sizeof (expirations)) == (ssize_t) sizeof (expirations)
                 && expirations > 0 && running)
                callback();
        }

        void timerCallback() override            { callback(); }

        std::function<void()> callback;
        const int fd;
        bool running = false;
        std::shared_ptr<LinuxVBlankManager*> alive = std::make_shared<LinuxVBlankManager*> (this);
]=]
[=[    LinuxVBlankManager vBlankManager { [this]() { onVBlank(); } };]=]
[=[    LinuxVBlankManager vBlankManager { [this]() { onVBlank(); } };
    int vBlankFrequencyHz = 100; // q480]=]
    # ---- q480 window placement, always on top (begin) ----
    # Placed, stated and hinted afresh before every map (after the paint
    # patch's own change of setVisible above).
[=[    void setVisible (bool shouldBeVisible) override
    {]=]
[=[    void setVisible (bool shouldBeVisible) override
    {
        // q480: shown where the component is, with its always-on-top state.
        if (shouldBeVisible && windowH != 0 && parentWindow == 0)
            XWindowSystem::getInstance()->prepareToMap (windowH, Desktop::getInstance().getDisplays().logicalToPhysical (bounds), fullScreen);
]=]
[=[    bool setAlwaysOnTop (bool) override                             { return false; }]=]
[=[    // q480: changed in place; the framework otherwise creates the window
    // anew, which gives it a new id and a new place.
    bool setAlwaysOnTop (bool shouldBeOnTop) override
    {
        if (windowH == 0)
            return false;

        if (shouldBeOnTop != isAlwaysOnTop)
        {
            numAlwaysOnTopPeers += shouldBeOnTop ? 1 : -1;
            isAlwaysOnTop = shouldBeOnTop;
        }

        XWindowSystem::getInstance()->setAlwaysOnTop (windowH, shouldBeOnTop);
        return true;
    }]=]
    # ---- q480 window placement, always on top (end) ----
)

q480_patch_file(windows/juce_VBlankAttachement.cpp
[=[            peer->addVBlankListener (this);]=]
[=[            peer->addVBlankListener (this);
            peer->repaint ({}); // q480: wakes a peer whose vertical-blank timer idles]=]
)

q480_patch_file(native/x11/juce_linux_XWindowSystem.h
[=[    void blitToWindow (::Window, Image, Rectangle<int> destinationRect, Rectangle<int> totalRect) const;]=]
[=[    // q480: `notify`: count the copy as pending until the X server reports it done.
    // `viaShm` false: copy through the connection (XPutImage), which has no
    // completion to wait for.
    void blitToWindow (::Window, Image, Rectangle<int> destinationRect, Rectangle<int> totalRect, bool notify = true, bool viaShm = true) const;]=]
    # ---- q480 window placement, size hints, always on top (begin) ----
[=[    void updateConstraints (::Window) const;]=]
[=[    void updateConstraints (::Window) const;
    // q480: before a top-level window is mapped: its state, type, owner,
    // place and size hints written afresh (window managers drop them when a
    // window is withdrawn).
    void prepareToMap (::Window, Rectangle<int> physicalBounds, bool fullScreen) const;
    // q480: _NET_WM_STATE_ABOVE through the window manager, the window kept.
    void setAlwaysOnTop (::Window, bool shouldBeOnTop) const;]=]
[=[    void setWindowType           (::Window, int) const;]=]
[=[    void setWindowType           (::Window, int) const;
    void writeNetWmState         (::Window, int) const; // q480
    void writeNormalHints        (::Window, ComponentPeer&, Rectangle<int> physicalBounds, bool alsoWhenLimitsUnchanged) const; // q480]=]
    # ---- q480 window placement, size hints, always on top (end) ----
)

# Besides the paint's `notify` (above): JUCE 7.0.5 dispatches X events only
# when the X connection has something to read. Every Xlib call that waits for
# an answer (XSync, XGetInputFocus, XGetWindowProperty, ...) or looks for one
# kind of event reads everything the
# server has sent meanwhile into Xlib's own queue, and what it leaves there
# waits for the next event from the server: in a window where nothing else
# happens, a close request from the window manager (Alt+F4) or a key press
# could wait for good. JUCE makes its Xlib calls holding the display lock;
# whenever the lock is let go with events left in Xlib's queue (other than
# while the event loop empties it), an event to the message window, which the
# loop ignores, makes the connection readable and the loop dispatches them.
q480_patch_file(native/x11/juce_linux_XWindowSystem.cpp
[=[    void blitToWindow (::Window window, int dx, int dy, unsigned int dw, unsigned int dh, int sx, int sy)
    {
        XWindowSystemUtilities::ScopedXLock xLock;

       #if JUCE_USE_XSHM
        if (isUsingXShm())
            XWindowSystem::getInstance()->addPendingPaintForWindow (window);
       #endif]=]
[=[    void blitToWindow (::Window window, int dx, int dy, unsigned int dw, unsigned int dh, int sx, int sy, bool notify, bool viaShm)
    {
        XWindowSystemUtilities::ScopedXLock xLock;

       #if JUCE_USE_XSHM
        if (isUsingXShm() && viaShm && notify)
            XWindowSystem::getInstance()->addPendingPaintForWindow (window);
       #endif]=]
[=[        if (isUsingXShm())
            X11Symbols::getInstance()->xShmPutImage (display, (::Drawable) window, gc, xImage.get(), sx, sy, dx, dy, dw, dh, True);]=]
[=[        if (isUsingXShm() && viaShm)
            X11Symbols::getInstance()->xShmPutImage (display, (::Drawable) window, gc, xImage.get(), sx, sy, dx, dy, dw, dh, notify ? True : False);]=]
[=[void XWindowSystem::blitToWindow (::Window windowH, Image image, Rectangle<int> destinationRect, Rectangle<int> totalRect) const]=]
[=[void XWindowSystem::blitToWindow (::Window windowH, Image image, Rectangle<int> destinationRect, Rectangle<int> totalRect, bool notify, bool viaShm) const]=]
[=[                           destinationRect.getX() - totalRect.getX(), destinationRect.getY() - totalRect.getY());
}]=]
[=[                           destinationRect.getX() - totalRect.getX(), destinationRect.getY() - totalRect.getY(),
                           notify, viaShm);
}]=]
[=[XWindowSystemUtilities::ScopedXLock::~ScopedXLock()
{
    if (auto* xWindow = XWindowSystem::getInstanceWithoutCreating())
        if (auto* d = xWindow->getDisplay())
            X11Symbols::getInstance()->xUnlockDisplay (d);
}]=]
[=[extern ::Window juce_messageWindowHandle;
static thread_local bool dispatchingXEvents = false; // q480: this thread's event loop is emptying Xlib's queue

XWindowSystemUtilities::ScopedXLock::~ScopedXLock()
{
    if (auto* xWindow = XWindowSystem::getInstanceWithoutCreating())
        if (auto* d = xWindow->getDisplay())
        {
            // q480: wakes the event loop for events left in Xlib's queue.
            if (! dispatchingXEvents && juce_messageWindowHandle != 0
                && X11Symbols::getInstance()->xEventsQueued (d, QueuedAlready) > 0)
            {
                XEvent wake{};
                wake.xclient.type = ClientMessage;
                wake.xclient.window = juce_messageWindowHandle;
                wake.xclient.format = 32;
                X11Symbols::getInstance()->xSendEvent (d, juce_messageWindowHandle, False, NoEventMask, &wake);
                X11Symbols::getInstance()->xFlush (d);
            }

            X11Symbols::getInstance()->xUnlockDisplay (d);
        }
}]=]
[=[                                        [this] (int)
                                        {
                                            do
                                            {]=]
[=[                                        [this] (int)
                                        {
                                            const ScopedValueSetter<bool> dispatching (dispatchingXEvents, true); // q480

                                            do
                                            {]=]
    # ---- q480 window placement, size hints, always on top (begin) ----
    # WM_NORMAL_HINTS in one write with the place, static gravity, the client
    # area's limits and aspect; written again only when they change.
[=[        updateConstraints (windowH, *peer);

        XWindowSystemUtilities::ScopedXLock xLock;

        if (auto hints = makeXFreePtr (X11Symbols::getInstance()->xAllocSizeHints()))
        {
            hints->flags  = USSize | USPosition;
            hints->x      = newBounds.getX();
            hints->y      = newBounds.getY();
            hints->width  = newBounds.getWidth();
            hints->height = newBounds.getHeight();
            X11Symbols::getInstance()->xSetWMNormalHints (display, windowH, hints.get());
        }

        const auto nativeWindowBorder = [&]() -> BorderSize<int>
        {
            if (const auto& frameSize = peer->getFrameSizeIfPresent())
                return frameSize->multipliedBy (peer->getPlatformScaleFactor());

            return {};
        }();

        X11Symbols::getInstance()->xMoveResizeWindow (display, windowH,
                                                      newBounds.getX() - nativeWindowBorder.getLeft(),
                                                      newBounds.getY() - nativeWindowBorder.getTop(),
                                                      (unsigned int) newBounds.getWidth(),
                                                      (unsigned int) newBounds.getHeight());]=]
[=[        // q480: the size hints carry the position too (writeNormalHints), and
        // with static gravity the position asked for is the client area's,
        // as the component's bounds are: no frame is taken off. The frame
        // is not known before a window manager has framed the window, so
        // taking it off placed a window restored at start-up a frame's width
        // and height away from where it had been.
        XWindowSystemUtilities::ScopedXLock xLock;

        writeNormalHints (windowH, *peer, newBounds, true);

        X11Symbols::getInstance()->xMoveResizeWindow (display, windowH,
                                                      newBounds.getX(),
                                                      newBounds.getY(),
                                                      (unsigned int) newBounds.getWidth(),
                                                      (unsigned int) newBounds.getHeight());]=]
[=[void XWindowSystem::updateConstraints (::Window windowH, ComponentPeer& peer) const
{
    XWindowSystemUtilities::ScopedXLock xLock;

    if (auto hints = makeXFreePtr (X11Symbols::getInstance()->xAllocSizeHints()))
    {
        if ((peer.getStyleFlags() & ComponentPeer::windowIsResizable) == 0)
        {
            hints->min_width  = hints->max_width  = peer.getBounds().getWidth();
            hints->min_height = hints->max_height = peer.getBounds().getHeight();
            hints->flags = PMinSize | PMaxSize;
        }
        else if (auto* c = peer.getConstrainer())
        {
            const auto windowBorder = [&]() -> BorderSize<int>
            {
                if (const auto& frameSize = peer.getFrameSizeIfPresent())
                    return *frameSize;

                return {};
            }();

            const auto factor       = peer.getPlatformScaleFactor();
            const auto leftAndRight = windowBorder.getLeftAndRight();
            const auto topAndBottom = windowBorder.getTopAndBottom();
            hints->min_width  = jmax (1, (int) (factor * c->getMinimumWidth())  - leftAndRight);
            hints->max_width  = jmax (1, (int) (factor * c->getMaximumWidth())  - leftAndRight);
            hints->min_height = jmax (1, (int) (factor * c->getMinimumHeight()) - topAndBottom);
            hints->max_height = jmax (1, (int) (factor * c->getMaximumHeight()) - topAndBottom);
            hints->flags = PMinSize | PMaxSize;
        }

        X11Symbols::getInstance()->xSetWMNormalHints (display, windowH, hints.get());
    }
}]=]
[=[void XWindowSystem::updateConstraints (::Window windowH, ComponentPeer& peer) const
{
    // q480: called on every configure notification: the hints are written
    // only when their limits changed (a window manager may answer a hints
    // change with a configure notification of its own).
    XWindowSystemUtilities::ScopedXLock xLock;

    const auto physicalBounds = peer.getComponent().getParentComponent() == nullptr
                                    ? Desktop::getInstance().getDisplays().logicalToPhysical (peer.getBounds())
                                    : peer.getBounds() * peer.getPlatformScaleFactor();
    writeNormalHints (windowH, peer, physicalBounds, false);
}

// q480: the whole of WM_NORMAL_HINTS in one write, so that no part of it is
// lost to another: the place (USPosition and USSize, static gravity: the
// position is the client area's), and the client area's size limits and
// aspect ratio as the constrainer gives them. The constrainer is asked, not
// read: it is handed the outer rectangle (frame included, as
// ComponentBoundsConstrainer::setBoundsForComponent does) of a tiny and of a
// huge client area, and what it gives back, less the frame, is the smallest
// and the largest client area. A constrainer whose limits are the client
// area's and one whose limits include the frame both come out right. With a
// fixed aspect ratio, the largest client area gives the ratio (PAspect).
void XWindowSystem::writeNormalHints (::Window windowH, ComponentPeer& peer, Rectangle<int> physicalBounds,
                                      bool alsoWhenLimitsUnchanged) const
{
    // ICCCM's WM_SIZE_HINTS: 18 32-bit items in this order.
    enum { flagsItem, xItem, yItem, widthItem, heightItem, minWidthItem, minHeightItem, maxWidthItem, maxHeightItem,
           widthIncItem, heightIncItem, minAspectXItem, minAspectYItem, maxAspectXItem, maxAspectYItem,
           baseWidthItem, baseHeightItem, gravityItem, itemCount };
    long hints[itemCount] = {};

    hints[flagsItem]  = USPosition | USSize | PWinGravity;
    hints[xItem]      = physicalBounds.getX();
    hints[yItem]      = physicalBounds.getY();
    hints[widthItem]  = physicalBounds.getWidth();
    hints[heightItem] = physicalBounds.getHeight();
    hints[gravityItem] = StaticGravity;

    if ((peer.getStyleFlags() & ComponentPeer::windowIsResizable) == 0)
    {
        hints[minWidthItem]  = hints[maxWidthItem]  = physicalBounds.getWidth();
        hints[minHeightItem] = hints[maxHeightItem] = physicalBounds.getHeight();
        hints[flagsItem] |= PMinSize | PMaxSize;
    }
    else if (auto* c = peer.getConstrainer())
    {
        const auto frame = peer.getFrameSizeIfPresent() ? *peer.getFrameSizeIfPresent() : BorderSize<int>();
        const Rectangle<int> anywhere (-(1 << 29), -(1 << 29), 1 << 30, 1 << 30);
        const auto clientAreaFor = [&] (int side)
        {
            auto outer = frame.addedTo (Rectangle<int> (0, 0, side, side));
            const auto previous = outer;
            c->checkBounds (outer, previous, anywhere, false, false, true, true);
            return frame.subtractedFrom (outer);
        };
        const auto smallest = clientAreaFor (1);
        const auto largest  = clientAreaFor (1 << 24);
        const auto factor   = peer.getPlatformScaleFactor();

        hints[minWidthItem]  = jmax (1, (int) (factor * smallest.getWidth()));
        hints[minHeightItem] = jmax (1, (int) (factor * smallest.getHeight()));
        hints[maxWidthItem]  = jmax (1, (int) (factor * largest.getWidth()));
        hints[maxHeightItem] = jmax (1, (int) (factor * largest.getHeight()));
        hints[flagsItem] |= PMinSize | PMaxSize;

        // A pixel of rounding either way (at the largest size): window
        // managers compute the other side from the ratio and truncate, and
        // sizes the program sets itself (610 x 508 at 770:641) stay as set.
        if (c->getFixedAspectRatio() > 0.0)
        {
            hints[minAspectXItem] = hints[maxWidthItem];
            hints[minAspectYItem] = hints[maxHeightItem] + 1;
            hints[maxAspectXItem] = hints[maxWidthItem] + 1;
            hints[maxAspectYItem] = hints[maxHeightItem];
            hints[flagsItem] |= PAspect;
        }
    }

    if (! alsoWhenLimitsUnchanged)
    {
        XWindowSystemUtilities::GetXProperty prop (display, windowH, XA_WM_NORMAL_HINTS, 0, itemCount, false, XA_WM_SIZE_HINTS);

        if (prop.success && prop.actualFormat == 32 && prop.numItems == (unsigned long) itemCount)
        {
            long current[itemCount];
            memcpy (current, prop.data, sizeof (current));

            // The place is the window's own geometry; only a change of the
            // rest is worth a write.
            current[xItem] = hints[xItem];
            current[yItem] = hints[yItem];
            current[widthItem] = hints[widthItem];
            current[heightItem] = hints[heightItem];

            if (memcmp (current, hints, sizeof (hints)) == 0)
                return;
        }
    }

    xchangeProperty (windowH, XA_WM_NORMAL_HINTS, XA_WM_SIZE_HINTS, 32, hints, itemCount);
}]=]
    # The window's state, type, owner and place, written before every map;
    # always on top through the window manager.
[=[    if (atoms.windowState != None)
    {
        std::vector<Atom> netStateHints;

        addAtomIfExists ((styleFlags & ComponentPeer::windowAppearsOnTaskbar) == 0, "_NET_WM_STATE_SKIP_TASKBAR", display, netStateHints);
        addAtomIfExists (getPeerFor (windowH)->getComponent().isAlwaysOnTop(),      "_NET_WM_STATE_ABOVE",        display, netStateHints);

        auto numHints = (int) netStateHints.size();

        if (numHints > 0)
            xchangeProperty (windowH, atoms.windowState, XA_ATOM, 32, netStateHints.data(), numHints);
    }
}]=]
[=[    writeNetWmState (windowH, styleFlags);
}

// q480: the state a window is mapped with. Window managers remove
// _NET_WM_STATE when a window is withdrawn (EWMH), so it is written again
// before every map: a window that was above others is above again when it
// is shown next.
void XWindowSystem::writeNetWmState (::Window windowH, int styleFlags) const
{
    if (atoms.windowState != None)
    {
        std::vector<Atom> netStateHints;

        addAtomIfExists ((styleFlags & ComponentPeer::windowAppearsOnTaskbar) == 0, "_NET_WM_STATE_SKIP_TASKBAR", display, netStateHints);
        addAtomIfExists (getPeerFor (windowH)->getComponent().isAlwaysOnTop(),      "_NET_WM_STATE_ABOVE",        display, netStateHints);

        auto numHints = (int) netStateHints.size();

        if (numHints > 0)
            xchangeProperty (windowH, atoms.windowState, XA_ATOM, 32, netStateHints.data(), numHints);
        else
            X11Symbols::getInstance()->xDeleteProperty (display, windowH, atoms.windowState);
    }
}

// q480: run before a top-level window is mapped, while it is withdrawn (the
// window manager reads all of this at the map): its state, its type, the
// window it is transient for, and its place with the size hints.
void XWindowSystem::prepareToMap (::Window windowH, Rectangle<int> physicalBounds, bool fullScreen) const
{
    auto* peer = getPeerFor (windowH);

    if (peer == nullptr)
        return;

    XWindowSystemUtilities::ScopedXLock xLock;

    XWindowAttributes attributes {};

    if (X11Symbols::getInstance()->xGetWindowAttributes (display, windowH, &attributes) == 0
        || attributes.map_state != IsUnmapped || attributes.override_redirect)
        return;

    const auto styleFlags = peer->getStyleFlags();
    writeNetWmState (windowH, styleFlags);

    // A window that keeps a fixed aspect ratio cannot fill a tile. Tiling
    // window managers (sway for one) float a window that lists a utility
    // type anywhere in its types; the others take the first type they know,
    // normal, as before.
    if (atoms.windowType != None && (styleFlags & ComponentPeer::windowHasTitleBar) != 0
        && (styleFlags & ComponentPeer::windowIsResizable) != 0
        && peer->getConstrainer() != nullptr && peer->getConstrainer()->getFixedAspectRatio() > 0.0)
    {
        const Atom types[] { XWindowSystemUtilities::Atoms::getCreating (display, "_NET_WM_WINDOW_TYPE_NORMAL"),
                             XWindowSystemUtilities::Atoms::getCreating (display, "_NET_WM_WINDOW_TYPE_UTILITY") };
        xchangeProperty (windowH, atoms.windowType, XA_ATOM, 32, types, 2);
    }

    // A dialog or an alert belongs to the window it was opened over: it is
    // transient for the active window of this program (window managers keep
    // it above that window and out of the task bar; tiling ones float it).
    auto& component = peer->getComponent();

    if (dynamic_cast<DialogWindow*> (&component) != nullptr || dynamic_cast<AlertWindow*> (&component) != nullptr)
    {
        ::Window owner = 0;

        if (auto* active = TopLevelWindow::getActiveTopLevelWindow())
            if (active != &component)
                if (auto* activePeer = dynamic_cast<LinuxComponentPeer*> (active->getPeer()))
                    owner = activePeer->getWindowHandle();

        if (owner != 0)
            xchangeProperty (windowH, XA_WM_TRANSIENT_FOR, XA_WINDOW, 32, &owner, 1);
        else
            X11Symbols::getInstance()->xDeleteProperty (display, windowH, XA_WM_TRANSIENT_FOR);
    }

    // Placed where the component is: window managers place a mapped window
    // themselves unless it says where it wants to be.
    if (! fullScreen)
    {
        writeNormalHints (windowH, *peer, physicalBounds, true);
        X11Symbols::getInstance()->xMoveResizeWindow (display, windowH, physicalBounds.getX(), physicalBounds.getY(),
                                                      (unsigned int) jmax (1, physicalBounds.getWidth()),
                                                      (unsigned int) jmax (1, physicalBounds.getHeight()));
    }
}

// q480: always on top changed in place, through the window manager, rather
// than by creating the window anew (a new window id, placed anew, its frame
// shifting it). A withdrawn window carries it into its next map.
void XWindowSystem::setAlwaysOnTop (::Window windowH, bool shouldBeOnTop) const
{
    auto* peer = getPeerFor (windowH);

    if (peer == nullptr)
        return;

    XWindowSystemUtilities::ScopedXLock xLock;

    XWindowAttributes attributes {};

    if (X11Symbols::getInstance()->xGetWindowAttributes (display, windowH, &attributes) == 0)
        return;

    if (attributes.map_state == IsUnmapped)
    {
        writeNetWmState (windowH, peer->getStyleFlags());
        return;
    }

    const auto above = XWindowSystemUtilities::Atoms::getCreating (display, "_NET_WM_STATE_ABOVE");

    XEvent ev {};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = windowH;
    ev.xclient.format = 32;
    ev.xclient.message_type = atoms.windowState;
    ev.xclient.data.l[0] = shouldBeOnTop ? 1 : 0; // _NET_WM_STATE_ADD or _REMOVE
    ev.xclient.data.l[1] = (long) above;
    ev.xclient.data.l[2] = 0;
    ev.xclient.data.l[3] = 1; // from an application

    X11Symbols::getInstance()->xSendEvent (display, X11Symbols::getInstance()->xRootWindow (display, X11Symbols::getInstance()->xDefaultScreen (display)),
                                           False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
}]=]
    # ---- q480 window placement, size hints, always on top (end) ----
)

# Accessibility on Linux. JUCE 7.0.5 has native accessibility for macOS,
# Windows, iOS and Android only: on Linux its native hooks are empty stubs and
# no screen reader sees the programs. The patched juce_gui_basics.cpp forwards
# those hooks (every handler's internal events, its notifyAccessibilityEvent
# calls and announcements) to the AT-SPI2 bridge of the platform layer
# (platform/AccessibilityHooks.h, platform/Accessibility_linux.cpp) while one
# runs. A handler's destruction is among the events, so the bridge's objects
# live exactly as long as their handlers; nothing polls.
set(q480_module_dir "${q480_gui_basics_dir}")
q480_patch_file(juce_gui_basics.cpp
[=[namespace juce
{
   #if ! JUCE_NATIVE_ACCESSIBILITY_INCLUDED
    class AccessibilityHandler::AccessibilityNativeImpl { public: AccessibilityNativeImpl (AccessibilityHandler&) {} };]=]
"#include \"${PROJECT_SOURCE_DIR}/platform/AccessibilityHooks.h\"
q480::platform::a11y_hooks::Hooks* q480::platform::a11y_hooks::installed = nullptr;

namespace juce
{
   #if JUCE_LINUX || JUCE_BSD
    // q480: handed to the desktop bridge, when one runs (message thread).
    class AccessibilityHandler::AccessibilityNativeImpl { public: AccessibilityNativeImpl (AccessibilityHandler&) {} };
    static void q480AccessibilityEvent (const AccessibilityHandler& handler, q480::platform::a11y_hooks::Event event)
    {
        if (auto* hooks = q480::platform::a11y_hooks::installed)
            hooks->event (handler, event);
    }
    void AccessibilityHandler::notifyAccessibilityEvent (AccessibilityEvent event) const
    {
        using E = q480::platform::a11y_hooks::Event;
        switch (event)
        {
            case AccessibilityEvent::valueChanged:           q480AccessibilityEvent (*this, E::valueChanged); break;
            case AccessibilityEvent::titleChanged:           q480AccessibilityEvent (*this, E::titleChanged); break;
            case AccessibilityEvent::structureChanged:       q480AccessibilityEvent (*this, E::structureChanged); break;
            case AccessibilityEvent::textSelectionChanged:   q480AccessibilityEvent (*this, E::textSelectionChanged); break;
            case AccessibilityEvent::textChanged:            q480AccessibilityEvent (*this, E::textChanged); break;
            case AccessibilityEvent::rowSelectionChanged:    q480AccessibilityEvent (*this, E::rowSelectionChanged); break;
        }
    }
    void AccessibilityHandler::postAnnouncement (const String& text, AnnouncementPriority)
    {
        if (auto* hooks = q480::platform::a11y_hooks::installed)
            hooks->announcement (text);
    }
    AccessibilityNativeHandle* AccessibilityHandler::getNativeImplementation() const { return nullptr; }
    void notifyAccessibilityEventInternal (const AccessibilityHandler& handler, InternalAccessibilityEvent event)
    {
        using E = q480::platform::a11y_hooks::Event;
        switch (event)
        {
            case InternalAccessibilityEvent::elementCreated:          q480AccessibilityEvent (handler, E::created); break;
            case InternalAccessibilityEvent::elementDestroyed:        q480AccessibilityEvent (handler, E::destroyed); break;
            case InternalAccessibilityEvent::elementMovedOrResized:   q480AccessibilityEvent (handler, E::movedOrResized); break;
            case InternalAccessibilityEvent::focusChanged:            q480AccessibilityEvent (handler, E::focusChanged); break;
            case InternalAccessibilityEvent::windowOpened:            q480AccessibilityEvent (handler, E::windowOpened); break;
            case InternalAccessibilityEvent::windowClosed:            q480AccessibilityEvent (handler, E::windowClosed); break;
        }
    }
    std::unique_ptr<AccessibilityHandler::AccessibilityNativeImpl> AccessibilityHandler::createNativeImpl (AccessibilityHandler&)
    {
        return nullptr;
    }
   #elif ! JUCE_NATIVE_ACCESSIBILITY_INCLUDED
    class AccessibilityHandler::AccessibilityNativeImpl { public: AccessibilityNativeImpl (AccessibilityHandler&) {} };"
)

# An alert window's message is drawn, not a child component: the framework's
# handler of the window has no text at all, and a screen reader would read a
# message box as its title and buttons only. The message becomes the window's
# description.
q480_patch_file(windows/juce_AlertWindow.cpp
[=[    return std::make_unique<AccessibilityHandler> (*this, AccessibilityRole::dialogWindow);]=]
[=[    // q480: read with its message.
    struct MessageHandler  : public AccessibilityHandler
    {
        MessageHandler (AlertWindow& w, std::function<String()> m)
            : AccessibilityHandler (w, AccessibilityRole::dialogWindow), message (std::move (m)) {}

        String getDescription() const override  { return message(); }

        std::function<String()> message;
    };

    return std::make_unique<MessageHandler> (*this, [this] { return text; });]=]
)

# Every TextEditor registers a global mouse listener for its whole life, for
# its text input alone, and while any global listener exists the Desktop polls
# the pointer every 100 ms (a timer tick and an X round trip each): the cost of
# a window that shows a read-only text box and waits. A read-only editor takes
# no text input, so it lets go of its listener (and takes it again when made
# editable). Only the .cpp changes: the class layout users see stays the same.
# (The listener's base class is private; a C-style cast reaches it.)
q480_patch_file(widgets/juce_TextEditor.cpp
[=[        readOnly = shouldBeReadOnly;
        enablementChanged();]=]
[=[        readOnly = shouldBeReadOnly;

        // q480: see gui_basics_patch.cmake; the listener's destructor removes it again.
        auto* listener = (MouseListener*) &globalMouseListener;
        if (readOnly)
            Desktop::getInstance().removeGlobalMouseListener (listener);
        else
            Desktop::getInstance().addGlobalMouseListener (listener);

        enablementChanged();]=]
)

# ---- q480 window placement (begin) ----
# The X11 peer places the client area itself (static gravity, see above): a
# window state restored before the window manager has framed the window needs
# no frame taken off its position.
q480_patch_file(windows/juce_ResizableWindow.cpp
[=[            newPos.setX (newPos.getX() - frame.getLeft());
            newPos.setY (newPos.getY() - frame.getTop());

            setBounds (newPos);]=]
[=[            // q480: the peer places the client area where it is asked to
            // (static gravity): nothing to take off for the frame.
            ignoreUnused (frame);]=]
)
# ---- q480 window placement (end) ----

# ---- q480 message box icon (begin) ----
# The alert box's icon was drawn half outside the box, from its top-left
# corner, and so was cut off by the box's edge: it is drawn whole, inside the
# column the box keeps free for it on the left of the message.
q480_patch_file(lookandfeel/juce_LookAndFeel_V4.cpp
[=[    Rectangle<int> iconRect (iconSize / -10, iconSize / -10,
                             iconSize, iconSize);]=]
[=[    // q480: inside the box, in the left column beside the message.
    iconSize = jmax (0, jmin (iconWidth - 16, bounds.getHeight() - 24));
    Rectangle<int> iconRect (bounds.getX() + 8, bounds.getY() + 12,
                             iconSize, iconSize);]=]
)
# ---- q480 message box icon (end) ----

# JUCE 7.0.5 keeps track of the active top-level window by polling: after
# any focus change its manager checks again after 10 ms, doubling the wait up
# to 1731 ms, and then checks every 1731 ms for as long as a window exists,
# shown or hidden: a wake-up of the timer thread and the message thread every
# 1.7 s of a program that waits in the background. On X every change of the
# active application arrives as a focus event of one of the program's
# windows, and every change of focus inside it reaches the manager through
# the windows' focusOfChildComponentChanged. The patched manager checks after
# each of those as before, backing off the same way, and stops once the wait
# has reached 1731 ms; a window's focus gain or loss from the window system
# starts its checks again (the loss also when nothing inside had the
# keyboard focus, which told the manager nothing before).
q480_patch_file(windows/juce_TopLevelWindow.cpp
[=[        startTimer (jmin (1731, getTimerInterval() * 2));]=]
[=[        // q480: the back-off ends in silence instead of a 1.7 s poll.
        if (getTimerInterval() >= 1731)
            stopTimer();
        else
            startTimer (jmin (1731, getTimerInterval() * 2));]=]
)
q480_patch_file(windows/juce_ComponentPeer.cpp
[=[void ComponentPeer::handleFocusGain()
{]=]
[=[void juce_checkCurrentlyFocusedTopLevelWindow();

void ComponentPeer::handleFocusGain()
{
    juce_checkCurrentlyFocusedTopLevelWindow(); // q480]=]
[=[void ComponentPeer::handleFocusLoss()
{]=]
[=[void ComponentPeer::handleFocusLoss()
{
    juce_checkCurrentlyFocusedTopLevelWindow(); // q480]=]
)

set_target_properties(juce_gui_basics PROPERTIES INTERFACE_SOURCES "${q480_patched_dir}/juce_gui_basics.cpp")
