// SPDX-License-Identifier: GPL-3.0-or-later
// The loader's update flow: the state machine that takes the user from
// connecting the device through the reset into DFU mode and the download to
// checking the new version. It knows its window only through DfuUpdateView, so
// it runs (and is tested) without a component.
//
// From the request into DFU mode until the device is back (or the attempt has
// failed) the flow holds a sleep inhibitor lock, so that the system neither
// sleeps nor shuts down while the device has no firmware to run; without one
// (no system bus) the update goes on, with a line on standard error. The
// carried image is checked before the device is asked into DFU mode.
//
// Threads: message thread only. The search worker (pollingSearchTask) runs
// beside it and is reached through notify, start, stop and its shared fields;
// the download runs on its own thread inside DfuUpdateView::runDownload.
#pragma once

#include "platform/MessageClock.h"
#include "platform/SleepInhibitor.h"

#include <juce_events/juce_events.h>

#include <cstdint>
#include <memory>

// The update state and the text the window shows. Message thread only.
struct kpx_dfu_STATE
{
    int32_t state;
    int32_t recoveryStep;
    int32_t devicePresent;
    int32_t inDfuMode;
    juce::String message;
};
extern kpx_dfu_STATE current_device_dfu_state;

// "Firmware: v<major>.<minor> found."
juce::String kpx_version_text(int major, int minor);

// What the flow needs from the window.
class DfuUpdateView
{
public:
    virtual ~DfuUpdateView() = default;
    // Shows `text` in the text box; called after every tick but the final one.
    virtual void showMessage(const juce::String& text) = 0;
    virtual void setUpdateButtonEnabled(bool enabled) = 0;
    // Sends the carried image to the device (already in DFU mode, search
    // worker stopped) while showing its progress, and returns the download's
    // result code (dfuengine.h), or kDfuResultUnfinished when it did not end
    // by itself.
    virtual int runDownload() = 0;
    // The update was verified and its message shown for four seconds.
    virtual void updateFinished() = 0;
    // What is wrong with the firmware image the loader carries (see
    // kpx_check_firmware_image); empty when it may be sent.
    virtual juce::String carriedImageProblem() = 0;
};

// The two timers are message-thread clocks (platform/MessageClock), not JUCE
// timers: a juce::Timer wakes JUCE's timer thread, which then wakes the message
// thread and waits for its answer, several wake-ups a tick of a window that
// mostly waits. Their ids, periods and callback are those of a multi-timer.
class DfuUpdateFlow
{
public:
    enum
    {
        StateTimer = 10,    // steps `state`
        RecoveryTimer = 11, // walks the user through unplug and replug after a failed download
    };
    enum
    {
        WaitForDevice = 0,
        DeviceFound = 1,
        UpdateRequested = 2,
        EnterDfuMode = 3,
        ReadyToUpgrade = 4,
        Downloading = 5,
        Downloaded = 6,
        Verifying = 7,
        Finished = 8,
    };
    enum
    {
        RecoveryNone = 0,
        WaitForUnplug = 1,
        WaitForReplug = 2,
    };
    static constexpr int tickMs = 500;
    static constexpr int finishedDelayMs = 4000;
    // After a download, how long the device may still be seen in DFU mode
    // before the attempt counts as failed: it is told to restart at once and
    // needs about a second; one that is still (or again) in DFU mode after
    // this rejected the image or booted into DFU mode.
    static constexpr int leaveDfuModeLimitMs = 10000;

    // Classifies the device once and starts the state timer. `view` must
    // outlive the flow.
    explicit DfuUpdateFlow(DfuUpdateView& view);
    // Stops the search worker (waits up to 1,000 ms for it).
    ~DfuUpdateFlow();

    // The user clicked the update button.
    void updateRequested();

    // The bound on the wait for the device to leave DFU mode after a
    // download (leaveDfuModeLimitMs unless a test shortens it).
    int leaveDfuModeLimit = leaveDfuModeLimitMs;

    // 1 device present, 0 not present, -1 the search worker had stopped with
    // an error (it is started again).
    int checkForDevice();
    // 1 an update is needed, 0 the device runs the expected version, -1 as above.
    int checkIfNeedUpdate(int& major, int& minor);

    void timerCallback(int timerId);
    bool isTimerRunning(int timerId) const;

private:
    int classify(bool writeFailure, int* major, int* minor);
    // Whether a look at the device may rely on the search's own watch of the
    // bus instead of notifying it.
    bool waitingQuietly() const;
    void wakeSearch();
    void requestResetIntoDfu();

    // One tick of StateTimer, one method per state.
    void stateStep();
    void waitForDevice();
    void deviceFound();
    void enterDfuMode();
    void readyToUpgrade();
    void download();
    void downloaded();
    void verify();
    void finish();
    // One tick of RecoveryTimer.
    void recoveryStep();
    // Ends a failed attempt: the error text, then unplug and replug through RecoveryTimer.
    void failAttempt();

    static void pause(int milliseconds);

    void startTimer(int timerId, int periodMs);
    void stopTimer(int timerId);
    q480::platform::MessageClock* clock(int timerId) const;

    // The sleep inhibitor lock of the running attempt.
    void keepSystemAwake();
    void letSystemSleep();

    DfuUpdateView& view;
    // Verifying: when the download ended, and whether the device has been
    // seen off the bus since (a device that then shows up in DFU mode has
    // come back in it).
    juce::uint32 downloadEndedAt = 0;
    bool goneSinceDownload = false;
    std::unique_ptr<q480::platform::SleepInhibitor> sleepLock = q480::platform::createSleepInhibitor();
    const std::unique_ptr<q480::platform::MessageClock> stateClock =
        q480::platform::createMessageClock([this] { timerCallback(StateTimer); });
    const std::unique_ptr<q480::platform::MessageClock> recoveryClock =
        q480::platform::createMessageClock([this] { timerCallback(RecoveryTimer); });
};
