// SPDX-License-Identifier: GPL-3.0-or-later
#include "DfuUpdateFlow.h"

#include "ExpectedFirmware.h"
#include "dfuengine.h"

#include <cstdio>
#include <string>

kpx_dfu_STATE current_device_dfu_state {};

juce::String kpx_version_text(int major, int minor)
{
    return "Firmware: v" + juce::String(major) + "." + juce::String(minor) + " found.";
}

namespace
{
const char* const kSendingText = "Will send firmware to device ...\r\nDo not unplug device during update!";
const char* const kBrokenImageText = "The firmware image of this loader is damaged.\r\nPlease reinstall the Q480 software.";
} // namespace

DfuUpdateFlow::DfuUpdateFlow(DfuUpdateView& v) : view(v)
{
    view.setUpdateButtonEnabled(false);
    classify(false, nullptr, nullptr);
    startTimer(StateTimer, tickMs);
}

DfuUpdateFlow::~DfuUpdateFlow()
{
    stopTimer(StateTimer);
    stopTimer(RecoveryTimer);
    if (pollingSearchTask.isThreadRunning())
    {
        pollingSearchTask.signalThreadShouldExit();
        pollingSearchTask.waitForThreadToExit(1000);
    }
}

// A broken image never starts an update: the device would be left in DFU
// mode with nothing to run.
void DfuUpdateFlow::updateRequested()
{
    view.setUpdateButtonEnabled(false);
    if (const auto problem = view.carriedImageProblem(); problem.isNotEmpty())
    {
        current_device_dfu_state.message = kBrokenImageText;
        kpx_log("The carried firmware image %s", problem.toRawUTF8());
        return;
    }
    current_device_dfu_state.state = UpdateRequested;
    current_device_dfu_state.message = "Start update.....";
}

void DfuUpdateFlow::keepSystemAwake()
{
    std::string whyNot;
    if (!sleepLock->held() && !sleepLock->acquire("Q480-DFU-loader", "Q480 firmware update in progress", whyNot))
        std::fprintf(stderr, "Q480-DFU-loader: the system may sleep or shut down during the update: %s\n", whyNot.c_str());
}

void DfuUpdateFlow::letSystemSleep()
{
    sleepLock->release();
}

// Reads the last scan (see checkForDevice). major/minor, when given, receive
// the scanned version (checkIfNeedUpdate).
int DfuUpdateFlow::classify(bool writeFailure, int* major, int* minor)
{
    auto& s = current_device_dfu_state;
    pollingSearchTask.command = MySearchTask::CommandNone;
    if (pollingSearchTask.isThreadRunning())
    {
        if (!waitingQuietly())
            pollingSearchTask.notify();
        s.devicePresent = 0;
        s.inDfuMode = 0;
        const kpx_dfu_usb_device rec = pollingSearchTask.device.load();
        const kpx_device_class c = kpx_classify_device(rec);
        s.devicePresent = c.present ? 1 : 0;
        s.inDfuMode = c.inDfuMode ? 1 : 0;
        if (major != nullptr)
        {
            *major = rec.versionMajor;
            *minor = rec.versionMinor;
            return q480::firmware::runsExpectedFirmware(*major, *minor) ? 0 : 1;
        }
        return c.present ? 1 : 0;
    }
    const int last = pollingSearchTask.lastResult;
    pollingSearchTask.startThread();
    if (last < 0)
    {
        if (writeFailure)
            kpx_log("UPss...");
        return -1;
    }
    s.devicePresent = 0;
    s.inDfuMode = 0;
    if (major != nullptr)
    {
        *major = 0;
        *minor = 0;
        return 1;
    }
    return 0;
}

// While the window waits for a device or for the click (which may last
// hours) and the search watches the bus, the search scans when the bus
// changes: its record is current, and a notify on every tick would only make
// it list the bus again. During an update and its recovery (seconds, with the
// user watching) every tick asks for a scan, as without the watch.
bool DfuUpdateFlow::waitingQuietly() const
{
    const auto state = current_device_dfu_state.state;
    return pollingSearchTask.watchesBus() && (state == WaitForDevice || state == DeviceFound)
           && !recoveryClock->isRunning();
}

int DfuUpdateFlow::checkForDevice()
{
    return classify(true, nullptr, nullptr);
}

int DfuUpdateFlow::checkIfNeedUpdate(int& major, int& minor)
{
    return classify(true, &major, &minor);
}

