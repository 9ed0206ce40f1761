// The loader window's content and its update state machine, driven by two
// timers on the message thread.
#pragma once

#include "dfuengine.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>

// Set once by DFUloaderApplication::initialise from the command line.
extern bool GLOBAL_isInCheckMode; // "/check": the window stays on top
extern bool GLOBAL_provideEnable; // "/provideEnableDevice": on top, and the enable button replaces the update button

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

// Gives the loader's text box a rounded outline.
class Q480DFULookAndFeel : public juce::LookAndFeel_V4
{
public:
    void drawTextEditorOutline(juce::Graphics& g, int width, int height, juce::TextEditor& editor) override;
};

class MainDFUComponent : public juce::Component, public juce::MultiTimer, public juce::Button::Listener
{
public:
    enum
    {
        StateTimer = 10,
        RecoveryTimer = 11,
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

    MainDFUComponent();
    ~MainDFUComponent() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void timerCallback(int timerId) override;
    void buttonClicked(juce::Button* button) override;

    int checkForDevice();
    int checkIfNeedUpdate(int& major, int& minor);

    std::unique_ptr<juce::TextButton> updateButton;
    std::unique_ptr<juce::TextButton> enableDriversButton;
    std::unique_ptr<juce::TextButton> disableDriversButton;
    std::unique_ptr<juce::TextEditor> textEditor;
    Q480DFULookAndFeel lookAndFeel;

private:
    int classify(bool writeFailure, int* major, int* minor);
    void wakeSearch();
    void requestResetIntoDfu();
    void stateStep();
    void recoveryStep();
    void download();
    static void pause(int milliseconds);
};

juce::String kpx_version_text(int major, int minor);

// Stops the search worker before a download: asks it to stop, waits up to
// 1,000 ms, and if a pass is still running waits on until it has ended, so
// that the download never shares devh with it.
void kpx_stop_search_worker(MySearchTask& task);
