#include "MainComponent2.h"

#include "ExpectedFirmware.h"

bool GLOBAL_isInCheckMode = false;
bool GLOBAL_provideEnable = false;
kpx_dfu_STATE current_device_dfu_state {};

void Q480DFULookAndFeel::drawTextEditorOutline(juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    if (dynamic_cast<juce::AlertWindow*>(editor.getParentComponent()) != nullptr)
        return;
    if (!editor.isEnabled())
        return;
    const bool focused = editor.hasKeyboardFocus(true) && !editor.isReadOnly();
    g.setColour(editor.findColour(focused ? juce::TextEditor::focusedOutlineColourId : juce::TextEditor::outlineColourId));
    g.drawRoundedRectangle(juce::Rectangle<float>(0.0f, 0.0f, float(width), float(height)), 6.0f, 2.0f);
}

juce::String kpx_version_text(int major, int minor)
{
    return "Firmware: v" + juce::String(major) + "." + juce::String(minor) + " found.";
}

void kpx_stop_search_worker(MySearchTask& task)
{
    if (!task.isThreadRunning())
        return;
    task.signalThreadShouldExit();
    if (!task.waitForThreadToExit(1000))
        task.waitForThreadToExit(-1); // a pass is still using devh: the download must wait for it
}

MainDFUComponent::MainDFUComponent()
{
    updateButton = std::make_unique<juce::TextButton>(juce::String("Update to v") + q480::firmware::expectedText);
    addAndMakeVisible(updateButton.get());
    updateButton->addListener(this);

    enableDriversButton = std::make_unique<juce::TextButton>("Enable\ndevice drivers");
    addChildComponent(enableDriversButton.get());
    enableDriversButton->setEnabled(false);
    disableDriversButton = std::make_unique<juce::TextButton>("Disable\ndevice drivers");
    addChildComponent(disableDriversButton.get());
    disableDriversButton->setEnabled(false);
    if (GLOBAL_provideEnable)
    {
        enableDriversButton->addListener(this);
        enableDriversButton->setEnabled(true);
        enableDriversButton->setVisible(true);
    }

    textEditor = std::make_unique<juce::TextEditor>("new text editor");
    addAndMakeVisible(textEditor.get());
    textEditor->setMultiLine(true, true);
    textEditor->setReturnKeyStartsNewLine(true);
    textEditor->setReadOnly(true);
    textEditor->setScrollbarsShown(true);
    textEditor->setCaretVisible(false);
    textEditor->setPopupMenuEnabled(true);
    textEditor->setText(juce::String());
    textEditor->setLookAndFeel(&lookAndFeel);

    setSize(400, 200);
    updateButton->setEnabled(false);
    classify(false, nullptr, nullptr);
    startTimer(StateTimer, 500);
}

MainDFUComponent::~MainDFUComponent()
{
    if (pollingSearchTask.isThreadRunning())
    {
        pollingSearchTask.signalThreadShouldExit();
        pollingSearchTask.waitForThreadToExit(1000);
    }
    stopTimer(StateTimer);
    stopTimer(RecoveryTimer);
    textEditor->setLookAndFeel(nullptr);
    textEditor.reset();
    disableDriversButton.reset();
    enableDriversButton.reset();
    updateButton.reset();
}

void MainDFUComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xFF323E44));
}

void MainDFUComponent::resized()
{
    juce::Button* visible = GLOBAL_provideEnable ? enableDriversButton.get() : updateButton.get();
    visible->setBounds(getWidth() / 2 - 125, 20, 250, 34);
    const int bottom = visible->getBottom();
    textEditor->setBounds(10, bottom + 10, getWidth() - 20, getHeight() - bottom - 20);
}

void MainDFUComponent::buttonClicked(juce::Button* button)
{
    if (button != updateButton.get())
        return;
    updateButton->setEnabled(false);
    current_device_dfu_state.state = UpdateRequested;
    current_device_dfu_state.message = "Start update.....";
}