void DfuUpdateFlow::wakeSearch()
{
    if (pollingSearchTask.isThreadRunning())
    {
        pollingSearchTask.notify();
        return;
    }
    const int last = pollingSearchTask.lastResult;
    pollingSearchTask.startThread();
    if (last < 0)
        kpx_log("UPss...");
}

// Renewed on every tick of EnterDfuMode: each checkForDevice clears the command.
void DfuUpdateFlow::requestResetIntoDfu()
{
    pollingSearchTask.command = MySearchTask::CommandNone;
    wakeSearch();
    pollingSearchTask.command = MySearchTask::CommandResetIntoDfu;
    wakeSearch();
}

// Blocks the message thread: the ticks around the download wait for the bus.
void DfuUpdateFlow::pause(int milliseconds)
{
    const auto start = juce::Time::getMillisecondCounter();
    while (juce::Time::getMillisecondCounter() - start < juce::uint32(milliseconds))
        juce::Thread::sleep(1);
}

q480::platform::MessageClock* DfuUpdateFlow::clock(int timerId) const
{
    return timerId == StateTimer ? stateClock.get() : timerId == RecoveryTimer ? recoveryClock.get()
                                                                               : nullptr;
}

void DfuUpdateFlow::startTimer(int timerId, int periodMs)
{
    if (auto* c = clock(timerId))
        c->start(periodMs);
}

void DfuUpdateFlow::stopTimer(int timerId)
{
    if (auto* c = clock(timerId))
        c->stop();
}

bool DfuUpdateFlow::isTimerRunning(int timerId) const
{
    const auto* c = clock(timerId);
    return c != nullptr && c->isRunning();
}

void DfuUpdateFlow::timerCallback(int timerId)
{
    // The tick of the finished state ends the program; the text box keeps its last text.
    const bool finishing = timerId == StateTimer && current_device_dfu_state.state == Finished;
    if (timerId == StateTimer)
        stateStep();
    else if (timerId == RecoveryTimer)
        recoveryStep();
    else
        return;
    if (!finishing)
        view.showMessage(current_device_dfu_state.message);
}

void DfuUpdateFlow::stateStep()
{
    switch (current_device_dfu_state.state)
    {
        case WaitForDevice: waitForDevice(); break;
        case DeviceFound: deviceFound(); break;
        case UpdateRequested: current_device_dfu_state.state = EnterDfuMode; break;
        case EnterDfuMode: enterDfuMode(); break;
        case ReadyToUpgrade: readyToUpgrade(); break;
        case Downloading: download(); break;
        case Downloaded: downloaded(); break;
        case Verifying: verify(); break;
        case Finished: finish(); break;
        default: break;
    }
}

void DfuUpdateFlow::waitForDevice()
{
    auto& s = current_device_dfu_state;
    const int r = checkForDevice();
    if (r == 0)
        s.message = "Connect Q480 device...";
    else if (r == 1)
        s.state = DeviceFound;
}

void DfuUpdateFlow::deviceFound()
{
    auto& s = current_device_dfu_state;
    if (checkForDevice() != 1)
    {
        s.state = WaitForDevice;
        return;
    }
    int major = 0, minor = 0;
    const int r = checkIfNeedUpdate(major, minor);
    s.message = kpx_version_text(major, minor) + "\r\n" + (r != 0 ? "Please upgrade firmware..." : "Device is up to date...");
    if (r != 0 && view.carriedImageProblem().isNotEmpty())
    {
        s.message = kpx_version_text(major, minor) + "\r\n" + kBrokenImageText;
        view.setUpdateButtonEnabled(false);
        return;
    }
    view.setUpdateButtonEnabled(r != 0);
}

// Asks for the reset on every tick until the device shows up in DFU mode.
void DfuUpdateFlow::enterDfuMode()
{
    auto& s = current_device_dfu_state;
    stopTimer(StateTimer);
    keepSystemAwake(); // before the first request into DFU mode
    const int r = checkForDevice();
    if (r != -1)
    {
        if (s.devicePresent == 1 && s.inDfuMode == 1)
        {
            s.message = "Ready to upgrade firware...";
            s.state = ReadyToUpgrade;
        }
        else
        {
            requestResetIntoDfu();
            s.message = "Wait to enter DFU mode";
        }
    }
    startTimer(StateTimer, tickMs);
}

