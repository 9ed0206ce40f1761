// SPDX-License-Identifier: GPL-3.0-or-later
// The loader window's content: one button, one read-only text box. It renders
// what the update flow (DfuUpdateFlow) tells it and hands the button's click
// to the flow; the download's progress window is opened from here.
#pragma once

#include "DfuUpdateFlow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// Set once by DFUloaderApplication::initialise from the command line.
extern bool GLOBAL_isInCheckMode; // "/check": the window stays on top
extern bool GLOBAL_provideEnable; // "/provideEnableDevice": on top, and the enable button replaces the update button

// Gives the loader's text box a rounded outline.
class Q480DFULookAndFeel : public juce::LookAndFeel_V4
{
public:
    void drawTextEditorOutline(juce::Graphics& g, int width, int height, juce::TextEditor& editor) override;
};

class MainDFUComponent : public juce::Component, public juce::Button::Listener, private DfuUpdateView
{
public:
    MainDFUComponent();
    ~MainDFUComponent() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void buttonClicked(juce::Button* button) override;

    std::unique_ptr<juce::TextButton> updateButton;
    std::unique_ptr<juce::TextButton> enableDriversButton;
    std::unique_ptr<juce::TextButton> disableDriversButton;
    std::unique_ptr<juce::TextEditor> textEditor;
    Q480DFULookAndFeel lookAndFeel;

private:
    void showMessage(const juce::String& text) override;
    void setUpdateButtonEnabled(bool enabled) override;
    int runDownload() override;
    void updateFinished() override;
    juce::String carriedImageProblem() override;

    juce::String shownText;              // the text last put into textEditor
    std::unique_ptr<DfuUpdateFlow> flow; // created last, deleted first
};
