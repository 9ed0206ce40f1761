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
)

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