void DfuUpdateFlow::readyToUpgrade()
{
    current_device_dfu_state.message = kSendingText;
    current_device_dfu_state.state = Downloading;
}

// Runs the download (modal, inside the tick) once the search worker no longer
// uses the device handle; a failure leads to the recovery timer.
void DfuUpdateFlow::download()
{
    auto& s = current_device_dfu_state;
    stopTimer(StateTimer);
    s.message = kSendingText;
    kpx_stop_search_worker(pollingSearchTask);

    const int outcome = view.runDownload();
    kpx_log("Tasked finshed with %d", outcome);

    if (outcome != 0)
    {
        failAttempt();
        return;
    }
    s.message = juce::String("Update complete...") + "\r\n" + "Please wait...";
    s.state = Downloaded;
    downloadEndedAt = juce::Time::getMillisecondCounter();
    goneSinceDownload = false;
    startTimer(StateTimer, tickMs);
}

void DfuUpdateFlow::failAttempt()
{
    auto& s = current_device_dfu_state;
    letSystemSleep(); // the attempt has ended
    s.message = "An error occured please try again\nPlease unplug device ....";
    s.state = WaitForDevice;
    s.recoveryStep = WaitForUnplug;
    checkForDevice(); // starts the search worker again
    pause(100);
    checkForDevice();
    stopTimer(StateTimer);
    startTimer(RecoveryTimer, tickMs);
}

void DfuUpdateFlow::downloaded()
{
    auto& s = current_device_dfu_state;
    stopTimer(StateTimer);
    s.message = juce::String("Drivers are enabled and ready...") + "\r\n" + "Please unplug device...!";
    s.state = Verifying;
    s.recoveryStep = RecoveryNone;
    checkForDevice();
    pause(200);
    checkForDevice();
    startTimer(StateTimer, tickMs);
}

// Waits for the device to come back and compares its version. A scan that
// still shows the device in DFU mode (it has not left it yet after the
// download) is not the device coming back: its version there says nothing
// about the firmware it will boot. That wait is bounded: a device seen in DFU
// mode after it was off the bus, or still in it after leaveDfuModeLimit, has
// not taken the image, and the attempt fails. A device that is not there at
// all is waited for: the user was asked to unplug it.
void DfuUpdateFlow::verify()
{
    auto& s = current_device_dfu_state;
    if (checkForDevice() == 0)
    {
        goneSinceDownload = true;
        return;
    }
    if (s.inDfuMode == 1)
    {
        const auto waited = juce::Time::getMillisecondCounter() - downloadEndedAt;
        if (!goneSinceDownload && waited < juce::uint32(leaveDfuModeLimit))
            return;
        kpx_log(goneSinceDownload ? "... Device came back in DFU mode after the download"
                                  : "... Device still in DFU mode after the download");
        failAttempt();
        return;
    }
    letSystemSleep(); // the device is back: the attempt is over either way
    int major = 0, minor = 0;
    const int r = checkIfNeedUpdate(major, minor);
    if (r != 0)
    {
        s.state = WaitForDevice;
        s.recoveryStep = RecoveryNone;
        return;
    }
    stopTimer(StateTimer);
    s.message = juce::String("Your upgarde was successful ...") + "\r\n" + kpx_version_text(major, minor) + "\r\n"
                + "You might need to replug your device ..." + "\r\n" + "Done...";
    s.state = Finished;
    startTimer(StateTimer, finishedDelayMs);
}

void DfuUpdateFlow::finish()
{
    stopTimer(StateTimer);
    view.updateFinished();
}

void DfuUpdateFlow::recoveryStep()
{
    auto& s = current_device_dfu_state;
    if (s.recoveryStep == WaitForUnplug)
    {
        if (checkForDevice() != 0)
            s.message = "Please disconnect Q480 device...";
        else
            s.recoveryStep = WaitForReplug;
    }
    else if (s.recoveryStep == WaitForReplug)
    {
        if (checkForDevice() == 0)
            s.message = "Please connect Q480 device...";
        else
        {
            stopTimer(RecoveryTimer);
            startTimer(StateTimer, tickMs);
        }
    }
}

// The loader's logic stays free of GUI code, so that its tests need no display.
#ifdef JUCE_GUI_BASICS_H_INCLUDED
#error "the loader's logic library must not include juce_gui_basics"
#endif