// Reads the last scan (see checkForDevice). major/minor, when given, receive
// the scanned version (checkIfNeedUpdate).
int MainDFUComponent::classify(bool writeFailure, int* major, int* minor)
{
    auto& s = current_device_dfu_state;
    pollingSearchTask.command = MySearchTask::CommandNone;
    if (pollingSearchTask.isThreadRunning())
    {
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

int MainDFUComponent::checkForDevice()
{
    return classify(true, nullptr, nullptr);
}

int MainDFUComponent::checkIfNeedUpdate(int& major, int& minor)
{
    return classify(true, &major, &minor);
}

void MainDFUComponent::wakeSearch()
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

void MainDFUComponent::requestResetIntoDfu()
{
    pollingSearchTask.command = MySearchTask::CommandNone;
    wakeSearch();
    pollingSearchTask.command = MySearchTask::CommandResetIntoDfu;
    wakeSearch();
}

void MainDFUComponent::pause(int milliseconds)
{
    const auto start = juce::Time::getMillisecondCounter();
    while (juce::Time::getMillisecondCounter() - start < juce::uint32(milliseconds))
        juce::Thread::sleep(1);
}

void MainDFUComponent::timerCallback(int timerId)
{
    // The tick of the finished state ends the program; the text box keeps its last text.
    const bool finishing = timerId == StateTimer && current_device_dfu_state.state == Finished;
    if (timerId == StateTimer)
        stateStep();
    else if (timerId == RecoveryTimer)
        recoveryStep();
    else
        return;
    if (finishing)
        return;
    const juce::MessageManagerLock lock(juce::Thread::getCurrentThread());
    if (lock.lockWasGained())
        textEditor->setText(current_device_dfu_state.message, false);
}

void MainDFUComponent::stateStep()
{
    auto& s = current_device_dfu_state;
    switch (s.state)
    {
        case WaitForDevice:
        {
            const int r = checkForDevice();
            if (r == 0)
                s.message = "Connect Q480 device...";
            else if (r == 1)
                s.state = DeviceFound;
            break;
        }
        case DeviceFound:
        {
            if (checkForDevice() != 1)
            {
                s.state = WaitForDevice;
                break;
            }
            int major = 0, minor = 0;
            const int r = checkIfNeedUpdate(major, minor);
            s.message = kpx_version_text(major, minor) + "\r\n" + (r != 0 ? "Please upgrade firmware..." : "Device is up to date...");
            updateButton->setEnabled(r != 0);
            break;
        }
        case UpdateRequested:
            s.state = EnterDfuMode;
            break;
        case EnterDfuMode:
        {
            stopTimer(StateTimer);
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
            startTimer(StateTimer, 500);
            break;
        }
        case ReadyToUpgrade:
            s.message = juce::String("Will send firmware to device ...") + "\r\n" + "Do not unplug device during update!";
            s.state = Downloading;
            break;
        case Downloading:
            download();
            break;
        case Downloaded:
            stopTimer(StateTimer);
            s.message = juce::String("Drivers are enabled and ready...") + "\r\n" + "Please unplug device...!";
            s.state = Verifying;
            s.recoveryStep = RecoveryNone;
            checkForDevice();
            pause(200);
            checkForDevice();
            startTimer(StateTimer, 500);
            break;
        case Verifying:
        {
            if (checkForDevice() == 0)
                break;
            int major = 0, minor = 0;
            const int r = checkIfNeedUpdate(major, minor);
            if (r != 0)
            {
                s.state = WaitForDevice;
                s.recoveryStep = RecoveryNone;
                break;
            }
            stopTimer(StateTimer);
            s.message = juce::String("Your upgarde was successful ...") + "\r\n" + kpx_version_text(major, minor) + "\r\n"
                        + "You might need to replug your device ..." + "\r\n" + "Done...";
            s.state = Finished;
            startTimer(StateTimer, 4000);
            break;
        }
        case Finished:
            stopTimer(StateTimer);
            juce::JUCEApplicationBase::quit();
            break;
        default:
            break;
    }
}

void MainDFUComponent::download()
{
    auto& s = current_device_dfu_state;
    stopTimer(StateTimer);
    s.message = juce::String("Will send firmware to device ...") + "\r\n" + "Do not unplug device during update!";
    kpx_stop_search_worker(pollingSearchTask);

    int outcome = 5;
    {
        MyDFUTaskNew task;
        if (task.runThread(juce::Thread::Priority::normal))
            outcome = task.result;
        kpx_log("Tasked finshed with %d", outcome);
    }

    if (outcome != 0)
    {
        s.message = "An error occured please try again\nPlease unplug device ....";
        s.state = WaitForDevice;
        s.recoveryStep = WaitForUnplug;
        checkForDevice();
        pause(100);
        checkForDevice();
        stopTimer(StateTimer);
        startTimer(RecoveryTimer, 500);
        return;
    }
    s.message = juce::String("Update complete...") + "\r\n" + "Please wait...";
    s.state = Downloaded;
    startTimer(StateTimer, 500);
}

void MainDFUComponent::recoveryStep()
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
            startTimer(StateTimer, 500);
        }
    }
}
