# SPDX-License-Identifier: GPL-3.0-or-later
# JUCE 7.0.5's timer thread wakes at least every 100 ms for as long as it runs,
# whether or not a timer is due: ten wake-ups a second of a program that waits
# in the background. The patched copy of juce_events built here waits until
# the first timer is due, at most a second (the thread's rounds also keep
# Time::getApproximateMillisecondCounter current, which JUCE reads for
# cache and gesture timings that tolerate a second).
#
# A longer wait needs a fix that came with it: the thread charges every timer
# the time since its own last round, so a timer started in between was charged
# time from before it started and fired early, by up to that wait (a 10 ms
# timer started 90 ms into a 100 ms wait fired at once). A timer started or
# restarted now gets that time added, so that it runs its full interval.
#
# The Linux event loop's round is reentrant. JUCE 7.0.5 keeps the callbacks
# of a round in one member vector, cleared and refilled at every round, and
# calls them by iterating it. A callback that runs a modal loop (the panel's
# firmware dialog and its wait for the loader, both started from a timer
# message) runs rounds of its own meanwhile: they clear and refill that
# vector, and when one of them needs more room than it had the storage moves.
# The modal loop ended, the outer round went on through freed storage and
# called a destroyed function (the panel crashed right after an update, when
# many descriptors had been ready at once). Each round now calls the
# callbacks it collected itself; the vector's storage is still reused.
#
# Uses q480_patch_file from gui_basics_patch.cmake (included first).
get_target_property(q480_events_cpp juce_events INTERFACE_SOURCES)
get_filename_component(q480_module_dir "${q480_events_cpp}" DIRECTORY)
set(q480_patched_dir "${CMAKE_BINARY_DIR}/juce-patched/juce_events")
file(COPY "${q480_module_dir}/" DESTINATION "${q480_patched_dir}"
    PATTERN "juce_Timer.cpp" EXCLUDE
    PATTERN "juce_linux_Messaging.cpp" EXCLUDE)

q480_patch_file(native/juce_linux_Messaging.cpp
[=[    bool dispatchPendingEvents()
    {
        callbackStorage.clear();
        getFunctionsToCallThisTime (callbackStorage);

        // CriticalSection should be available during the callback
        for (auto& fn : callbackStorage)
            (*fn)();

        return ! callbackStorage.empty();
    }]=]
[=[    bool dispatchPendingEvents()
    {
        // q480: this round's own list. A callback may run a modal loop, whose
        // rounds come here again: they take the member (empty) for theirs and
        // leave this one alone. The storage goes back for the next round.
        auto functions = std::exchange (callbackStorage, {});
        functions.clear();
        getFunctionsToCallThisTime (functions);

        // CriticalSection should be available during the callback
        for (auto& fn : functions)
            (*fn)();

        const auto called = ! functions.empty();
        functions.clear();
        if (functions.capacity() > callbackStorage.capacity())
            callbackStorage = std::move (functions);
        return called;
    }]=]
)

q480_patch_file(timers/juce_Timer.cpp
[=[        auto lastTime = Time::getMillisecondCounter();
        ReferenceCountedObjectPtr<CallTimersMessage> messageToSend (new CallTimersMessage());

        while (! threadShouldExit())
        {
            auto now = Time::getMillisecondCounter();
            auto elapsed = (int) (now >= lastTime ? (now - lastTime)
                                                  : (std::numeric_limits<uint32>::max() - (lastTime - now)));
            lastTime = now;

            auto timeUntilFirstTimer = getTimeUntilFirstTimer (elapsed);]=]
[=[        ReferenceCountedObjectPtr<CallTimersMessage> messageToSend (new CallTimersMessage());

        while (! threadShouldExit())
        {
            auto timeUntilFirstTimer = getTimeUntilFirstTimer(); // q480]=]
[=[            wait (jlimit (1, 100, timeUntilFirstTimer));]=]
[=[            wait (jlimit (1, 1000, timeUntilFirstTimer)); // q480: was 100]=]
[=[        timers.push_back ({ t, t->timerPeriodMs });]=]
[=[        timers.push_back ({ t, t->timerPeriodMs + millisecondsSinceLastRound() }); // q480]=]
[=[        auto newCountdown = t->timerPeriodMs;]=]
[=[        auto newCountdown = t->timerPeriodMs + millisecondsSinceLastRound(); // q480]=]
[=[    int getTimeUntilFirstTimer (int numMillisecsElapsed)
    {
        const LockType::ScopedLockType sl (lock);
]=]
[=[    // q480: the time since the thread last charged the timers; `lock` held.
    int millisecondsSinceLastRound() const noexcept
    {
        return (int) (Time::getMillisecondCounter() - lastTime);
    }

    // q480: charges every timer the time since the last round, under the
    // lock, so that a timer added meanwhile is charged only from its start.
    int getTimeUntilFirstTimer()
    {
        const LockType::ScopedLockType sl (lock);

        const auto now = Time::getMillisecondCounter();
        const auto numMillisecsElapsed = (int) (now - lastTime);
        lastTime = now;
]=]
[=[    std::vector<TimerCountdown> timers;
]=]
[=[    std::vector<TimerCountdown> timers;
    uint32 lastTime = Time::getMillisecondCounter(); // q480: of the last round; `lock`
]=]
)

set_target_properties(juce_events PROPERTIES INTERFACE_SOURCES "${q480_patched_dir}/juce_events.cpp")
