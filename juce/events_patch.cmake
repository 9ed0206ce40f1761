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
# Uses q480_patch_file from gui_basics_patch.cmake (included first).
get_target_property(q480_events_cpp juce_events INTERFACE_SOURCES)
get_filename_component(q480_module_dir "${q480_events_cpp}" DIRECTORY)
set(q480_patched_dir "${CMAKE_BINARY_DIR}/juce-patched/juce_events")
file(COPY "${q480_module_dir}/" DESTINATION "${q480_patched_dir}"
    PATTERN "juce_Timer.cpp" EXCLUDE)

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
