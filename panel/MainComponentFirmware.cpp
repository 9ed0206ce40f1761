// SPDX-License-Identifier: GPL-3.0-or-later
// The firmware mismatch dialog and the start of the firmware loader.
//
// Message thread. The dialog runs a nested modal loop in which timers and
// device events keep being handled. The loader's run is a second modal loop:
// the panel's windows keep painting and answering the window manager and
// q480ctl is told that an update runs, while no input reaches a control and
// device notices wait until the loader has ended.
#include "LoaderLaunch.h"
#include "MainComponent.h"
#include "Q480AboutWindow.h"
#include "RegisterDeviceCallBacks.h"
#include "platform/ChildProcess.h"

using namespace juce;

namespace
{
// Results of the dialog's buttons; 0 is the Escape key.
enum UpdateDialogResult
{
    escapeResult = 0,
    closeResult = 1,
    updateResult = 2,
    visitWebsiteResult = 3
};

// How often the wait looks whether the loader has ended (and reads what it
// wrote meanwhile).
constexpr int loaderLookIntervalMs = 20;

String updateDialogMessage()
{
    const String crlf("\r\n"), sixSpaces("      ");
    String m;
    m << " The Q480 device currently connected has a firmware" << sixSpaces << crlf
      << " version compatibility issue with the installed " << sixSpaces << crlf
      << " Q480 Control Panel software version: " << PanelIdentity::applicationVersion << sixSpaces << crlf
      << " Please click the \"Update\" button below" << String::repeatedString(" ", 14) << crlf
      << " or connect to the current download page." << sixSpaces << crlf;
    return m;
}

// The modal component of the loader's run. It is on no window: while it is
// modal every component of the panel is blocked, so mouse events are dropped
// as they come and key presses come here and end. Input is never queued for
// later. It ends its modal state once the loader has ended and no mouse
// button or key pressed meanwhile is still held (a press made during the run
// must not be released, or repeated, onto a control afterwards).
class LoaderWait final : public Component, private Timer
{
public:
    explicit LoaderWait(q480::platform::DrainedChild& loaderRun) : loader(loaderRun)
    {
        startTimer(loaderLookIntervalMs);
    }
    ~LoaderWait() override { stopTimer(); }

    // A click on the panel meanwhile: no sound, and the panel is not raised
    // over the loader, the window to use now.
    void inputAttemptWhenModal() override {}
    bool keyPressed(const KeyPress& key) override
    {
        heldKeys.addIfNotAlreadyThere(key.getKeyCode());
        return true;
    }
    bool keyStateChanged(bool) override { return true; }

private:
    void timerCallback() override
    {
        // Key states are known only while the panel has the keyboard (they
        // are read again when it gets it back); without it no key reaches a
        // control anyway.
        for (int i = heldKeys.size(); --i >= 0;)
            if (!Process::isForegroundProcess() || !KeyPress::isKeyCurrentlyDown(heldKeys[i]))
                heldKeys.remove(i);
        if (loader.hasEnded() && heldKeys.isEmpty() && Desktop::getInstance().getNumDraggingMouseSources() == 0)
        {
            stopTimer();
            exitModalState(0);
        }
    }

    q480::platform::DrainedChild& loader;
    Array<int> heldKeys; // pressed during the run, maybe still down
};
} // namespace

void MainComponent::showUpdateDialog()
{
    // Also not while an update from a terminal runs: that one is the way out.
    if (isUpdateDialogOpen || session.isTerminalUpdateRunning())
        return;
    isUpdateDialogOpen = true;

    auto alert = std::make_unique<AlertWindow>("Maravell Q480 firmware mismatch detected!", updateDialogMessage(),
                                               MessageBoxIconType::WarningIcon, this);
    alert->addButton("Update", updateResult);
    alert->addButton("Visit Website", visitWebsiteResult);
    alert->addButton(" Close ", closeResult);

    const int result = alert->runModalLoop();
    // Gone before the loader comes: the panel keeps painting while it runs.
    alert->setLookAndFeel(nullptr);
    alert.reset();

    if (result == visitWebsiteResult)
        URL(DownloadPageAddress).launchInDefaultBrowser();
    else if (result == updateResult)
        runLoaderAndWait();

    isUpdateDialogOpen = false;
}

void MainComponent::runLoaderAndWait()
{
    auto loader = startLoaderCheck(loaderToRun);
    if (loader == nullptr)
    {
        AlertWindow::showMessageBoxAsync(MessageBoxIconType::WarningIcon, "Firmware update",
                                         loaderFailureMessage(loaderToRun));
        return;
    }
    {
        // The loader moves the device into its upgrade mode and back: what
        // the system says about it meanwhile is handled once it has ended,
        // in the order it came.
        const DeviceNoticeHold noticesWait;
        firmwareUpdateRunning = true;
        session.setFirmwareUpdateRunning(true);
        LoaderWait wait(*loader);
        wait.enterModalState(false);
        wait.runModalLoop();
        session.setFirmwareUpdateRunning(false);
        firmwareUpdateRunning = false;
    }
    if (quitAfterFirmwareUpdate)
    {
        // After the notices that waited (queued just before).
        quitAfterFirmwareUpdate = false;
        MessageManager::callAsync([] {
            if (auto* app = JUCEApplicationBase::getInstance())
                app->systemRequestedQuit();
        });
    }
}

bool MainComponent::keepQuitUntilFirmwareUpdateEnds()
{
    if (!firmwareUpdateRunning)
        return false;
    quitAfterFirmwareUpdate = true;
    return true;
}
