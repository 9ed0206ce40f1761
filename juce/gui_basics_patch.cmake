# JUCE 7.0.5's Linux window peers run a "vertical blank" timer at the display's
# refresh rate (100 Hz where the display reports none, as under Xvfb) for as
# long as they exist, shown or hidden, even when nothing is to be painted: each
# tick wakes the timer thread and the message thread. For a program that waits
# in the background with a hidden window and a tray icon, that was most of its
# wake-ups. The patched copy of juce_gui_basics built here runs that timer only
# while a peer has something to paint (or a vertical-blank listener) and lets
# go of a hidden peer's back buffer. A peer painted at once
# (performAnyPendingRepaintsNow) leaves nothing for the timer, and a paint
# the X server has not finished keeps no timer running.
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
    PATTERN "juce_VBlankAttachement.cpp" EXCLUDE)

function(q480_patch_file relative)
    set(path "${q480_patched_dir}/${relative}")
    file(READ "${q480_gui_basics_dir}/${relative}" text)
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
[=[    LinuxVBlankManager vBlankManager { [this]() { onVBlank(); } };]=]
[=[    LinuxVBlankManager vBlankManager { [this]() { onVBlank(); } };
    int vBlankFrequencyHz = 100; // q480]=]
)

q480_patch_file(windows/juce_VBlankAttachement.cpp
[=[            peer->addVBlankListener (this);]=]
[=[            peer->addVBlankListener (this);
            peer->repaint ({}); // q480: wakes a peer whose vertical-blank timer idles]=]
)

# JUCE 7.0.5 dispatches X events only when the X connection has something to
# read. Every Xlib call that waits for an answer (XSync, XGetInputFocus,
# XGetWindowProperty, ...) or looks for one kind of event reads everything the
# server has sent meanwhile into Xlib's own queue, and what it leaves there
# waits for the next event from the server: in a window where nothing else
# happens, a close request from the window manager (Alt+F4) or a key press
# could wait for good. JUCE makes its Xlib calls holding the display lock;
# whenever the lock is let go with events left in Xlib's queue (other than
# while the event loop empties it), an event to the message window, which the
# loop ignores, makes the connection readable and the loop dispatches them.
q480_patch_file(native/x11/juce_linux_XWindowSystem.cpp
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

set_target_properties(juce_gui_basics PROPERTIES INTERFACE_SOURCES "${q480_patched_dir}/juce_gui_basics.cpp")
